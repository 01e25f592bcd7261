// tavrin run's progress for programs (--progress) and how much it says on
// standard error (--loglevel, --quiet), with the built program: blocks
// parsed from a file and from standard output, and FFmpeg's messages about a
// clip the test damages.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;
using test::Shell;

const std::string kTavrin = TAVRIN_BIN;

using Block = std::map<std::string, std::string>;

struct Blocks {
  std::vector<Block> blocks;
  std::string trailing;  // what follows the last progress= line
};

// key=value lines, a block ending with each progress= line.
Blocks ParseBlocks(const std::string& text) {
  Blocks parsed;
  Block current;
  std::istringstream in(text);
  std::string line;
  bool ended = true;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      parsed.trailing += line + "\n";
      continue;
    }
    current[line.substr(0, eq)] = line.substr(eq + 1);
    ended = false;
    if (line.rfind("progress=", 0) == 0) {
      parsed.blocks.push_back(std::move(current));
      current.clear();
      ended = true;
    }
  }
  if (!ended) parsed.trailing += "an unfinished block";
  return parsed;
}

// What every block of a whole run says: the keys, frames and times going
// up, one end; the last block's frame count.
long CheckBlocks(const Blocks& b, const std::string& state) {
  EXPECT_EQ(b.trailing, "");
  if (b.blocks.empty()) {
    ADD_FAILURE() << "no block";
    return -1;
  }
  long long lastUs = -1, lastFrame = -1;
  for (std::size_t i = 0; i < b.blocks.size(); ++i) {
    const Block& k = b.blocks[i];
    for (const char* key : {"frame", "fps", "out_time_us", "out_time", "speed", "dropped_frames", "total_frames",
                            "percent", "state", "progress"}) {
      EXPECT_EQ(k.count(key), 1u) << "block " << i << " has no " << key;
    }
    const bool last = i + 1 == b.blocks.size();
    EXPECT_EQ(k.at("progress"), last ? "end" : "continue") << i;
    EXPECT_EQ(k.at("state"), last ? state : "running") << i;
    const long long us = std::atoll(k.at("out_time_us").c_str());
    const long long frame = std::atoll(k.at("frame").c_str());
    EXPECT_GE(us, lastUs) << i;
    EXPECT_GE(frame, lastFrame) << i;
    lastUs = us;
    lastFrame = frame;
    EXPECT_EQ(k.at("out_time").size(), std::string("00:00:00.000000").size()) << k.at("out_time");
    const std::string& speed = k.at("speed");
    EXPECT_TRUE(speed == "N/A" || (!speed.empty() && speed.back() == 'x')) << speed;
  }
  return static_cast<long>(lastFrame);
}

// Frames in a Y4M file.
long Y4mFrames(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  long n = 0;
  for (std::size_t at = 0; (at = text.find("FRAME", at)) != std::string::npos; at += 5) ++n;
  return n;
}

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class ProgressCli : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(kTavrin + " register").status, 0);
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // A short H.264 clip in MPEG-TS, one packet of it overwritten halfway:
  // CAVLC, in which a run of zeros is no valid code, so that the decoder
  // logs errors on it.
  std::string DamagedClip() {
    const std::string clip = Path("damaged.ts");
    const CommandResult make = Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 "
                                     "-coder 0 -g 25 -f mpegts " + clip);
    EXPECT_EQ(make.status, 0) << make.out;
    std::vector<std::uint8_t> ts = test::ReadBytes(clip);
    int starts = 0;
    for (std::size_t at = ts.size() / 2 / 188 * 188; at + 188 <= ts.size(); at += 188) {
      const std::uint8_t* p = &ts[at];
      const int pid = (p[1] & 0x1f) << 8 | p[2];
      const bool key = (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);
      if (p[0] != 0x47 || pid != 0x100 || !(p[1] & 0x40) || key || ++starts < 2) continue;
      std::size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
      payload += 9 + ts[at + payload + 8];
      for (std::size_t i = payload + 30; i < 188; ++i) ts[at + i] = 0;
      test::WriteBytes(clip, ts);
      return clip;
    }
    ADD_FAILURE() << "no video packet to damage";
    return clip;
  }

  test::TempDir dir_;
};

TEST_F(ProgressCli, BlocksToAFileEndWithTheFramesWritten) {
  // A clip that states its length: 50 frames at 25 a second.
  const std::string clip = Path("clip.mp4");
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 50 -c:v libx264 " + clip)
                .status,
            0);
  const struct {
    const char* name;
    std::string args;
    long frames;
    const char* total;
    double rate;
  } cases[] = {
      {"test pattern, --frames", "--frames 40", 40, "40", 30},
      {"a clip, all of it", "--input " + clip, 50, "50", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("out.y4m"), progress = Path("progress.txt");
    const CommandResult run =
        Shell(kTavrin + " run " + c.args + " --output " + out + " -y --progress " + progress);
    ASSERT_EQ(run.status, 0) << run.out;
    const Blocks b = ParseBlocks(ReadText(progress));
    EXPECT_EQ(CheckBlocks(b, "ended"), c.frames);
    EXPECT_EQ(Y4mFrames(out), c.frames);
    ASSERT_FALSE(b.blocks.empty());
    EXPECT_EQ(b.blocks.back().at("total_frames"), c.total);
    EXPECT_EQ(b.blocks.back().at("percent"), "100.0");
    EXPECT_EQ(b.blocks.back().at("dropped_frames"), "0");
    // The frames' own time.
    EXPECT_NEAR(std::atoll(b.blocks.back().at("out_time_us").c_str()), c.frames * 1e6 / c.rate, 1000);
    // Not on standard error, which keeps its summary.
    EXPECT_EQ(run.out.find("progress="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::to_string(c.frames) + " frames in "), std::string::npos) << run.out;
  }
}

TEST_F(ProgressCli, BlocksOnStandardOutputBesideAFile) {
  const std::string out = Path("out.y4m");
  const CommandResult run = Shell("( " + kTavrin + " run --frames 25 --output " + out + " -y --progress - 2> " +
                                  Path("err.txt") + " )");
  ASSERT_EQ(run.status, 0) << run.out << ReadText(Path("err.txt"));
  EXPECT_EQ(CheckBlocks(ParseBlocks(run.out), "ended"), 25);
  EXPECT_EQ(Y4mFrames(out), 25);
  EXPECT_NE(ReadText(Path("err.txt")).find("25 frames in "), std::string::npos);
}

TEST_F(ProgressCli, RefusedWhereItWouldSpoilTheVideo) {
  const std::string out = Path("out.y4m");
  ASSERT_EQ(Shell(kTavrin + " run --frames 2 --output " + out + " -y --quiet").status, 0);
  const std::vector<std::uint8_t> before = test::ReadBytes(out);
  const struct {
    const char* name;
    std::string args;
    const char* says;
  } cases[] = {
      {"standard output taken by the video", "--output - --progress -", "where the video goes"},
      {"standard output as pipe:1", "--output pipe:1 --output-format yuv4mpegpipe --progress -", "where the video goes"},
      {"the output file", "--output " + out + " -y --progress " + out, "is the output"},
      {"the input file", "--input " + out + " --output " + Path("b.y4m") + " --progress " + out, "is the input"},
      {"a folder that is not there", "--output " + Path("b.y4m") + " --progress " + Path("none/p.txt"),
       "No such file"},
      {"a FIFO nothing reads", "--output " + Path("b.y4m") + " --progress " + Path("fifo"), "nothing is reading"},
      {"an unknown level", "--output " + Path("b.y4m") + " --loglevel loud", "--loglevel takes quiet"},
  };
  ASSERT_EQ(Shell("mkfifo " + Path("fifo")).status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = Shell("( " + kTavrin + " run --frames 2 " + c.args + " > /dev/null )");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
  // Nothing was written over.
  EXPECT_EQ(test::ReadBytes(out), before);
}

TEST_F(ProgressCli, ReaderThatGoesLeavesTheRunWhole) {
  const std::string out = Path("out.y4m");
  // head takes one byte and goes; whether the run writes again before it
  // ends, the run and its video are whole, and the loss is said at most once.
  const CommandResult run = Shell("( " + kTavrin + " run --frames 60 --output " + out + " -y --progress - 2> " +
                                  Path("err.txt") + "; echo \" status $?\" > " + Path("status.txt") +
                                  " ) | head -c 1 > /dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadText(Path("status.txt")), " status 0\n") << ReadText(Path("err.txt"));
  EXPECT_EQ(Y4mFrames(out), 60);
  const std::string err = ReadText(Path("err.txt"));
  const auto first = err.find("progress is no longer written");
  if (first != std::string::npos) EXPECT_EQ(err.find("progress is no longer written", first + 1), std::string::npos);
}

TEST_F(ProgressCli, LogLevelChoosesWhatIsSaid) {
  const std::string clip = DamagedClip();
  // The decoder's errors, FFmpeg's information (the encoder's own), the
  // run's notes and its summary.
  const std::string decoder = "tavrin: [h264] ", encoder = "tavrin: [libx264] ", summary = " frames in ",
                    note = "tavrin: writing ";
  const struct {
    const char* flags;
    bool decoderSaid, encoderSaid, notesSaid, summarySaid;
  } cases[] = {
      {"--loglevel quiet", false, false, false, false},
      {"--loglevel error", true, false, false, false},
      {"", true, false, true, true},
      {"--loglevel warning", true, false, true, true},
      {"--loglevel info", true, true, true, true},
      {"--quiet", true, false, false, false},
      {"--quiet --loglevel info", true, true, true, false},
      {"--loglevel info --quiet", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const CommandResult run = Shell(kTavrin + " run --input " + clip + " --codec libx264 --output " +
                                    Path("out.mp4") + " -y " + c.flags);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find(decoder) != std::string::npos, c.decoderSaid) << run.out;
    EXPECT_EQ(run.out.find(encoder) != std::string::npos, c.encoderSaid) << run.out;
    EXPECT_EQ(run.out.find(note) != std::string::npos, c.notesSaid) << run.out;
    EXPECT_EQ(run.out.find(summary) != std::string::npos, c.summarySaid) << run.out;
    // Lines of the program's own, whole, with no context's address.
    EXPECT_EQ(run.out.find(" @ 0x"), std::string::npos) << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("tavrin: ", 0), 0u) << line;
  }
}

TEST_F(ProgressCli, InterruptedRunEndsTheBlocksAsInterrupted) {
  // Fed through a FIFO the shell holds open: the run waits for more input
  // once its 25 frames are in, is stopped with SIGINT, and finishes.
  const std::string src = Path("src.y4m"), fifo = Path("in.fifo"), progress = Path("progress.txt");
  const CommandResult make =
      Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 25 -f yuv4mpegpipe " + src);
  ASSERT_EQ(make.status, 0) << make.out;
  ASSERT_EQ(Shell("mkfifo " + fifo).status, 0);
  const std::string script =
      kTavrin + " run --input " + fifo + " --output " + Path("out.y4m") + " -y --progress " + progress +
      " 2> " + Path("err.txt") + " & pid=$!; exec 3> " + fifo + "; cat " + src + " >&3; " +
      // A block that has all the frames, within a minute.
      "n=0; until grep -q '^frame=25$' " + progress + " || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done; " +
      "kill -INT $pid; wait $pid; echo \"status $?\"; exec 3>&-";
  const CommandResult run = Shell("( " + script + " )");
  EXPECT_NE(run.out.find("status 130"), std::string::npos) << run.out << ReadText(Path("err.txt"));
  EXPECT_EQ(CheckBlocks(ParseBlocks(ReadText(progress)), "interrupted"), 25);
  EXPECT_EQ(Y4mFrames(Path("out.y4m")), 25);
}

TEST_F(ProgressCli, FailedRunEndsTheBlocksAsFailed) {
  // The damaged packet stops a strict run.
  const std::string clip = DamagedClip();
  const std::string progress = Path("progress.txt");
  const CommandResult run = Shell(kTavrin + " run --input " + clip + " --strict --output " + Path("out.mp4") +
                                  " -y --progress " + progress);
  ASSERT_EQ(run.status, 1) << run.out;
  CheckBlocks(ParseBlocks(ReadText(progress)), "failed");
}

}  // namespace
}  // namespace vordic
