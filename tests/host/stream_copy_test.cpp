// tavrin run copies each of the input's other streams that the output's
// container can carry, whatever the container's own default codecs are;
// encodes audio again only where the container cannot carry it, keeping its
// channels; and carries font attachments where the container has room for
// them. The inputs are made, and the outputs read back, with the ffmpeg
// programs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/video_io_internal.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;
using test::Shell;

class StreamCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  static std::string Tavrin() { return TAVRIN_BIN; }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  std::string Run(const std::string& in, const std::string& out) const {
    const CommandResult r = Shell(Tavrin() + " run --input " + Path(in) + " --output " + Path(out) + " --quiet");
    EXPECT_EQ(r.status, 0) << in << " to " << out << ": " << r.out;
    return r.out;
  }
  // ffprobe's answer as CSV lines.
  std::string Probe(const std::string& what, const std::string& file) const {
    const CommandResult r = Shell("ffprobe -v error " + what + " -of csv=p=0 " + Path(file));
    EXPECT_EQ(r.status, 0) << file << ": " << r.out;
    return r.out;
  }
  // Codec and channels of each stream of a kind (a, t), once each though
  // MPEG-TS lists them under their program too.
  std::string Streams(const std::string& file, const std::string& kind) const {
    const CommandResult r = Shell("ffprobe -v error -select_streams " + kind +
                                  " -show_entries stream=index,codec_name,channels -of csv=p=0 " + Path(file) +
                                  " | awk -F, 'NF && !seen[$0]++' | cut -d, -f2,3");
    EXPECT_EQ(r.status, 0) << file << ": " << r.out;
    return r.out;
  }
  // How long the first audio stream lasts, in seconds, by its packets.
  double AudioLength(const std::string& file) const {
    const CommandResult r = Shell(
        "ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " + Path(file) +
        " | awk -F, '!NF { next } !n++ || $1 < first { first = $1 } $1 + $2 > end { end = $1 + $2 } END { print end - "
        "first }'");
    EXPECT_EQ(r.status, 0) << file << ": " << r.out;
    return std::atof(r.out.c_str());
  }
  // The size and checksum of each packet of one stream, without their times.
  std::string Packets(const std::string& file, const std::string& stream) const {
    const CommandResult r = Shell("ffmpeg -v error -i " + Path(file) + " -map 0:" + stream +
                                  " -c copy -f framemd5 - | grep -v '^#' | cut -d, -f5,6");
    EXPECT_EQ(r.status, 0) << file << ": " << r.out;
    return r.out;
  }
  // Broadcast audio: AAC stereo and AC-3 5.1 beside H.264, in MPEG-TS.
  void MakeBroadcastTs(const std::string& name) const {
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 "
                    "-f lavfi -i sine=frequency=300:sample_rate=48000 -t 1 -filter_complex "
                    "'[1:a]pan=stereo|c0=c0|c1=c0[st];[2:a]pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]' "
                    "-map 0:v -map '[st]' -map '[six]' -c:v libx264 -preset ultrafast -c:a:0 aac -c:a:1 ac3 " +
                    Path(name))
                  .status,
              0);
  }
  test::TempDir dir_;
};

// AAC and AC-3 go into MPEG-TS, MP4, MOV and Matroska as they are: the same
// packets as FFmpeg's own stream copy into that container makes (into
// MPEG-TS, the input's own packets, bit for bit), and nothing said of them.
TEST_F(StreamCopy, AacAndAc3AreCopiedIntoEveryContainerThatCarriesThem) {
  MakeBroadcastTs("in.ts");
  ASSERT_EQ(Streams("in.ts", "a"), "aac,2\nac3,6\n");
  for (const std::string ext : {"ts", "mp4", "mov", "mkv"}) {
    SCOPED_TRACE(ext);
    const std::string out = "out." + ext;
    const std::string said = Run("in.ts", out);
    EXPECT_EQ(said.find("the input's"), std::string::npos) << said;
    EXPECT_EQ(Streams(out, "a"), "aac,2\nac3,6\n");
    for (const std::string stream : {"a:0", "a:1"}) {
      const std::string copy = "copy" + stream.substr(2) + "." + ext;
      ASSERT_EQ(Shell("ffmpeg -v error -i " + Path("in.ts") + " -map 0:" + stream + " -c copy " + Path(copy)).status,
                0);
      const std::string packets = Packets(out, stream);
      EXPECT_GT(packets.size(), 100u) << stream;
      EXPECT_EQ(packets, Packets(copy, "a")) << stream;
      if (ext == "ts") {
        EXPECT_EQ(packets, Packets("in.ts", stream)) << stream;
      }
    }
  }
}

// Audio the container cannot carry is encoded with a codec it can, keeping
// all six channels of 5.1, and the run says so; MPEG-TS's own MP2 takes no
// more than two, so AAC stands in.
TEST_F(StreamCopy, AudioTheContainerCannotCarryIsEncodedAgainKeepingItsChannels) {
  MakeBroadcastTs("in.ts");
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                  "-filter_complex '[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]' -map 0:v -map '[six]' "
                  "-c:v ffv1 -c:a pcm_s24le " +
                  Path("pcm.mkv"))
                .status,
            0);
  struct Case {
    std::string in, out, says, audio;
  };
  const Case cases[] = {
      {"in.ts", "ac3.webm", "the input's audio stream 2 (ac3) cannot go into webm output; it is encoded again as",
       "opus,2\nopus,6\n"},
      {"pcm.mkv", "pcm.mp4",
       "the input's audio stream 1 (pcm_s24le) cannot go into mp4 output; it is encoded again as aac", "aac,6\n"},
      {"pcm.mkv", "pcm.ts",
       "the input's audio stream 1 (pcm_s24le) cannot go into mpegts output; it is encoded again as aac", "aac,6\n"},
  };
  for (const Case& c : cases) {
    const std::string said = Run(c.in, c.out);
    EXPECT_NE(said.find(c.says), std::string::npos) << c.out << ": " << said;
    EXPECT_EQ(said.find("mixed"), std::string::npos) << c.out << ": " << said;
    EXPECT_EQ(Streams(c.out, "a"), c.audio) << c.out;
    // Encoded to the end, not a header with nothing behind it.
    EXPECT_NEAR(AudioLength(c.out), AudioLength(c.in), 0.1) << c.out;
  }
}

// Fonts attached to a Matroska file for its ASS subtitles go into Matroska
// output whole, with their names and types; containers that hold no
// attachments get none, and the run names each font it leaves out.
TEST_F(StreamCopy, FontAttachmentsGoWhereTheContainerHoldsThem) {
  const std::string srt = "1\n00:00:00,000 --> 00:00:00,300\nHello\n";
  test::WriteBytes(Path("words.srt"), std::vector<std::uint8_t>(srt.begin(), srt.end()));
  const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -i " + Path("words.srt") +
                  " -t 0.4 -c:v libx264 -preset ultrafast -c:s ass -attach " + fonts + "DejaVuSans.ttf -attach " +
                  fonts + "DejaVuSans-Bold.ttf -metadata:s:t mimetype=application/x-truetype-font " + Path("font.mkv"))
                .status,
            0);
  const std::string attachments =
      "-select_streams t -show_data_hash md5 -show_entries "
      "stream=codec_name,extradata_hash:stream_tags=filename,mimetype";
  const std::string original = Probe(attachments, "font.mkv");
  ASSERT_NE(original.find("DejaVuSans-Bold.ttf"), std::string::npos) << original;
  struct Case {
    std::string out, streams;
    bool attached;
  };
  const Case cases[] = {
      {"out.mkv", "video\nsubtitle\nattachment\nattachment\n", true},
      {"out.mp4", "video\n", false},
      {"out.webm", "video\n", false},
  };
  for (const Case& c : cases) {
    const std::string said = Run("font.mkv", c.out);
    EXPECT_EQ(Probe("-show_entries stream=codec_type", c.out), c.streams) << c.out;
    if (c.attached) {
      EXPECT_EQ(said.find("attachment"), std::string::npos) << said;
      EXPECT_EQ(Probe(attachments, c.out), original);
      continue;
    }
    const std::string ext = c.out.substr(c.out.find('.') + 1);
    for (const std::string font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
      EXPECT_NE(
          said.find("the input's font attachment '" + font + "' cannot go into " + ext + " output; it is left out"),
          std::string::npos)
          << c.out << ": " << said;
    }
  }
}

// The queue between reader and writer is bound in packets as well as bytes:
// empty packets, which cost no bytes, cannot make it grow without end. (The
// writer names the bound that was reached.)
TEST(OtherPacketsQueue, EmptyPacketsAreBoundByTheirCount) {
  auto queue = std::make_shared<host::OtherPackets>();
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> empty(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  ASSERT_TRUE(empty);
  for (std::size_t i = 0; i <= host::OtherPackets::kMaxPackets; ++i) queue->Add(empty.get());
  EXPECT_EQ(queue->packets.size(), host::OtherPackets::kMaxPackets);
  EXPECT_TRUE(queue->overflowed);
  EXPECT_TRUE(queue->tooMany);
  queue->Release();
  EXPECT_TRUE(queue->packets.empty());
}

}  // namespace
}  // namespace vordic
