// What tavrin run does to the files around it: an output that is a file the
// run reads, or one that exists without -y, is refused before anything is
// written; a file is written under a name of its own and takes its name only
// once finished; SIGINT, SIGTERM and SIGHUP finish a playable file with the
// shell's status for the signal, and a third signal stops at once. The runs
// that are signalled read a Y4M pipe the test feeds, and show their progress
// on a terminal the test reads, so that the test knows frames went through.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vordic {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::Shell;

constexpr int kW = 64, kH = 48, kFrames = 12;
constexpr std::size_t kFrameBytes = kW * kH * 3 / 2;
const std::string kY4mHeader = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420\n";

std::string Frame(int index) {
  std::string f(kFrameBytes, '\0');
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<char>(i * 5 + index * 11 + (i >> 6));
  return "FRAME\n" + f;
}

std::string Y4m(int frames) {
  std::string data = kY4mHeader;
  for (int i = 0; i < frames; ++i) data += Frame(i);
  return data;
}

void WriteText(const std::string& path, const std::string& text) {
  test::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> b = test::ReadBytes(path);
  return {b.begin(), b.end()};
}

// The names in a folder.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The frames ffprobe decodes from a file; -1 when it cannot read it.
int PlayableFrames(const std::string& path) {
  const CommandResult r =
      Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
            path + "'");
  if (r.status != 0 || r.out.empty() || !std::isdigit(static_cast<unsigned char>(r.out[0]))) return -1;
  return std::atoi(r.out.c_str());
}

// tavrin run as a child of the test's own: its standard input a pipe the test
// feeds, its standard error a terminal the test reads (so that it shows its
// progress), in folder dir; with SIGHUP ignored, as nohup starts it, when
// ignoreHangUp.
class RunningTavrin {
 public:
  RunningTavrin(const std::string& dir, const std::vector<std::string>& args, bool ignoreHangUp = false) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    feed_ = in[1];
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) {
      close(in[0]);
      return;
    }
    fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
    // Held open here too, so that the terminal never reads as hung up, before
    // the child opens its side or after it has ended.
    const std::string side = ptsname(terminal_);
    side_ = open(side.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const std::string script = std::string(ignoreHangUp ? "trap '' HUP; " : "") + "cd \"$0\" && exec \"$@\"";
    std::vector<std::string> words = {"sh", "-c", script, dir, TAVRIN_BIN, "run"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, side_, 2);
    // The signals as a shell's foreground job has them, whatever the test runner's are.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    for (const int n : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, n);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (side_ < 0 || posix_spawn(&pid_, "/bin/sh", &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
  }

  ~RunningTavrin() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseFeed();
    for (const int fd : {terminal_, side_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  bool Feed(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(feed_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void CloseFeed() {
    if (feed_ >= 0) close(feed_);
    feed_ = -1;
  }

  // What it has said on standard error so far.
  const std::string& Said() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(terminal_, buffer, sizeof buffer)) > 0) said_.append(buffer, static_cast<std::size_t>(n));
    return said_;
  }

  // Waits until done is true, for at most guard seconds; false also when
  // the run ends first.
  bool WaitUntil(const std::function<bool()>& done, double guard = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(guard);
    while (std::chrono::steady_clock::now() < until) {
      Said();
      if (done()) return true;
      if (pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        Said();
        return done();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The most frames its progress line has shown.
  long FramesShown() {
    const std::string& s = Said();
    long most = 0;
    static const std::regex frame(R"(frame (\d+) )");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), frame); it != std::sregex_iterator(); ++it) {
      most = std::max(most, std::atol((*it)[1].str().c_str()));
    }
    return most;
  }

  // Its exit status once it has ended, waiting at most guard seconds (a
  // guard against a hang, not a measure): -1 when a signal killed it, -2
  // when it did not end.
  int Wait(double guard = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(guard);
    while (pid_ > 0) {
      Said();  // so that a full terminal never holds it up
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > until) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Said();
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  int feed_ = -1, terminal_ = -1, side_ = -1;
  std::string said_;
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(std::string(TAVRIN_BIN) + " register").status, 0);
    // Writing to a child that has ended must fail, not end the test.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &pipeAction_);
    work_ = dir_.Path("work");
    fs::create_directory(work_);
    WriteText(In(), Y4m(kFrames));
  }
  void TearDown() override {
    sigaction(SIGPIPE, &pipeAction_, nullptr);
    unsetenv("VORDIC_REGISTRY");
  }

  std::string In() const { return work_ + "/in.y4m"; }
  std::string At(const std::string& name) const { return work_ + "/" + name; }
  // tavrin run in the work folder.
  CommandResult Run(const std::string& args) const {
    return Shell("cd '" + work_ + "' && " + std::string(TAVRIN_BIN) + " run --no-store " + args);
  }
  // Files a run left that carry a name of the run's own.
  std::vector<std::string> Partials() const {
    std::vector<std::string> found;
    for (const std::string& name : Listing(work_)) {
      if (name.find(".tavrin-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  test::TempDir dir_;
  std::string work_;
  struct sigaction pipeAction_ {};
};

// However the output names the input (or a title the run reads), the run
// stops before writing a thing, -y or not, and says which two paths met.
TEST_F(Recording, AnOutputThatIsAFileTheRunReadsIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string& work)> make;
    std::string args;    // with the output
    std::string sameAs;  // the path the message names beside the output
  };
  test::WriteBytes(At("t.tga"), test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, 0xFF336699u)));
  const std::vector<Case> cases = {
      {"the same path", [](const std::string&) {}, "--input in.y4m --output in.y4m", "in.y4m"},
      {"a relative path to an absolute input", [](const std::string&) {},
       "--input " + In() + " --output ./sub/../in.y4m", In()},
      {"a symbolic link", [](const std::string& w) { fs::create_symlink("in.y4m", w + "/link.y4m"); },
       "--input in.y4m --output link.y4m", "in.y4m"},
      {"a link to a link", [](const std::string& w) { fs::create_symlink("link.y4m", w + "/link2.y4m"); },
       "--input link.y4m --output link2.y4m", "link.y4m"},
      {"a hard link", [](const std::string& w) { fs::create_hard_link(w + "/in.y4m", w + "/hard.y4m"); },
       "--input in.y4m --output hard.y4m", "in.y4m"},
      {"the input as a file: URL", [](const std::string&) {}, "--input file:in.y4m --output in.y4m", "file:in.y4m"},
      {"a title", [](const std::string&) {}, "--input in.y4m --title t.tga --output t.tga", "t.tga"},
  };
  fs::create_directory(At("sub"));
  const std::string input = ReadText(In());
  const std::vector<std::uint8_t> title = test::ReadBytes(At("t.tga"));
  for (const Case& c : cases) {
    c.make(work_);
    const std::set<std::string> before = Listing(work_);
    for (const std::string overwrite : {"", " -y"}) {
      SCOPED_TRACE(std::string(c.what) + overwrite);
      const CommandResult r = Run(c.args + overwrite);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("is the same file as the"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("'" + c.sameAs + "'"), std::string::npos) << r.out;
      const std::string output = c.args.substr(c.args.rfind(' ') + 1);
      EXPECT_NE(r.out.find("output '" + output + "'"), std::string::npos) << r.out;
      EXPECT_EQ(ReadText(In()), input);
      EXPECT_EQ(test::ReadBytes(At("t.tga")), title);
      EXPECT_EQ(Listing(work_), before);
    }
  }
}

// An output file that exists is kept unless -y says to replace it; -n says
// the default for scripts, and -y with -n is a command-line error. Both a
// file FFmpeg's muxer writes and Y4M, which is written directly.
TEST_F(Recording, AnExistingOutputIsReplacedOnlyWithOverwrite) {
  struct Case {
    std::string flags;
    int status;
    bool replaced;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"", 1, false, "exists; give -y/--overwrite to replace it"},
      {"-n", 1, false, "exists; give -y/--overwrite to replace it"},
      {"--no-overwrite", 1, false, "exists; give -y/--overwrite to replace it"},
      {"-y", 0, true, ""},
      {"--overwrite", 0, true, ""},
      {"-y -y", 0, true, ""},
      {"-y -n", 2, false, "-y/--overwrite and -n/--no-overwrite say opposite things"},
      {"--no-overwrite --overwrite", 2, false, "say opposite things"},
  };
  for (const std::string name : {"old.mp4", "old.y4m"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " " + c.flags);
      const std::string old = "what an earlier run left, kept unless replaced";
      WriteText(At(name), old);
      chmod(At(name).c_str(), 0640);
      const CommandResult r = Run("--input in.y4m --output " + name + " --quiet " + c.flags);
      EXPECT_EQ(r.status, c.status) << r.out;
      if (!c.says.empty()) {
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      }
      if (c.status == 1) {
        EXPECT_NE(r.out.find("'" + name + "'"), std::string::npos) << r.out;
      }
      if (c.replaced) {
        EXPECT_EQ(PlayableFrames(At(name)), kFrames);
        // The replacement keeps the permissions of the file it replaced.
        struct stat st {};
        ASSERT_EQ(stat(At(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
      } else {
        EXPECT_EQ(ReadText(At(name)), old);
      }
      EXPECT_EQ(Partials(), std::vector<std::string>());
    }
  }
}

// A link as the output: with -y the file it names is replaced and the link
// still leads to it; a dangling link gets its file. A named pipe is written
// as it is, without -y; a folder is refused.
TEST_F(Recording, LinksLeadToTheRecordingAndPipesAreWrittenAsTheyAre) {
  fs::create_directory(At("takes"));
  WriteText(At("takes/take1.mp4"), "an earlier take");
  fs::create_symlink("takes/take1.mp4", At("latest.mp4"));
  CommandResult r = Run("--input in.y4m --output latest.mp4 --quiet");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadText(At("takes/take1.mp4")), "an earlier take");
  r = Run("--input in.y4m --output latest.mp4 --quiet -y");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(At("latest.mp4")));
  EXPECT_EQ(PlayableFrames(At("takes/take1.mp4")), kFrames);

  fs::create_symlink("takes/take2.mp4", At("next.mp4"));
  r = Run("--input in.y4m --output next.mp4 --quiet");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(At("next.mp4")));
  EXPECT_EQ(PlayableFrames(At("takes/take2.mp4")), kFrames);
  EXPECT_EQ(Listing(At("takes")), (std::set<std::string>{"take1.mp4", "take2.mp4"}));

  // A named pipe exists too, and is written, not replaced.
  ASSERT_EQ(mkfifo(At("pipe.y4m").c_str(), 0600), 0);
  r = Shell("cd '" + work_ + "' && (cat pipe.y4m > piped.y4m & " + TAVRIN_BIN +
            " run --no-store --input in.y4m --output pipe.y4m --quiet; status=$?; wait; exit $status)");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(PlayableFrames(At("piped.y4m")), kFrames);
  EXPECT_EQ(fs::status(At("pipe.y4m")).type(), fs::file_type::fifo);
  r = Run("--input in.y4m --output takes --quiet -y");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("'takes': it is a folder"), std::string::npos) << r.out;
  EXPECT_EQ(Partials(), std::vector<std::string>());
}

// A run that cannot even start its encoder leaves nothing behind, and the
// file it would have replaced is still whole.
TEST_F(Recording, AnOutputThatCannotBeWrittenLeavesNothingBehind) {
  WriteText(At("keep.mp4"), "the only copy");
  const std::set<std::string> before = Listing(work_);
  struct Case {
    std::string args;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"--output new.mp4 --codec no-such-encoder", 2},
                                         {"--output keep.mp4 -y --codec no-such-encoder", 2},
                                         {"--output keep.mp4 -y --encoder-option no-such-option=1", 2},
                                         {"--output new.mp4 --codec pcm_s16le", 2}}) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Run("--input in.y4m --quiet " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(Listing(work_), before);
    EXPECT_EQ(ReadText(At("keep.mp4")), "the only copy");
  }
}

// While the run writes, the file has a name of its own beside the final one
// and the final name does not exist yet; each of the three signals then
// finishes a file that plays, holding at least the frames the progress
// showed, under the final name, with the shell's status for that signal.
TEST_F(Recording, EachStopSignalFinishesAPlayableFileWithItsStatus) {
  struct Case {
    int signal;
    const char* name;
    int status;
  };
  for (const Case& c : {Case{SIGHUP, "SIGHUP", 129}, Case{SIGTERM, "SIGTERM", 143}, Case{SIGINT, "SIGINT", 130}}) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("cut-") + c.name + ".mp4";
    RunningTavrin run(work_, {"--no-store", "--input", "-", "--output", out});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.Feed(kY4mHeader));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(run.Feed(Frame(i)));
    ASSERT_TRUE(run.WaitUntil([&] { return run.FramesShown() >= 1; })) << run.Said();
    const long shown = run.FramesShown();
    const std::vector<std::string> partials = Partials();
    ASSERT_EQ(partials.size(), 1u) << run.Said();
    EXPECT_EQ(partials[0].rfind("." + out + ".tavrin-", 0), 0u) << partials[0];
    EXPECT_FALSE(fs::exists(At(out)));

    ASSERT_EQ(kill(run.pid(), c.signal), 0);
    EXPECT_EQ(run.Wait(), c.status) << run.Said();
    EXPECT_NE(run.Said().find("interrupted, written to " + out), std::string::npos) << run.Said();
    EXPECT_GE(PlayableFrames(At(out)), shown) << run.Said();
    EXPECT_EQ(Partials(), std::vector<std::string>());
  }
}

// Without -y, a file that takes the output's name while the run writes (a
// second run given the same name, say) is not replaced at the end: both
// recordings are kept, the run's own under its own name, and it says where.
TEST_F(Recording, AFileThatTakesTheNameMeanwhileIsKept) {
  RunningTavrin run(work_, {"--no-store", "--input", "-", "--output", "race.mp4"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.Feed(kY4mHeader + Frame(0) + Frame(1) + Frame(2)));
  ASSERT_TRUE(run.WaitUntil([&] { return run.FramesShown() >= 1; })) << run.Said();
  WriteText(At("race.mp4"), "another recording");
  run.CloseFeed();
  EXPECT_EQ(run.Wait(), 1) << run.Said();
  EXPECT_EQ(ReadText(At("race.mp4")), "another recording");
  const std::vector<std::string> partials = Partials();
  ASSERT_EQ(partials.size(), 1u) << run.Said();
  EXPECT_NE(run.Said().find("appeared while the run wrote; the recording is kept in '" + At(partials[0]) + "'"),
            std::string::npos)
      << run.Said();
  EXPECT_EQ(PlayableFrames(At(partials[0])), 3);
}

// Under nohup a hang-up is no request to stop: the run goes on taking frames
// until something else stops it.
TEST_F(Recording, AHangUpIgnoredFromTheStartStaysIgnored) {
  RunningTavrin run(work_, {"--no-store", "--input", "-", "--output", "nohup.mp4"}, true);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.Feed(kY4mHeader + Frame(0) + Frame(1)));
  ASSERT_TRUE(run.WaitUntil([&] { return run.FramesShown() >= 1; })) << run.Said();
  ASSERT_EQ(kill(run.pid(), SIGHUP), 0);
  const long before = run.FramesShown();
  ASSERT_TRUE(run.Feed(Frame(2) + Frame(3) + Frame(4)));
  EXPECT_TRUE(run.WaitUntil([&] { return run.FramesShown() > before; })) << run.Said();
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.Wait(), 143) << run.Said();
  EXPECT_GT(PlayableFrames(At("nohup.mp4")), before) << run.Said();
}

// A second signal asks the same again; the run still finishes its file.
TEST_F(Recording, ASecondSignalIsTheSameRequest) {
  RunningTavrin run(work_, {"--no-store", "--input", "-", "--output", "twice.mp4"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.Feed(kY4mHeader + Frame(0) + Frame(1) + Frame(2)));
  ASSERT_TRUE(run.WaitUntil([&] { return run.FramesShown() >= 1; })) << run.Said();
  // Both come while it is stopped, so that both are there before it moves.
  ASSERT_EQ(kill(run.pid(), SIGSTOP), 0);
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  ASSERT_EQ(kill(run.pid(), SIGINT), 0);
  ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
  const int status = run.Wait();
  // The first to be delivered decides; the system picks which that is.
  EXPECT_TRUE(status == 130 || status == 143) << status << run.Said();
  EXPECT_NE(run.Said().find("a third signal stops at once"), std::string::npos) << run.Said();
  EXPECT_GE(PlayableFrames(At("twice.mp4")), 1) << run.Said();
  EXPECT_EQ(Partials(), std::vector<std::string>());
}

// A third signal ends the run at once, says the output is incomplete and
// does not put the unfinished file under the final name.
TEST_F(Recording, AThirdSignalStopsAtOnceWithTheOutputIncomplete) {
  RunningTavrin run(work_, {"--no-store", "--input", "-", "--output", "never.mp4"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.Feed(kY4mHeader + Frame(0) + Frame(1) + Frame(2)));
  ASSERT_TRUE(run.WaitUntil([&] { return run.FramesShown() >= 1; })) << run.Said();
  // All three are there before it moves again (signals of one kind would
  // merge into one while they wait, so three kinds).
  ASSERT_EQ(kill(run.pid(), SIGSTOP), 0);
  for (const int n : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(kill(run.pid(), n), 0);
  ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
  const int status = run.Wait();
  EXPECT_TRUE(status == 129 || status == 130 || status == 143) << status << run.Said();
  const std::string said = run.Said();
  EXPECT_NE(said.find("tavrin: third signal; stopping now, the output is incomplete"), std::string::npos) << said;
  EXPECT_EQ(said.find("written to"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(At("never.mp4")));
}

// A run with the console or the API stops on SIGTERM with its file finished
// however its clients behave: here each has sent half a request line and
// then nothing. The guard is generous; it catches a hang, not a slow machine.
TEST_F(Recording, ConsoleClientsNeverHoldUpTheEndOfARun) {
  for (const std::string server : {"--console", "--api"}) {
    SCOPED_TRACE(server);
    const std::string out = "served" + server + ".mp4";
    RunningTavrin run(work_, {"--no-store", "--input", "-", "--output", out, server, "0"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.Feed(kY4mHeader));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(run.Feed(Frame(i)));
    int port = 0;
    ASSERT_TRUE(run.WaitUntil([&] {
      const std::string& s = run.Said();
      std::smatch m;
      if (!std::regex_search(s, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) return false;
      port = std::atoi(m[1].str().c_str());
      return run.FramesShown() >= 1;
    })) << run.Said();
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(s, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      const std::string half = "GET /api/v1/sta";
      ASSERT_EQ(send(s, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
      clients.push_back(s);
    }
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.Wait(20), 143) << run.Said();
    for (const int s : clients) close(s);
    EXPECT_GE(PlayableFrames(At(out)), 1) << run.Said();
    EXPECT_EQ(Partials(), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace vordic
