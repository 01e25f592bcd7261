// FFmpeg's messages as the program's own lines: the context's name without
// its address, the level chosen, and lines that stay whole while several
// threads log at once. Standard error goes to a file the test reads.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "host/run_log.h"
#include "tests/support/temp_dir.h"

namespace vordic::host {
namespace {

// A context FFmpeg's way: its class first, and a parent where the class says.
struct Context {
  // av_log reads the AVClass pointer from a context's first member, so cls has to come first.
  const AVClass* cls;
  void* parent;
};

const AVClass kChild = [] {
  AVClass c{};
  c.class_name = "h264";
  c.item_name = av_default_item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  // Tells FFmpeg where the parent pointer sits in a Context; kParent has no offset, so the chain
  // stops there.
  c.parent_log_context_offset = offsetof(Context, parent);
  return c;
}();
const AVClass kParent = [] {
  AVClass c{};
  c.class_name = "mpegts";
  c.item_name = av_default_item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}();

// Turns the variadic arguments into the va_list that FfmpegLogText takes. startsLine says whether
// this text begins a new line.
std::string Text(void* ctx, bool startsLine, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FfmpegLogText(ctx, format, args, startsLine);
  va_end(args);
  return text;
}

TEST(RunLog, LevelNames) {
  const struct {
    const char* text;
    bool ok;
    LogLevel level;
  } cases[] = {{"quiet", true, LogLevel::Quiet}, {"error", true, LogLevel::Error},
               {"warning", true, LogLevel::Warning}, {"info", true, LogLevel::Info},
               {"debug", true, LogLevel::Debug},  {"Info", false, LogLevel::Error},
               {"", false, LogLevel::Error},      {"verbose", false, LogLevel::Error}};
  // Only the exact lowercase names parse, and LogLevelName gives the same text back. "Info", ""
  // and "verbose" are rejected.
  for (const auto& c : cases) {
    LogLevel level = LogLevel::Error;
    EXPECT_EQ(ParseLogLevel(c.text, &level), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(level, c.level) << c.text;
      EXPECT_STREQ(LogLevelName(level), c.text);
    }
  }
}

TEST(RunLog, NamesWithoutAddresses) {
  Context parent{&kParent, nullptr};
  Context child{&kChild, &parent};
  Context orphan{&kChild, nullptr};
  EXPECT_EQ(Text(&orphan, true, "error while decoding MB %d %d\n", 3, 2), "[h264] error while decoding MB 3 2\n");
  // Names run from the outermost parent to the context itself.
  EXPECT_EQ(Text(&child, true, "x\n"), "[mpegts] [h264] x\n");
  // The rest of a line begun before: no name again.
  EXPECT_EQ(Text(&child, false, "rest\n"), "rest\n");
  EXPECT_EQ(Text(nullptr, true, "bare\n"), "bare\n");
  // What the input put in the message cannot start lines or drive a terminal.
  EXPECT_EQ(Text(&orphan, true, "%s\n", "a\nb\x1b[2Jc\rd"), "[h264] a b?[2Jc?d\n");
  // Bounded, however long the message.
  EXPECT_LE(Text(&orphan, true, "%s", std::string(100000, 'x').c_str()).size(), 1100u);
}

class RunLogStderr : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the real standard error, then points descriptor 2 at a file so log output can be read
    // back.
    saved_ = dup(STDERR_FILENO);
    const int fd = open(dir_.Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  void TearDown() override {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    // Restores standard error and the default Error level for whatever test runs next.
    SetLogLevel(LogLevel::Error);
  }
  // Reads the whole file and splits it at newlines. The file is truncated only in SetUp, so this
  // includes everything logged so far in the test.
  std::vector<std::string> Lines() {
    std::string text;
    const int fd = open(dir_.Path("stderr.txt").c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int saved_ = -1;
  test::TempDir dir_;
};

TEST_F(RunLogStderr, LevelChoosesWhatIsWritten) {
  Context ctx{&kChild, nullptr};
  const struct {
    LogLevel level;
    std::vector<std::string> said;
  } cases[] = {
      {LogLevel::Quiet, {}},
      {LogLevel::Error, {"tavrin: [h264] e"}},
      {LogLevel::Warning, {"tavrin: [h264] e", "tavrin: [h264] w"}},
      {LogLevel::Info, {"tavrin: [h264] e", "tavrin: [h264] w", "tavrin: [h264] i"}},
      {LogLevel::Debug, {"tavrin: [h264] e", "tavrin: [h264] w", "tavrin: [h264] i", "tavrin: [h264] d"}},
  };
  std::vector<std::string> expected;
  // Each level adds its own lines to the same file, so expected grows case by case. Trace never
  // appears, not even at Debug.
  for (const auto& c : cases) {
    SetLogLevel(c.level);
    av_log(&ctx, AV_LOG_ERROR, "e\n");
    av_log(&ctx, AV_LOG_WARNING, "w\n");
    av_log(&ctx, AV_LOG_INFO, "i\n");
    av_log(&ctx, AV_LOG_DEBUG, "d\n");
    av_log(&ctx, AV_LOG_TRACE, "t\n");
    expected.insert(expected.end(), c.said.begin(), c.said.end());
  }
  // A line in pieces is one line; the log hushed for a trial says nothing.
  SetLogLevel(LogLevel::Info);
  // "in " with no newline and "pieces\n" have to come out as a single prefixed line.
  av_log(&ctx, AV_LOG_INFO, "in ");
  av_log(&ctx, AV_LOG_INFO, "pieces\n");
  const int was = av_log_get_level();
  // With FFmpeg's own level set to quiet for one call, nothing is written, whatever SetLogLevel
  // chose.
  av_log_set_level(AV_LOG_QUIET);
  av_log(&ctx, AV_LOG_ERROR, "hushed\n");
  av_log_set_level(was);
  expected.push_back("tavrin: [h264] in pieces");
  EXPECT_EQ(Lines(), expected);
  SetLogLevel(LogLevel::Warning);
  // Notes are shown at Warning but not at Error.
  EXPECT_TRUE(NotesShown());
  SetLogLevel(LogLevel::Error);
  EXPECT_FALSE(NotesShown());
}

TEST_F(RunLogStderr, LinesStayWholeAcrossThreads) {
  SetLogLevel(LogLevel::Info);
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  // 8 threads write 400 lines each, 3200 in all. Each thread uses its own letter and filler length
  // (80 + 10t), so a line mixing two threads fails the filler check.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Context ctx{&kChild, nullptr};
      const std::string filler(80 + t * 10, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        // Half of them in two pieces.
        if (i % 2) {
          av_log(&ctx, AV_LOG_INFO, "%d %d ", t, i);
          av_log(&ctx, AV_LOG_INFO, "%s\n", filler.c_str());
        } else {
          // Even i as one call; odd i in two calls that have to join into one line.
          av_log(&ctx, AV_LOG_INFO, "%d %d %s\n", t, i, filler.c_str());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> seen(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    char rest[512] = {};
    // rest holds up to 511 characters; the longest filler, 150 characters, fits.
    ASSERT_EQ(std::sscanf(line.c_str(), "tavrin: [h264] %d %d %511s", &t, &i, rest), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(std::string(rest), std::string(80 + t * 10, static_cast<char>('a' + t))) << line;
    // Within each thread, the line numbers have to appear in the order written.
    EXPECT_EQ(i, seen[t]++) << line;
  }
}

}  // namespace
}  // namespace vordic::host
