// tavrin run keeps what it does not draw on: the input's other streams,
// metadata, rotation and colour, and takes the user's encoder settings. The
// inputs are made, and the outputs read back, with the ffmpeg programs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;
using test::Shell;

class RunStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    // Each test registers into its own registry file before running tavrin.
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  static std::string Tavrin() { return TAVRIN_BIN; }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  // ffprobe's answer for one file, as KEY=VALUE lines.
  std::string Probe(const std::string& what, const std::string& file) const {
    // default=nw=1 prints bare KEY=VALUE lines without section wrappers.
    const CommandResult r = Shell("ffprobe -v error " + what + " -of default=nw=1 " + Path(file));
    EXPECT_EQ(r.status, 0) << file << ": " << r.out;
    return r.out;
  }
  static std::string Value(const std::string& lines, const std::string& key) {
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 is a prefix test. It returns the first matching line and "" when the
      // key is absent.
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
  }
  // Packet checksums of one kind of stream, without the header that names the file.
  std::string StreamPackets(const std::string& file, const std::string& kind) const {
    // Copies the packets of one stream kind without decoding them, so equal output means equal
    // packets.
    const CommandResult r =
        Shell("ffmpeg -v error -i " + Path(file) + " -map 0:" + kind + " -c copy -f framemd5 - | grep -v '^#'");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  test::TempDir dir_;
};

// A phone's clip: portrait H.264 turned by its display matrix, AAC audio, a
// subtitle track, a title and a date.
TEST_F(RunStreams, APhoneClipKeepsItsAudioSubtitlesMetadataAndRotation) {
  const std::string srt = "1\n00:00:00,200 --> 00:00:01,500\nHello\n\n2\n00:00:01,600 --> 00:00:02,800\nAgain\n";
  test::WriteBytes(Path("words.srt"), std::vector<std::uint8_t>(srt.begin(), srt.end()));
  const std::string chapters =
      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n[CHAPTER]\nTIMEBASE=1/1000\n"
      "START=1500\nEND=3000\ntitle=Closing\n";
  test::WriteBytes(Path("chapters.txt"), std::vector<std::uint8_t>(chapters.begin(), chapters.end()));
  // Two steps: an MP4 with video, audio, subtitles and tags, then a copy that adds the chapters
  // and a rotate=90 tag.
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=176x320:rate=30 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000 -i " +
                  Path("words.srt") +
                  " -t 3 -map 0:v -map 1:a -map 2:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                  "-c:s mov_text -metadata title='Phone clip' -metadata creation_time=2026-01-02T03:04:05Z "
                  "-metadata:s:a:0 language=eng -metadata:s:s:0 language=fra " +
                  Path("plain.mp4") + " && ffmpeg -v error -i " + Path("plain.mp4") + " -i " + Path("chapters.txt") +
                  " -map 0 -map_chapters 1 -c copy -metadata:s:v:0 rotate=90 " + Path("phone.mp4"))
                .status,
            0);
  std::vector<std::uint32_t> logo(32 * 16, 0xC0FFFFFFu);
  test::WriteBytes(Path("logo.tga"), test::MakeTarga32(32, 16, logo));
  const CommandResult r = Shell(Tavrin() + " run --input " + Path("phone.mp4") + " --output " + Path("out.mp4") +
                                " --title " + Path("logo.tga") + " --quiet");
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string streams = "-show_entries stream=codec_type,codec_name";
  // Same stream kinds and codecs in the same order as the input.
  EXPECT_EQ(Probe(streams, "out.mp4"), Probe(streams, "phone.mp4"));
  const std::string tags = "-show_entries format_tags=title,creation_time:stream_tags=language";
  EXPECT_EQ(Probe(tags, "out.mp4"), Probe(tags, "phone.mp4"));
  EXPECT_NE(Probe("-show_streams -select_streams v", "out.mp4").find("rotation=90"), std::string::npos);
  const std::string marks = "-show_chapters -show_entries chapter=start_time,end_time:chapter_tags=title";
  EXPECT_NE(Probe(marks, "phone.mp4").find("title=Closing"), std::string::npos);
  EXPECT_EQ(Probe(marks, "out.mp4"), Probe(marks, "phone.mp4"));
  // Copied, not encoded again: the same packets at the same times.
  EXPECT_EQ(StreamPackets("out.mp4", "a"), StreamPackets("phone.mp4", "a"));
  EXPECT_EQ(StreamPackets("out.mp4", "s"), StreamPackets("phone.mp4", "s"));
  const double in = std::atof(Value(Probe("-show_entries format=duration", "phone.mp4"), "duration").c_str());
  const double out = std::atof(Value(Probe("-show_entries format=duration", "out.mp4"), "duration").c_str());
  // Durations agree within one frame at 30 fps.
  EXPECT_NEAR(out, in, 1.0 / 30);
  // In step: each stream starts where it did.
  for (const char* kind : {"v", "a"}) {
    const std::string start = std::string("-select_streams ") + kind + " -show_entries stream=start_time";
    EXPECT_NEAR(std::atof(Value(Probe(start, "out.mp4"), "start_time").c_str()),
                std::atof(Value(Probe(start, "phone.mp4"), "start_time").c_str()), 1.0 / 30)
        << kind;
  }

  // Stopped early, the audio ends with the video.
  ASSERT_EQ(
      Shell(Tavrin() + " run --input " + Path("phone.mp4") + " --output " + Path("short.mp4") + " --frames 30 --quiet")
          .status,
      0);
  const double audio =
      std::atof(Value(Probe("-select_streams a -show_entries stream=duration", "short.mp4"), "duration").c_str());
  // 30 frames at 30 fps is 1 s, and the audio has to stop within 0.05 s of it.
  EXPECT_NEAR(audio, 1.0, 0.05);

  // What the flags leave out, and what a video-only container says of it.
  struct Case {
    std::string args, streams, says;
  };
  // (The chapters stay: MP4 keeps them as a text track, a data stream.)
  const Case cases[] = {
      {"--audio none --output " + Path("noaudio.mp4"), "video,subtitle,data", ""},
      {"--streams video --output " + Path("video.mp4"), "video,data", ""},
      {"--output " + Path("out.y4m") + " --frames 2", "",
       "the YUV4MPEG2 output holds video only; the input's 2 other streams are left out"},
  };
  for (const Case& c : cases) {
    const CommandResult run = Shell(Tavrin() + " run --input " + Path("phone.mp4") + " --quiet " + c.args);
    ASSERT_EQ(run.status, 0) << c.args << ": " << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << ": " << run.out;
    if (c.streams.empty()) continue;
    // Takes the name after the last '/'. This works because the output path ends the first two
    // cases' arguments; the Y4M case has --frames after it but is skipped above.
    const std::string file = c.args.substr(c.args.rfind('/') + 1);
    const CommandResult types = Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + Path(file) +
                                      " | cut -d, -f1 | grep -xE 'video|audio|subtitle|data' | paste -sd, -");
    EXPECT_EQ(types.out, c.streams + "\n") << c.args;
  }
}

// Audio a container cannot hold is encoded again with the container's own
// audio codec, and a subtitle format it cannot hold is left out; the run says
// so of each. --audio encode encodes audio it could have copied.
TEST_F(RunStreams, StreamsTheContainerCannotHoldAreEncodedAgainOrLeftOut) {
  const std::string srt = "1\n00:00:00,100 --> 00:00:00,900\nHello\n";
  test::WriteBytes(Path("words.srt"), std::vector<std::uint8_t>(srt.begin(), srt.end()));
  // FFV1 video, A-law PCM audio and SRT subtitles in MKV, so the audio and subtitles cannot be
  // copied into MP4 as they are.
  ASSERT_EQ(
      Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=8000 -i " +
            Path("words.srt") + " -t 2 -map 0:v -map 1:a -map 2:s -c:v ffv1 -c:a pcm_alaw -c:s srt " + Path("in.mkv"))
          .status,
      0);
  const CommandResult r =
      Shell(Tavrin() + " run --input " + Path("in.mkv") + " --output " + Path("out.mp4") + " --quiet");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the input's audio stream 1 (pcm_alaw) cannot go into mp4 output; it is encoded again as aac"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the input's subtitle stream 2 (subrip) cannot go into mp4 output; it is left out"),
            std::string::npos)
      << r.out;
  // Only video and the re-encoded audio remain; the subtitles are gone.
  EXPECT_EQ(Probe("-show_entries stream=codec_name", "out.mp4"), "codec_name=h264\ncodec_name=aac\n");
  const std::string audio = Probe("-select_streams a -show_entries stream=start_time,duration", "out.mp4");
  EXPECT_NEAR(std::atof(Value(audio, "start_time").c_str()), 0.0, 1.0 / 25);
  // The re-encoded audio starts and lasts as the 2 s input did, within one frame at 25 fps.
  EXPECT_NEAR(std::atof(Value(audio, "duration").c_str()), 2.0, 1.0 / 25);

  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                  "-c:v libx264 -preset ultrafast -c:a aac " +
                  Path("aac.mp4"))
                .status,
            0);
  const CommandResult again = Shell(Tavrin() + " run --input " + Path("aac.mp4") + " --output " + Path("again.mp4") +
                                    " --audio encode --quiet");
  ASSERT_EQ(again.status, 0) << again.out;
  // The note appears only when tavrin chose to encode again, not when the user asked for it.
  EXPECT_EQ(again.out.find("encoded again"), std::string::npos) << "asked for, so not a note: " << again.out;
  EXPECT_EQ(Probe("-select_streams a -show_entries stream=codec_name", "again.mp4"), "codec_name=aac\n");
  // Different packets show the AAC audio really was encoded again instead of copied.
  EXPECT_NE(StreamPackets("again.mp4", "a"), StreamPackets("aac.mp4", "a"));
}

// 75 % bars in three YUV layouts and in BGRA, with nothing on air, come out
// as the input's own decode shows them: the colour of each bar within 2
// levels, read by ffmpeg's accurate conversion from each file's own tags.
TEST_F(RunStreams, ColoursComeOutAsTheyWentIn) {
  struct Case {
    std::string name, make, tags;
  };
  const std::string bars = "ffmpeg -v error -f lavfi -i pal75bars=size=320x240:rate=25 -frames:v 2 ";
  const Case cases[] = {
      {"bt709.mp4",
       "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -colorspace bt709 -color_primaries bt709 "
       "-color_trc bt709 -color_range tv -c:v libx264 -qp 0",
       "color_range=tv\ncolor_space=bt709"},
      {"yuv422p10.mp4",
       "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv422p10le -colorspace bt709 -color_range tv "
       "-c:v libx264 -qp 0",
       "color_range=tv\ncolor_space=bt709"},
      {"yuv444.mp4",
       "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv444p -colorspace smpte170m -color_range tv "
       "-c:v libx264 -qp 0",
       "color_range=tv\ncolor_space=smpte170m"},
      {"bgra.mov", "-pix_fmt bgra -c:v qtrle", "color_range=pc\ncolor_space=bt470bg"},
  };
  auto barColours = [&](const std::string& file) {
    const CommandResult r =
        Shell("ffmpeg -v error -i " + Path(file) +
              " -frames:v 1 -vf crop=320:2:0:60,scale=flags=accurate_rnd+full_chroma_int+bitexact -pix_fmt rgb24 "
              "-f rawvideo - | od -An -tu1 -w3 -v | awk 'NR%40==20 && NR<=320'");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<int> values;
    std::istringstream in(r.out);
    for (int v; in >> v;) values.push_back(v);
    return values;
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Shell(bars + c.make + " " + Path(c.name)).status, 0) << c.name;
    const std::string out = c.name + ".out.mp4";
    // Opacity 0 draws nothing and qp=0 asks the encoder for the least loss, so any colour change
    // comes from conversion alone.
    const CommandResult r = Shell(Tavrin() + " run --input " + Path(c.name) + " --output " + Path(out) +
                                  " --opacity 0 --encoder-option qp=0 --quiet");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.out;
    // The output has to carry the range and matrix tags given in each case.
    EXPECT_EQ(Probe("-show_entries stream=color_range,color_space", out), c.tags + "\n") << c.name;
    const std::vector<int> before = barColours(c.name), after = barColours(out);
    ASSERT_EQ(before.size(), 24u) << c.name;
    ASSERT_EQ(after.size(), before.size()) << c.name;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_LE(std::abs(after[i] - before[i]), 2) << c.name << ": bar " << i / 3 << " channel " << i % 3;
    }
  }
  // Y4M says the range it can: full for RGB input.
  ASSERT_EQ(
      Shell(Tavrin() + " run --input " + Path("bgra.mov") + " --output " + Path("bgra.y4m") + " --opacity 0 --quiet")
          .status,
      0);
  // The Y4M header, within its first 100 bytes, has to state full range for the BGRA input.
  EXPECT_NE(Shell("head -c 100 " + Path("bgra.y4m")).out.find("XCOLORRANGE=FULL"), std::string::npos);
}

TEST_F(RunStreams, EncoderSettingsAreTheUsers) {
  ASSERT_EQ(
      Shell("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 25 -pix_fmt yuv420p " + Path("in.y4m"))
          .status,
      0);
  const std::string run = Tavrin() + " run --input " + Path("in.y4m") + " --quiet ";
  CommandResult r = Shell(run + "--codec libx264 --quality 18 --preset veryfast --output " + Path("x264.mp4"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Value(Probe("-show_entries stream=codec_name", "x264.mp4"), "codec_name"), "h264");
  // x264 records its settings in the stream it writes, so --quality 18 shows up as crf=18.0 in the
  // file's text.
  EXPECT_NE(Shell("strings " + Path("x264.mp4") + " | grep -o 'crf=18.0'").out, "");
  r = Shell(run + "--codec mpeg4 --bitrate 2M --output " + Path("mpeg4.mp4"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Value(Probe("-show_entries stream=codec_name", "mpeg4.mp4"), "codec_name"), "mpeg4");
  r = Shell(run + "--codec mpeg4 --quality 2 --output " + Path("q.mp4"));
  ASSERT_EQ(r.status, 0) << r.out;

  struct Case {
    std::string args, says;
  };
  const Case bad[] = {
      {"--codec nonesuch", "FFmpeg knows no encoder 'nonesuch'"},
      {"--codec aac", "'aac' is not a video encoder"},
      {"--encoder-option nonesuch=1", "the encoder 'libx264' has no option 'nonesuch'"},
      {"--codec libx264 --preset nonesuch", "cannot start the encoder 'libx264' with these settings"},
      {"--bitrate lots", "--bitrate takes bits per second such as 2M or 800k, not 'lots'"},
      {"--encoder-option novalue", "--encoder-option takes KEY=VALUE, not 'novalue'"},
  };
  // Each bad setting is rejected as a usage error (status 2) with its own message. The 'nonesuch'
  // option case names libx264, the encoder used when no --codec is given.
  for (const Case& c : bad) {
    r = Shell(run + c.args + " --output " + Path("bad.mp4"));
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
}

}  // namespace
}  // namespace vordic
