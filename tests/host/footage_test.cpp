// tavrin run on footage as people have it: anamorphic interlaced broadcast,
// variable frame rate, recordings whose clock starts late, and a damaged
// packet. The clips are made with the ffmpeg program and read back with
// ffprobe.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;
using test::Shell;

constexpr double kFrame = 0.04;  // one frame at 25 a second

class Footage : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }

 public:
  static std::string Tavrin() { return TAVRIN_BIN; }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // ffprobe's values for one file, one a line, with no keys.
  std::string Probe(const std::string& what, const std::string& file) const {
    const CommandResult r = Shell("ffprobe -v error " + what + " -of default=nw=1:nk=1 " + Path(file));
    EXPECT_EQ(r.status, 0) << file << ": " << r.out;
    return r.out;
  }
  std::string StreamValue(const std::string& file, const std::string& stream, const std::string& key) const {
    std::string v = Probe("-select_streams " + stream + " -show_entries stream=" + key, file);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v.substr(0, v.find('\n'));
  }
  double Start(const std::string& file, const std::string& stream) const {
    return std::atof(StreamValue(file, stream, "start_time").c_str());
  }
  // Each video frame's presentation time, in the order shown.
  std::vector<std::string> FrameTimes(const std::string& file) const {
    std::istringstream in(Probe("-select_streams v:0 -show_entries frame=pts_time", file));
    std::vector<std::string> times;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) times.push_back(line);
    }
    return times;
  }
  // Video frames as ffprobe reports a key of them, such as "interlaced_frame".
  std::vector<std::string> FrameValues(const std::string& file, const std::string& key) const {
    std::istringstream in(Probe("-select_streams v:0 -show_entries frame=" + key, file));
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) values.push_back(line);
    }
    return values;
  }

  // Overwrites the middle of one video packet of an MPEG-TS file (video on
  // ffmpeg's PID 0x100): the second picture other than a key frame to begin
  // past the file's middle, zeros from 30 bytes into its data to the end of
  // its first TS packet.
  void Damage(const std::string& file) const {
    std::vector<std::uint8_t> ts = test::ReadBytes(Path(file));
    ASSERT_GT(ts.size(), 188u * 20);
    int starts = 0;
    for (std::size_t at = ts.size() / 2 / 188 * 188; at + 188 <= ts.size(); at += 188) {
      const std::uint8_t* p = &ts[at];
      const int pid = (p[1] & 0x1f) << 8 | p[2];
      const bool key = (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);  // random access: parameter sets
      if (p[0] != 0x47 || pid != 0x100 || !(p[1] & 0x40) || key || ++starts < 2) continue;
      std::size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
      payload += 9 + ts[at + payload + 8];  // the PES header
      ASSERT_LT(payload + 30, 188u);
      for (std::size_t i = payload + 30; i < 188; ++i) ts[at + i] = 0;
      test::WriteBytes(Path(file), ts);
      return;
    }
    FAIL() << "no video packet to damage in " << file;
  }


 private:
  test::TempDir dir_;
};

struct FootageCase {
  const char* name;
  const char* input;
  // ffmpeg's arguments to make the input, its name after them.
  const char* make;
  const char* output;
  const char* args;
  int status;  // tavrin's exit status
  std::function<void(const Footage&, const FootageCase&, const CommandResult&)> check;
};

// What ffmpeg makes for each kind of footage.
const char* const kAnamorphic =
    "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -vf setsar=64/45 "
    "-c:v libx264 -flags +ildct+ilme -x264opts tff=1 -c:a aac -f mpegts";
// Frames a 30th of a second apart, with gaps at uneven places.
const char* const kVariableRate =
    "-f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i sine=sample_rate=48000 -t 3 "
    "-vf settb=1/1000,setpts='(N+0.37*floor(N/5)+0.21*floor(N/3))/30/TB' -fps_mode passthrough -c:v libx264 -c:a "
    "aac";
// An hour and more into the recording's clock, the sound half a second behind the picture.
const char* const kLate =
    "-f lavfi -i testsrc2=size=160x120:rate=25 -itsoffset 0.5 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v libx264 "
    "-c:a aac -output_ts_offset 3600 -f mpegts";
// CAVLC, in which a run of zeros is no valid code, so that the decoder sees
// the damage rather than decoding it as other pictures.
const char* const kDamaged = "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -coder 0 -g 25 -f mpegts";

void SameShapeAndFields(const Footage& t, const FootageCase& c, const CommandResult&) {
  EXPECT_EQ(t.StreamValue(c.output, "v:0", "sample_aspect_ratio"), "64:45");
  EXPECT_EQ(t.StreamValue(c.output, "v:0", "field_order"), t.StreamValue(c.input, "v:0", "field_order"));
  const std::vector<std::string> interlaced = t.FrameValues(c.output, "interlaced_frame");
  const std::vector<std::string> top = t.FrameValues(c.output, "top_field_first");
  ASSERT_EQ(interlaced.size(), 25u);
  EXPECT_EQ(interlaced, std::vector<std::string>(25, "1"));
  EXPECT_EQ(top, std::vector<std::string>(25, "1"));
}

void SameFrameTimes(const Footage& t, const FootageCase& c, const CommandResult&) {
  const std::vector<std::string> in = t.FrameTimes(c.input), out = t.FrameTimes(c.output);
  ASSERT_GT(in.size(), 60u);
  EXPECT_EQ(out, in);
}

void StartsAtZeroInStep(const Footage& t, const FootageCase& c, const CommandResult&) {
  EXPECT_GT(t.Start(c.input, "v:0"), 3600);
  EXPECT_NEAR(t.Start(c.output, "v:0"), 0, kFrame);
  const double before = t.Start(c.input, "a:0") - t.Start(c.input, "v:0");
  const double after = t.Start(c.output, "a:0") - t.Start(c.output, "v:0");
  EXPECT_NEAR(before, 0.5, kFrame);
  EXPECT_NEAR(after, before, kFrame);
  const auto duration = [&](const std::string& file) {
    return std::atof(t.Probe("-show_entries format=duration", file).c_str());
  };
  EXPECT_NEAR(duration(c.output), duration(c.input), 2 * kFrame);
}

void Concealed(const Footage& t, const FootageCase& c, const CommandResult& run) {
  EXPECT_NE(run.out.find("1 damaged video packet concealed or skipped (at "), std::string::npos) << run.out;
  EXPECT_NEAR(static_cast<double>(t.FrameTimes(c.output).size()), 50, 2);
}

void StoppedAtDamage(const Footage&, const FootageCase&, const CommandResult& run) {
  EXPECT_NE(run.out.find("decoding failed at "), std::string::npos) << run.out;
}

TEST_F(Footage, KeepsAspectFieldsTimesAndGoesOnPastDamage) {
  const FootageCase cases[] = {
      {"anamorphic interlaced TS to TS", "sd.ts", kAnamorphic, "sd-out.ts", "", 0, SameShapeAndFields},
      {"anamorphic interlaced TS to Matroska (x264)", "sd.ts", kAnamorphic, "sd-out.mkv", "", 0, SameShapeAndFields},
      {"anamorphic interlaced TS to Y4M", "sd.ts", kAnamorphic, "sd-out.y4m", "", 0,
       [](const Footage& t, const FootageCase& c, const CommandResult&) {
         const std::vector<std::uint8_t> y4m = test::ReadBytes(t.Path(c.output));
         const std::string header(y4m.begin(), y4m.begin() + std::min<std::size_t>(y4m.size(), 120));
         EXPECT_NE(header.find(" It A64:45 "), std::string::npos) << header;
       }},
      {"variable frame rate Matroska", "vfr.mkv", kVariableRate, "vfr-out.mkv", "", 0, SameFrameTimes},
      {"variable frame rate MP4", "vfr.mp4", kVariableRate, "vfr-out.mp4", "", 0, SameFrameTimes},
      {"variable frame rate MP4 as MPEG-4 Part 2", "vfr.mp4", kVariableRate, "vfr-mpeg4.mp4", "--codec mpeg4", 0,
       SameFrameTimes},
      {"TS starting at 3600 s to MP4", "late.ts", kLate, "late-out.mp4", "", 0, StartsAtZeroInStep},
      {"damaged packet concealed", "damaged.ts", kDamaged, "damaged-out.mp4", "", 0, Concealed},
      {"damaged packet with --strict", "damaged.ts", kDamaged, "strict-out.mp4", "--strict", 1, StoppedAtDamage},
  };
  std::string made;
  for (const FootageCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (made.find(std::string(" ") + c.input + " ") == std::string::npos) {
      const CommandResult make = Shell(std::string("ffmpeg -v error -y ") + c.make + " " + Path(c.input));
      ASSERT_EQ(make.status, 0) << make.out;
      if (c.make == kDamaged) Damage(c.input);
      made += std::string(" ") + c.input + " ";
    }
    const CommandResult run =
        Shell(Tavrin() + " run --input " + Path(c.input) + " --output " + Path(c.output) + " -y " + c.args);
    ASSERT_EQ(run.status, c.status) << run.out;
    c.check(*this, c, run);
  }
}

}  // namespace
}  // namespace vordic
