// The progress line and the key=value blocks, on a clock the test steps, and
// where the blocks go: a file, a FIFO whose reader goes, a full pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/progress_report.h"
#include "tests/support/temp_dir.h"

namespace vordic::host {
namespace {

using std::chrono::milliseconds;

// The clock's zero point is the start of every report, so At's wall seconds are seconds since the
// start.
const ProgressClock::time_point kStart{};

ProgressReading At(double wallSeconds, long frames, double media, long totalFrames = -1, double totalSeconds = -1,
                   long dropped = 0) {
  ProgressReading r;
  r.frames = frames;
  r.mediaSeconds = media;
  r.totalFrames = totalFrames;
  r.totalSeconds = totalSeconds;
  r.dropped = dropped;
  // The seconds, a double, are cast to the clock's own duration so that fractions such as 12.56 s
  // survive.
  r.now = kStart + std::chrono::duration_cast<ProgressClock::duration>(std::chrono::duration<double>(wallSeconds));
  return r;
}

// A block's keys and values, in order; fails on any line that is not key=value.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << line;
    EXPECT_GT(eq, 0u) << line;
    // A line with no '=' has already failed the test; it is skipped so the remaining lines are
    // still parsed.
    if (eq == std::string::npos) continue;
    pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return pairs;
}

std::map<std::string, std::string> Keys(const std::string& block) {
  std::map<std::string, std::string> keys;
  // Should a key appear twice, its last value wins.
  for (auto& [k, v] : Pairs(block)) keys[k] = v;
  return keys;
}

// The words of the terminal line after a label: "fps 98.2" gives "98.2" for "fps".
std::string After(const std::string& line, const std::string& label) {
  const auto at = line.find(label + " ");
  if (at == std::string::npos) return "";
  const auto from = at + label.size() + 1;
  // With no space after the word, find gives npos, so the substring runs to the end of the line.
  return line.substr(from, line.find(' ', from) - from);
}

// The cases show rounding carrying over into the minutes (59.9999996 s at six places gives
// 00:01:00.000000), negative times shown as zero, and hours allowed past two digits.
TEST(ProgressReport, ClockText) {
  const struct {
    double seconds;
    int decimals;
    const char* text;
  } cases[] = {
      {0, 2, "00:00:00.00"},        {49.36, 2, "00:00:49.36"},   {49.369, 2, "00:00:49.37"},
      {3723.4, 0, "01:02:03"},      {1.5, 6, "00:00:01.500000"}, {-4, 2, "00:00:00.00"},
      {360000, 0, "100:00:00"},     {59.999999, 6, "00:00:59.999999"}, {59.9999996, 6, "00:01:00.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockText(c.seconds, c.decimals), c.text) << c.seconds;
}

TEST(ProgressReport, LineWithKnownLength) {
  ProgressReport report(kStart);
  // 1234 of 3000 frames, 49.36 s of media in 12.56 s: 41%, 98.2 fps, speed
  // 3.93x; 41.13% took 12.56 s, so 58.87% takes 17.97 s more.
  const ProgressReading r = At(12.56, 1234, 49.36, 3000);
  const std::string line = report.Line(r);
  EXPECT_EQ(line.rfind("frame 1234  41%  00:00:49.36  ", 0), 0u) << line;
  EXPECT_EQ(After(line, "fps"), "98.2") << line;
  EXPECT_EQ(After(line, "speed"), "3.93x") << line;
  const double percent = 1234.0 / 3000 * 100;
  EXPECT_NEAR(report.Percent(r), percent, 1e-9);
  const double left = 12.56 * (100 - percent) / percent;
  EXPECT_NEAR(report.SecondsLeft(r), left, 1e-9);
  EXPECT_EQ(After(line, "left"), "00:00:18") << line;
  EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
}

TEST(ProgressReport, LineWithoutLength) {
  ProgressReport report(kStart);
  const ProgressReading r = At(2, 60, 2.0);
  const std::string line = report.Line(r);
  EXPECT_EQ(line.find('%'), std::string::npos) << line;
  EXPECT_EQ(line.find("left"), std::string::npos) << line;
  EXPECT_EQ(After(line, "fps"), "30.0") << line;
  EXPECT_EQ(After(line, "speed"), "1.00x") << line;
  // With no length known, Percent and SecondsLeft both give a negative number, meaning unknown.
  EXPECT_LT(report.Percent(r), 0);
  EXPECT_LT(report.SecondsLeft(r), 0);
  // Before any time has passed there is no speed to give.
  EXPECT_EQ(report.Line(At(0, 0, 0)).find("speed"), std::string::npos);
  EXPECT_EQ(After(report.Line(At(2, 60, 2.0, -1, -1, 7)), "dropped"), "7");
}

// The frame total is used first and the media length second; the result is capped at 100, and a
// zero total counts as no length.
TEST(ProgressReport, PercentFromFramesElseSeconds) {
  ProgressReport report(kStart);
  const struct {
    ProgressReading r;
    double percent;
  } cases[] = {
      {At(1, 50, 2, 200), 25},         // frames known
      {At(1, 50, 2, -1, 8), 25},       // media length known
      {At(1, 50, 2, 100, 100), 50},    // frames first
      {At(1, 250, 10, 200), 100},      // never past the end
      {At(1, 0, 0, 200), 0},           // nothing yet: no time left to give
      {At(1, 50, 2, 0), -1},           // an empty length is no length
  };
  for (const auto& c : cases) EXPECT_NEAR(report.Percent(c.r), c.percent, 1e-9) << c.r.frames;
  // At 0% there is nothing yet to scale the time taken by, so no time left is given.
  EXPECT_LT(report.SecondsLeft(At(1, 0, 0, 200)), 0);
  // 250 of 200 frames is capped at 100%, which leaves 0 s to go.
  EXPECT_NEAR(report.SecondsLeft(At(4, 250, 10, 200)), 0, 1e-9);
}

TEST(ProgressReport, BlockKeysAndEnd) {
  ProgressReport report(kStart);
  // The expected values follow from the reading: fps 75 / 2 = 37.50, out_time_us 3.04 s = 3040000,
  // speed 3.04 / 2 = 1.52x, and percent 75 / 300 = 25.0.
  const std::string running = report.Block(At(2, 75, 3.04, 300, -1, 2), ProgressState::Running);
  const auto pairs = Pairs(running);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"progress", "continue"}));
  auto k = Keys(running);
  EXPECT_EQ(k["frame"], "75");
  EXPECT_EQ(k["fps"], "37.50");
  EXPECT_EQ(k["out_time_us"], "3040000");
  EXPECT_EQ(k["out_time"], "00:00:03.040000");
  EXPECT_EQ(k["speed"], "1.52x");
  EXPECT_EQ(k["dropped_frames"], "2");
  EXPECT_EQ(k["total_frames"], "300");
  EXPECT_EQ(k["percent"], "25.0");
  EXPECT_EQ(k["state"], "running");

  const struct {
    ProgressState state;
    const char* name;
  } ends[] = {{ProgressState::Ended, "ended"},
              {ProgressState::Interrupted, "interrupted"},
              {ProgressState::Failed, "failed"}};
  for (const auto& e : ends) {
    const auto p = Pairs(report.Block(At(3, 300, 10, 300), e.state));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), (std::pair<std::string, std::string>{"progress", "end"}));
    EXPECT_EQ(Keys(report.Block(At(3, 300, 10, 300), e.state))["state"], e.name);
  }
  // Unknown length and no time yet: said as such, never as a number.
  k = Keys(report.Block(At(0, 0, 0), ProgressState::Running));
  EXPECT_EQ(k["total_frames"], "N/A");
  EXPECT_EQ(k["percent"], "N/A");
  EXPECT_EQ(k["speed"], "N/A");
  EXPECT_EQ(k["fps"], "0.00");
}

TEST(ProgressReport, BlocksEveryIntervalOnTheCallersClock) {
  ProgressReport report(kStart, milliseconds(500));
  std::vector<int> due;
  // Polled every 250 ms, with one poll late by 400 ms.
  const int polls[] = {250, 500, 750, 1000, 1250, 1900, 2150, 2400, 2650};
  for (const int ms : polls) {
    if (report.BlockDue(kStart + milliseconds(ms))) due.push_back(ms);
  }
  // A late poll resets the schedule: 1900 is due, and the next block waits a full interval from
  // it, to 2400, rather than firing at 2150 for the missed slot at 2000.
  EXPECT_EQ(due, (std::vector<int>{500, 1000, 1900, 2400}));
}

class ProgressSinkTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& name) {
    std::string text;
    const int fd = open(dir_.Path(name).c_str(), O_RDONLY);
    // A file that cannot be opened reads as empty.
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
  }
  test::TempDir dir_;
};

TEST_F(ProgressSinkTest, FileIsEmptiedThenWritten) {
  const std::string path = dir_.Path("progress.txt");
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // These 24 bytes are longer than any of the expected blocks, so leftover old text would show
    // if Open did not empty the file.
    ASSERT_EQ(write(fd, "old text that is longer\n", 24), 24);
    close(fd);
  }
  ProgressSink sink;
  std::string why;
  ASSERT_TRUE(sink.Open(path, &why)) << why;
  EXPECT_EQ(Read("progress.txt"), "");
  ProgressReport report(kStart);
  const std::string a = report.Block(At(1, 30, 1), ProgressState::Running);
  const std::string b = report.Block(At(2, 60, 2), ProgressState::Ended);
  EXPECT_TRUE(sink.Write(a, {}));
  EXPECT_TRUE(sink.Write(b, {}));
  EXPECT_EQ(Read("progress.txt"), a + b);
  // Not inherited by the programs the run starts (such as a live input's).
  bool found = false;
  // Each open descriptor of the process is matched by its link target to the progress file, and
  // that descriptor must be close-on-exec.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) != std::filesystem::path(path)) continue;
    found = true;
    EXPECT_TRUE(fcntl(std::stoi(e.path().filename().string()), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(found);
}

TEST_F(ProgressSinkTest, RefusesWhatCannotBeWritten) {
  ASSERT_EQ(mkfifo(dir_.Path("unread.fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {dir_.Path("no/such/folder/p.txt"), "No such file"},
      {dir_.Path(""), "directory"},
      {dir_.Path("unread.fifo"), "nothing is reading"},
      {"", "no file"},
  };
  for (const auto& c : cases) {
    ProgressSink sink;
    std::string why;
    EXPECT_FALSE(sink.Open(c.path, &why)) << c.path;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
    // After a failed Open the sink stays closed.
    EXPECT_FALSE(sink.open());
  }
}

TEST_F(ProgressSinkTest, ReaderThatGoesEndsTheProgressOnly) {
  const std::string fifo = dir_.Path("p.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is opened without blocking before the sink opens the FIFO; this way the FIFO has a
  // reader when Open runs, and the test's later reads return at once when the pipe is empty.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ProgressSink sink;
  std::string why;
  ASSERT_TRUE(sink.Open(fifo, &why)) << why;
  ProgressReport report(kStart);
  const std::string block = report.Block(At(1, 30, 1), ProgressState::Running);
  EXPECT_TRUE(sink.Write(block, {}));
  char buf[4096];
  // The pipe holds exactly one block before the reader goes.
  EXPECT_EQ(read(reader, buf, sizeof buf), static_cast<ssize_t>(block.size()));
  close(reader);
  // SIGPIPE keeps its default, which would end the test, unless the write
  // holds it back.
  struct sigaction was {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // SIGPIPE is set to its default action here, so a write that let the signal through would end
  // the test process; the earlier action is put back afterwards.
  sigaction(SIGPIPE, &dfl, &was);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sink.Write(block, milliseconds(100)));
  // Both writes fail, but the capture below expects the message only once.
  EXPECT_FALSE(sink.Write(block, milliseconds(100)));
  const std::string said = testing::internal::GetCapturedStderr();
  sigaction(SIGPIPE, &was, nullptr);
  EXPECT_FALSE(sink.open());
  // Said once.
  EXPECT_EQ(said, "tavrin: progress is no longer written to " + fifo + ": its reader has gone\n");
  sigset_t pending;
  sigpending(&pending);
  // No SIGPIPE may be left pending to arrive once something unblocks it.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(ProgressSinkTest, FullPipeLeavesBlocksOutWholeAndNeverWaitsLong) {
  const std::string fifo = dir_.Path("full.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ProgressSink sink;
  std::string why;
  ASSERT_TRUE(sink.Open(fifo, &why)) << why;
  ProgressReport report(kStart);
  const std::string block = report.Block(At(1, 30, 1), ProgressState::Running);
  // Far more than the pipe holds, none read: the writes come back, each
  // block whole or left out, and the sink stays open.
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(sink.Write(block, {}));
  EXPECT_TRUE(sink.open());
  std::string got;
  char buf[65536];
  // The reader does not block, so this loop ends once the pipe is empty.
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ASSERT_FALSE(got.empty());
  // Only whole blocks arrive, so the bytes are a multiple of one block, and fewer than all 2000
  // are there.
  EXPECT_EQ(got.size() % block.size(), 0u);
  EXPECT_LT(got.size(), 2000 * block.size());
  for (std::size_t at = 0; at < got.size(); at += block.size()) ASSERT_EQ(got.substr(at, block.size()), block) << at;
  // With room again, blocks go on.
  EXPECT_TRUE(sink.Write(block, {}));
  EXPECT_EQ(read(reader, buf, sizeof buf), static_cast<ssize_t>(block.size()));
  close(reader);
}

}  // namespace
}  // namespace vordic::host
