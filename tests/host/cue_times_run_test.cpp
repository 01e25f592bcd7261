// tavrin run with cues by time and timecode, cue lists, and --start and
// --duration: the same output as frame numbers give, the frames FFmpeg
// decodes at those times, and errors found before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/raster.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::CommandResult;
using test::Shell;

constexpr int kW = 64, kH = 48, kFrames = 24;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A Y4M file's frames, without the stream header (whose chroma siting tag
// differs between writers).
Bytes Frames(const std::string& path) {
  Bytes all = test::ReadBytes(path);
  const auto eol = std::find(all.begin(), all.end(), '\n');
  return Bytes(eol == all.end() ? all.end() : eol + 1, all.end());
}

class CueTimesRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
    std::vector<std::uint32_t> a(32 * 16);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0xC0000000u | static_cast<std::uint32_t>(i * 0x030507);
    test::WriteBytes(dir_.Path("a.tga"), test::MakeTarga32(32, 16, a));
    // 25 frames a second, every frame its own bytes.
    std::string y4m = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420\n";
    for (int f = 0; f < kFrames; ++f) {
      y4m += "FRAME\n";
      for (int i = 0; i < kW * kH * 3 / 2; ++i) y4m += static_cast<char>(i * 7 + f * 13 + (i >> 5));
    }
    test::WriteBytes(dir_.Path("in.y4m"), Bytes(y4m.begin(), y4m.end()));
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  static std::string Tavrin() { return TAVRIN_BIN; }
  std::string Run(const std::string& name, const std::string& cues) {
    const std::string out = dir_.Path(name + ".y4m");
    const CommandResult r = Shell(Tavrin() + " run --input " + dir_.Path("in.y4m") + " --output " + out +
                                  " --fade-in 0.2 --fade-out 0.3 --quiet" + cues);
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    return out;
  }
  // A clip FFmpeg makes: 25 fps H.264 whose frames all differ, with sound,
  // and a starting timecode of its own.
  std::string Clip(const std::string& name, const std::string& timecode) {
    const std::string path = dir_.Path(name);
    const CommandResult r =
        Shell("ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25:duration=4 -f lavfi -i "
              "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac " +
              (timecode.empty() ? std::string() : "-timecode " + timecode + " ") + path);
    EXPECT_EQ(r.status, 0) << r.out;
    return path;
  }
  test::TempDir dir_;
};

// Frames 10, 15 and 20 at 25 fps, by hand: 0.4 s, 0.6 s, 0.8 s.
TEST_F(CueTimesRun, EveryTimeFormAndACueListGiveTheFramesNumbersGive) {
  const std::string a = dir_.Path("a.tga");
  const std::string byFrame = Run("frames", " --cue 10:apply:" + a + " --cue 15:fadeout:0.12 --cue 20:remove");
  struct Case {
    const char* name;
    std::string cues;
  };
  test::WriteBytes(dir_.Path("cues.txt"),
                   Text("# the show\n\n0.4s:apply:" + a + "\n00:00:00.600:fadeout:0.12   # the clock\r\n" +
                              "00:00:00:20:remove\n"));
  test::WriteBytes(dir_.Path("cues.json"), Text("[\"0.4s:apply:" + a +
                                                      "\",\n {\"at\": \"15\", \"action\": \"fadeout\", \"seconds\": "
                                                      "0.12},\n \"00:00:00.8:remove\"]\n"));
  const Case cases[] = {
      {"seconds", " --cue 0.4s:apply:" + a + " --cue 0.6s:fadeout:0.12 --cue 0.8s:remove"},
      {"clock", " --cue 00:00:00.400:apply:" + a + " --cue 00:00:00.6:fadeout:0.12 --cue 00:00:00.80:remove"},
      {"timecode", " --cue 00:00:00:10:apply:" + a + " --cue 00:00:00:15:fadeout:0.12 --cue 00:00:00:20:remove"},
      {"out-of-order", " --cue 20:remove --cue 0.6s:fadeout:0.12 --cue 00:00:00:10:apply:" + a},
      {"list", " --cues " + dir_.Path("cues.txt")},
      {"json", " --cues " + dir_.Path("cues.json")},
  };
  const Bytes expected = test::ReadBytes(byFrame);
  for (const Case& c : cases) {
    EXPECT_EQ(test::ReadBytes(Run(c.name, c.cues)), expected) << c.name << c.cues;
  }
  // Each cue is said with the frame it came to, when asked.
  const CommandResult told = Shell(Tavrin() + " run --input " + dir_.Path("in.y4m") + " --output " +
                                   dir_.Path("told.y4m") + " --loglevel info --cue 0.6s:remove --cue 00:00:00:20:remove");
  ASSERT_EQ(told.status, 0) << told.out;
  EXPECT_NE(told.out.find("cue '0.6s:remove' at frame 15, 00:00:00.600"), std::string::npos) << told.out;
  EXPECT_NE(told.out.find("cue '00:00:00:20:remove' at frame 20, 00:00:00.800"), std::string::npos) << told.out;
}

// The frames tavrin reads from a start for a duration are those FFmpeg
// decodes there; a timecode start names the same frame on a clip that has
// its own timecode; the sound starts and ends with them.
TEST_F(CueTimesRun, StartAndDurationTakeTheFramesFfmpegDecodesThere) {
  const std::string plain = Clip("plain.mp4", ""), coded = Clip("coded.mp4", "01:00:00:00");
  const std::string reference = dir_.Path("reference.y4m");
  // 1.2 s is frame 30; 0.4 s is 10 frames.
  ASSERT_EQ(Shell("ffmpeg -v error -ss 1.2 -i " + plain + " -t 0.4 -an -f yuv4mpegpipe " + reference).status, 0);
  const Bytes expected = Frames(reference);
  ASSERT_FALSE(expected.empty());
  struct Case {
    std::string input, range;
  };
  const Case cases[] = {
      {plain, "--start 1.2s --duration 0.4s"},
      {plain, "--start 30 --duration 10"},
      {plain, "--start 00:00:01.200 --duration 00:00:00.4"},
      {plain, "--start 00:00:01:05 --duration 00:00:00:10"},
      {coded, "--start 01:00:01:05 --duration 10"},
      {coded, "--start=1.2s --duration=0.4s"},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.Path("range.y4m");
    // Nothing on air, so that the frames are the input's own.
    const CommandResult r = Shell(Tavrin() + " run -y --quiet --input " + c.input + " --output " + out + " " +
                                  c.range + " --cue 0:remove");
    ASSERT_EQ(r.status, 0) << c.range << ": " << r.out;
    EXPECT_EQ(Frames(out), expected) << c.range;
  }
  // Into MP4 with the sound copied: both start at 0 and end together.
  const std::string mp4 = dir_.Path("range.mp4");
  ASSERT_EQ(Shell(Tavrin() + " run --quiet --input " + plain + " --output " + mp4 + " --start 1.2s --duration 1s").status,
            0);
  const CommandResult probe = Shell("ffprobe -v error -show_entries stream=codec_type,start_time,duration -of csv=p=0 " +
                                    mp4);
  ASSERT_EQ(probe.status, 0) << probe.out;
  int streams = 0;
  for (std::size_t at = 0; at < probe.out.size();) {
    const std::size_t end = probe.out.find('\n', at);
    const std::string line = probe.out.substr(at, end - at);
    at = end == std::string::npos ? probe.out.size() : end + 1;
    const std::size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    ++streams;
    const double start = std::atof(line.substr(c1 + 1, c2 - c1 - 1).c_str());
    const double duration = std::atof(line.substr(c2 + 1).c_str());
    EXPECT_NEAR(start, 0.0, 0.05) << line;
    EXPECT_NEAR(duration, 1.0, 0.05) << line;
  }
  EXPECT_EQ(streams, 2) << probe.out;
}

// Said before the first frame is read, and nothing is written.
TEST_F(CueTimesRun, TimesThatNameNoFrameAreRefusedBeforeTheRun) {
  const std::string clip = Clip("clip.mp4", "");
  test::WriteBytes(dir_.Path("bad.txt"), Text("0:remove\n# fine so far\n2s:jump\n"));
  test::WriteBytes(dir_.Path("bad.json"), Text("[\"0:remove\",\n  \"1x:remove\"]"));
  test::WriteBytes(dir_.Path("broken.json"), Text("[\"0:remove\",\n  \n  }"));
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"--cue 5s:remove", 1, "cue '5s:remove' is past the end of the video (100 frames): it comes at frame 125, "
                             "00:00:05.000"},
      {"--cue 00:00:04:00:remove", 1, "past the end of the video (100 frames)"},
      {"--start 1s --cue 3s:remove", 1, "past the end of the video (75 frames)"},
      {"--duration 2s --cue 50:remove", 1, "past the end of the video (50 frames)"},
      {"--start 5s", 1, "it starts at frame 125, and the input has 100 frames"},
      {"--cue '00:00:01;00:remove'", 1, "drop"},
      {"--cue 00:00:01:25:remove", 1, "--cue 00:00:01:25:remove"},
      {"--cues " + dir_.Path("bad.txt"), 2, dir_.Path("bad.txt") + ":3:"},
      {"--cues " + dir_.Path("bad.json"), 2, "item 2"},
      {"--cues " + dir_.Path("broken.json"), 2, dir_.Path("broken.json") + ":3"},
      {"--cues " + dir_.Path("none.txt"), 2, dir_.Path("none.txt")},
      {"--cue 5x:remove", 2, "--cue 5x:remove"},
      {"--cue 00:00:05:apply", 2, "apply needs a title"},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.Path("never.mp4");
    const CommandResult r = Shell(Tavrin() + " run --input " + clip + " --output " + out + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
  }
  const CommandResult noInput = Shell(Tavrin() + " run --start 1s --output " + dir_.Path("x.mp4"));
  EXPECT_EQ(noInput.status, 2) << noInput.out;
  EXPECT_NE(noInput.out.find("--start needs an --input"), std::string::npos) << noInput.out;
}

}  // namespace
}  // namespace vordic
