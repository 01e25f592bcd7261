// A live show measured from outside: a sender stamps each 1280x720 30 fps
// frame with its number (a row of black and white blocks along the top) and
// sends it over SRT to `tavrin run`, which titles it (the titles change on
// cue every few seconds) and sends it as RTMP to an nginx of the bench's own;
// a receiver plays the RTMP stream, reads the number back from each frame and
// keeps the timestamps of what it got. Prints, as a table: tavrin's memory
// and open files, frames sent, received and lost, glass-to-glass latency and
// A/V drift. Then the same overlay done by ffmpeg alone and by tavrin, for the
// same time each, with the CPU each took. Run by hand; never a timed test.
//   live_show_bench [--minutes N] [--compare-seconds S] [--tavrin PATH]
//                   [--srt-latency-ms MS] [--rtmp-module PATH] [--show-by tavrin|ffmpeg]
// Every peer runs on loopback on free ports in a temporary folder, and is
// stopped at the end, also on Ctrl+C.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280, kHeight = 720, kRate = 30;
// The frame number's code: 32 blocks of 40x40 along the top, well away from
// the title in the bottom right corner.
constexpr int kBlock = 40, kBlocks = 32, kNumberBits = 20;
constexpr int kCodeRows = kBlock;
// Frames sent in the first seconds wait while the show opens its input and
// output; the steady figures leave them out (a third of a shorter run).
constexpr double kWarmupSeconds = 10;
double Warmup(double seconds) { return std::min(kWarmupSeconds, seconds / 3); }
// After the run's last frame, the frames still on their way get this long.
constexpr double kTailSeconds = 2;
constexpr int kTitleOffset = 40;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

const Clock::time_point g_epoch = Clock::now();
double Now() { return std::chrono::duration<double>(Clock::now() - g_epoch).count(); }

struct BenchError {
  std::string why;
};
[[noreturn]] void Fail(const std::string& why) { throw BenchError{why}; }

struct Interrupted {};
void CheckStop() {
  if (g_stop) throw Interrupted{};
}

// Sleeps in short steps so that Ctrl+C is seen at once.
void Sleep(double seconds) {
  const double until = Now() + seconds;
  while (!g_stop && Now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// --- Child processes -------------------------------------------------------

struct Child {
  std::string name;
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // the bench's ends of the pipes asked for
  bool reaped = false;
  int status = 0;
  rusage usage{};
  double started = 0;
};

// Every child started, so that every one is stopped at the end.
std::vector<std::shared_ptr<Child>> g_children;

struct Io {
  bool in = false, out = false, err = false;  // a pipe to or from the bench
  std::string errFile;                        // else standard error to this file, or /dev/null
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find(':', at), path.size());
    const std::string dir = path.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    const std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// Starts args[0] (a full path) in a process group of its own, so that Ctrl+C
// at the terminal reaches only the bench, which stops its peers in order; it
// dies with the bench if the bench is killed.
std::shared_ptr<Child> Spawn(const std::string& name, const std::vector<std::string>& args, const Io& io,
                             const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) {
      return entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
    });
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& e : extraEnv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if ((io.in && pipe2(inPipe, O_CLOEXEC) != 0) || (io.out && pipe2(outPipe, O_CLOEXEC) != 0) ||
      (io.err && pipe2(errPipe, O_CLOEXEC) != 0)) {
    Fail("cannot make a pipe for " + name + ": " + std::strerror(errno));
  }
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int errFd = devNull;
  if (!io.err && !io.errFile.empty()) {
    errFd = open(io.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0) Fail("cannot write " + io.errFile + ": " + std::strerror(errno));
  }
  if (devNull < 0) Fail("cannot open /dev/null");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) Fail("cannot start " + name + ": " + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);  // the bench ignores it; exec would keep that
    dup2(io.in ? inPipe[0] : devNull, 0);
    dup2(io.out ? outPipe[1] : devNull, 1);
    dup2(io.err ? errPipe[1] : errFd, 2);
    execve(argv[0], argv.data(), envp.data());
    const char* why = strerrordesc_np(errno);
    [[maybe_unused]] ssize_t ignored = write(2, "cannot run ", 11);
    ignored = write(2, argv[0], std::strlen(argv[0]));
    ignored = write(2, ": ", 2);
    ignored = write(2, why ? why : "?", why ? std::strlen(why) : 1);
    ignored = write(2, "\n", 1);
    _exit(127);
  }
  auto child = std::make_shared<Child>();
  child->name = name;
  child->pid = pid;
  child->started = Now();
  g_children.push_back(child);
  CloseFd(inPipe[0]);
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  if (errFd != devNull) close(errFd);
  close(devNull);
  child->in = inPipe[1];
  child->out = outPipe[0];
  child->err = errPipe[0];
  return child;
}

bool Alive(Child& c) {
  if (c.reaped) return false;
  const pid_t got = wait4(c.pid, &c.status, WNOHANG, &c.usage);
  if (got == c.pid) c.reaped = true;
  return !c.reaped;
}

// Waits up to `seconds` for the child to end by itself.
bool AwaitExit(Child& c, double seconds) {
  const double until = Now() + seconds;
  while (Alive(c)) {
    if (Now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Asks the child to stop with `sig` (ffmpeg and tavrin finish their output on
// SIGINT), then kills it if it has not stopped in time.
void Stop(Child& c, int sig, double seconds) {
  if (!Alive(c)) return;
  kill(c.pid, sig);
  if (AwaitExit(c, seconds)) return;
  kill(c.pid, SIGKILL);
  while (!c.reaped) {
    const pid_t got = wait4(c.pid, &c.status, 0, &c.usage);
    if (got == c.pid || (got < 0 && errno != EINTR)) c.reaped = true;
  }
}

// ffmpeg finishes its output on the first SIGINT only once its input moves;
// a second one breaks a read that waits, and it still finishes its output.
void StopFfmpeg(Child& c, double seconds) {
  if (!Alive(c)) return;
  kill(c.pid, SIGINT);
  if (AwaitExit(c, 0.5)) return;
  Stop(c, SIGINT, seconds);
}

void StopAll() {
  for (auto it = g_children.rbegin(); it != g_children.rend(); ++it) {
    Stop(**it, SIGINT, 5);
    CloseFd((*it)->in);
  }
}

std::string ExitText(const Child& c) {
  if (!c.reaped) return "still running";
  if (WIFEXITED(c.status)) return "exit status " + std::to_string(WEXITSTATUS(c.status));
  if (WIFSIGNALED(c.status)) return std::string("killed by ") + strsignal(WTERMSIG(c.status));
  return "ended";
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a short command to its end; its standard error goes to `log`.
void RunToEnd(const std::string& name, const std::vector<std::string>& args, const std::string& log,
              const std::vector<std::string>& env = {}) {
  auto c = Spawn(name, args, Io{false, false, false, log}, env);
  if (!AwaitExit(*c, 60)) {
    Stop(*c, SIGKILL, 1);
    Fail(name + " did not finish in a minute");
  }
  if (!WIFEXITED(c->status) || WEXITSTATUS(c->status) != 0) {
    std::string said;
    std::ifstream f(log);
    std::string line;
    for (int n = 0; n < 20 && std::getline(f, line); ++n) said += "\n  " + line.substr(0, 300);
    Fail(name + " failed (" + ExitText(*c) + ")" + said);
  }
}

// --- Reading files and pipes, bounded ---------------------------------------

bool ReadAll(int fd, std::uint8_t* to, std::size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, to, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* from, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, from, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Calls `line` for each line of a file, lines longer than `maxLine` cut.
void ForEachLine(const std::string& path, std::size_t maxLine, const std::function<void(const std::string&)>& line) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string current;
  char buf[65536];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        line(current);
        current.clear();
      } else if (current.size() < maxLine) {
        current += buf[i];
      }
    }
  }
  if (!current.empty()) line(current);
  close(fd);
}

// A child's standard error, kept in a log file, its last lines at hand, and
// tavrin's lines of interest picked out.
class ErrorWatch {
 public:
  explicit ErrorWatch(const std::string& logPath) : log_(std::fopen(logPath.c_str(), "w")) {}
  ~ErrorWatch() {
    if (log_) std::fclose(log_);
  }

  void Run(int fd) {
    std::string line;
    char buf[4096];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (ssize_t i = 0; i < got; ++i) {
        if (buf[i] == '\n' || buf[i] == '\r') {
          if (!line.empty()) Line(line);
          line.clear();
        } else if (line.size() < 2000) {
          line += buf[i];
        }
      }
    }
    if (!line.empty()) Line(line);
  }

  std::string Tail() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& l : tail_) all += "\n  " + l;
    return all;
  }
  long Behind() const {
    std::lock_guard lock(mutex_);
    return behind_;
  }
  std::string ApiBase() const {
    std::lock_guard lock(mutex_);
    return apiBase_;
  }
  std::string Token() const {
    std::lock_guard lock(mutex_);
    return token_;
  }

 private:
  void Line(const std::string& line) {
    if (log_) {
      std::fprintf(log_, "%.3f %s\n", Now(), line.c_str());
      std::fflush(log_);
    }
    std::lock_guard lock(mutex_);
    tail_.push_back(line);
    if (tail_.size() > 15) tail_.pop_front();
    if (line.rfind("tavrin: behind real time", 0) == 0) ++behind_;
    const std::string at = "tavrin: API at ", token = "tavrin: API token ";
    if (line.rfind(at, 0) == 0) apiBase_ = line.substr(at.size());
    if (line.rfind(token, 0) == 0) token_ = line.substr(token.size());
  }

  std::FILE* log_;
  mutable std::mutex mutex_;
  std::deque<std::string> tail_;
  long behind_ = 0;
  std::string apiBase_, token_;
};

// --- Ports -----------------------------------------------------------------

int FreePort(int type) {
  const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) Fail("cannot open a socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    Fail("cannot find a free port");
  }
  close(s);
  return ntohs(a.sin_port);
}

bool TcpAccepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Whether some process has bound this UDP port (an SRT listener).
bool UdpBound(int port) {
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  bool found = false;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    ForEachLine(table, 400, [&](const std::string& line) {
      // "  sl  local_address rem_address ...": the local address is the second field.
      std::size_t at = line.find(':');
      if (at == std::string::npos) return;
      at = line.find_first_not_of(' ', at + 1);
      const std::size_t end = line.find(' ', at);
      if (at == std::string::npos || end == std::string::npos) return;
      const std::string local = line.substr(at, end - at);
      if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) found = true;
    });
  }
  return found;
}

// --- The frames and their numbers -------------------------------------------

std::uint32_t Check(std::uint32_t n) { return ((n ^ 0xABCDEu) * 2654435761u) >> 20; }
std::uint32_t Code(std::uint32_t n) { return (n & ((1u << kNumberBits) - 1)) | (Check(n) << kNumberBits); }

// Reads the number from the code rows (kWidth x kCodeRows, gray); false when
// the code is not whole.
bool ReadNumber(const std::uint8_t* gray, std::uint32_t* number) {
  std::uint32_t code = 0;
  for (int b = 0; b < kBlocks; ++b) {
    unsigned sum = 0;
    for (int y = kBlock / 4; y < kBlock * 3 / 4; ++y) {
      for (int x = b * kBlock + kBlock / 4; x < b * kBlock + kBlock * 3 / 4; ++x) sum += gray[y * kWidth + x];
    }
    if (sum / ((kBlock / 2) * (kBlock / 2)) > 128) code |= 1u << b;
  }
  const std::uint32_t n = code & ((1u << kNumberBits) - 1);
  if (Code(n) != code) return false;
  *number = n;
  return true;
}

// Moving picture with some texture, so that the encoders have work like a
// camera's, with the number along the top.
class Stamper {
 public:
  Stamper() : y_(2 * kWidth * kHeight), u_(kWidth * kHeight / 2), v_(kWidth * kHeight / 2) {
    std::uint32_t seed = 12345;
    const auto noise = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int>(seed >> 28) - 8;
    };
    std::vector<std::uint8_t> tile(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double wave = std::sin(2 * M_PI * x / 320) * std::cos(2 * M_PI * y / 180);
        const int bars = ((x / 160) % 2) ? 20 : -20;
        tile[y * kWidth + x] =
            static_cast<std::uint8_t>(std::clamp(128 + static_cast<int>(60 * wave) + bars + noise(), 16, 235));
      }
    }
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(&y_[y * 2 * kWidth], &tile[y * kWidth], kWidth);
      std::memcpy(&y_[y * 2 * kWidth + kWidth], &tile[y * kWidth], kWidth);
    }
    const int cw = kWidth / 2, ch = kHeight / 2;
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < 2 * cw; ++x) {
        const int cx = x % cw;
        u_[y * 2 * cw + x] = static_cast<std::uint8_t>(128 + 40 * std::sin(2 * M_PI * cx / cw * 2));
        v_[y * 2 * cw + x] = static_cast<std::uint8_t>(128 + 40 * std::cos(2 * M_PI * (cx + y) / cw * 3));
      }
    }
  }

  // Frame n as I420 into `out` (kWidth * kHeight * 3 / 2 bytes).
  void Frame(std::uint32_t n, std::uint8_t* out) const {
    const int pan = static_cast<int>((n * 6) % kWidth);  // even, so chroma pans with luma
    const int cw = kWidth / 2, ch = kHeight / 2;
    for (int y = 0; y < kHeight; ++y) std::memcpy(out + y * kWidth, &y_[y * 2 * kWidth + pan], kWidth);
    std::uint8_t* u = out + kWidth * kHeight;
    std::uint8_t* v = u + cw * ch;
    for (int y = 0; y < ch; ++y) {
      std::memcpy(u + y * cw, &u_[y * 2 * cw + pan / 2], cw);
      std::memcpy(v + y * cw, &v_[y * 2 * cw + pan / 2], cw);
    }
    const std::uint32_t code = Code(n);
    for (int y = 0; y < kCodeRows; ++y) {
      for (int b = 0; b < kBlocks; ++b) {
        std::memset(out + y * kWidth + b * kBlock, ((code >> b) & 1) ? 235 : 16, kBlock);
      }
    }
    for (int y = 0; y < kCodeRows / 2; ++y) {
      std::memset(u + y * cw, 128, cw);
      std::memset(v + y * cw, 128, cw);
    }
  }

 private:
  std::vector<std::uint8_t> y_, u_, v_;  // twice as wide, to pan through
};

// --- Sender and receiver ----------------------------------------------------

struct SendLog {
  std::vector<double> sentAt;  // by frame number, when it was handed to ffmpeg
  std::size_t counted = 0;     // the run's frames; those after keep the feed moving while the run ends
  long late = 0;               // frames handed over more than a frame late
  std::string why;             // why sending stopped early
};

// Writes frames as Y4M to `fd` at 30 a second by the steady clock, for
// `seconds`, then says so in `reached` and goes on until `stop`: ffmpeg keeps
// the last frames it was given until more come, and the show's figures at the
// end are taken while its feed still flows.
void SendFrames(const Stamper& stamper, int fd, double seconds, const std::atomic<bool>& stop,
                std::atomic<bool>& reached, SendLog& log) {
  struct Reached {
    std::atomic<bool>& flag;
    ~Reached() { flag = true; }
  } atEnd{reached};
  const std::string header =
      "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F30:1 Ip A1:1 C420jpeg\n";
  if (!WriteAll(fd, reinterpret_cast<const std::uint8_t*>(header.data()), header.size())) {
    log.why = "the sender's ffmpeg stopped reading";
    return;
  }
  const std::string frameHeader = "FRAME\n";
  std::vector<std::uint8_t> frame(frameHeader.size() + kWidth * kHeight * 3 / 2);
  std::memcpy(frame.data(), frameHeader.data(), frameHeader.size());
  const long frames = std::lround(seconds * kRate);
  log.sentAt.reserve(static_cast<std::size_t>(frames));
  const auto start = Clock::now();
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kRate);
  for (long n = 0; n < frames + 30L * kRate && !stop && !g_stop; ++n) {
    if (n == frames) {
      log.counted = static_cast<std::size_t>(frames);
      reached = true;
    }
    stamper.Frame(static_cast<std::uint32_t>(n), frame.data() + frameHeader.size());
    const auto due = start + n * period;
    std::this_thread::sleep_until(due);
    if (Clock::now() - due > period) ++log.late;
    log.sentAt.push_back(Now());
    if (!WriteAll(fd, frame.data(), frame.size())) {
      log.sentAt.pop_back();
      if (n < frames) log.why = "the sender's ffmpeg stopped reading at frame " + std::to_string(n);
      break;
    }
  }
  if (log.counted == 0) log.counted = std::min(log.sentAt.size(), static_cast<std::size_t>(frames));
}

struct Arrival {
  std::uint32_t number;
  double at;
  long frame;  // which frame the receiver decoded, from 0
};

struct ReceiveLog {
  std::vector<Arrival> arrivals;  // frames whose number was read, in order
  long frames = 0;                // frames decoded
  long unreadable = 0;            // frames with no whole number
  std::atomic<long> count{0};     // frames decoded so far, for other threads
};

void ReceiveFrames(int fd, ReceiveLog& log) {
  std::vector<std::uint8_t> rows(kWidth * kCodeRows);
  while (ReadAll(fd, rows.data(), rows.size())) {
    const double at = Now();
    ++log.frames;
    log.count.store(log.frames);
    std::uint32_t n = 0;
    if (ReadNumber(rows.data(), &n)) {
      log.arrivals.push_back({n, at, log.frames - 1});
    } else {
      ++log.unreadable;
    }
  }
}

// --- Measures of a process ---------------------------------------------------

struct Sample {
  double at;
  long rssKb = -1, hwmKb = -1;
  double cpu = -1;  // user + system seconds so far
};

long StatusKb(pid_t pid, const char* key) {
  long kb = -1;
  const std::string prefix = std::string(key) + ":";
  ForEachLine("/proc/" + std::to_string(pid) + "/status", 200, [&](const std::string& line) {
    if (line.rfind(prefix, 0) == 0) kb = std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  });
  return kb;
}

double ProcCpu(pid_t pid) {
  double cpu = -1;
  ForEachLine("/proc/" + std::to_string(pid) + "/stat", 2000, [&](const std::string& line) {
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < line.size() && fields.size() < 13) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      fields.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (fields.size() < 13) return;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    cpu = (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / tick;
  });
  return cpu;
}

int OpenFds(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

Sample Measure(pid_t pid) { return {Now(), StatusKb(pid, "VmRSS"), StatusKb(pid, "VmHWM"), ProcCpu(pid)}; }

// --- The received stream's timestamps ---------------------------------------

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())) - 1));
  return v[q <= 0 ? 0 : i];
}

// Packets as ffmpeg's framecrc lists them, times in ms.
struct Packets {
  std::vector<double> videoStart, videoEnd;           // in order
  std::vector<std::pair<double, std::string>> audio;  // start and checksum, in order
  double audioEnd = NAN;
  long audioGaps = 0;  // audio packets that do not start where the one before ended
};

Packets ReadPackets(const std::string& path) {
  std::map<int, bool> audio;       // stream index: audio, else video
  std::map<int, double> timeBase;  // seconds per tick
  Packets p;
  ForEachLine(path, 500, [&](const std::string& line) {
    int index = 0;
    char kind[16] = {};
    long num = 0, den = 0;
    if (std::sscanf(line.c_str(), "#media_type %d: %15s", &index, kind) == 2) {
      audio[index] = std::string(kind) == "audio";
    } else if (std::sscanf(line.c_str(), "#tb %d: %ld/%ld", &index, &num, &den) == 3 && num > 0 && den > 0) {
      timeBase[index] = static_cast<double>(num) / static_cast<double>(den);
    } else if (!line.empty() && line[0] != '#') {
      long long dts = 0, pts = 0, duration = 0, size = 0;
      char crc[24] = {};
      if (std::sscanf(line.c_str(), "%d, %lld, %lld, %lld, %lld, %23[0-9a-fA-Fx]", &index, &dts, &pts, &duration, &size,
                      crc) != 6) {
        return;
      }
      if (!audio.count(index) || !timeBase.count(index) || p.videoStart.size() + p.audio.size() > (1u << 24)) return;
      const double start = static_cast<double>(pts) * timeBase[index] * 1000;
      const double end = static_cast<double>(pts + duration) * timeBase[index] * 1000;
      if (audio[index]) {
        if (!std::isnan(p.audioEnd) && std::fabs(start - p.audioEnd) > 2) ++p.audioGaps;
        p.audio.emplace_back(start, std::string(crc) + "/" + std::to_string(size));
        p.audioEnd = std::isnan(p.audioEnd) ? end : std::max(p.audioEnd, end);
      } else {
        p.videoStart.push_back(start);
        p.videoEnd.push_back(end);
      }
    }
  });
  return p;
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

// Audio against video, by content: each received video frame is matched to
// the packet the sender made of it by its number, each received audio packet
// to the sender's by its checksum (the audio is copied, and noise makes every
// packet differ). The offset of each is its received time minus its sent
// time; audio minus video is how far the audio leads. Taken over the first
// and the last two seconds of the frames that came through.
struct Drift {
  bool known = false;
  // The audio was encoded again, so not matched: its offset is taken as
  // constant (it is continuous when audioGaps is 0), and the drift is the
  // video's alone.
  bool videoOnly = false;
  long audioGaps = 0;
  std::string why;
  double startMs = 0, endMs = 0;
  long audioMatched = 0, audioPackets = 0;
  // The plain reading: first audio minus first video pts, last minus last.
  bool plain = false;
  double plainStartMs = 0, plainEndMs = 0;
};

Drift ReadDrift(const std::string& sentPath, const std::string& receivedPath, const ReceiveLog& received,
                std::size_t numbersSent) {
  Drift d;
  const Packets sent = ReadPackets(sentPath), got = ReadPackets(receivedPath);
  d.audioPackets = static_cast<long>(got.audio.size());
  d.audioGaps = got.audioGaps;
  if (!got.audio.empty() && !got.videoStart.empty()) {
    d.plain = true;
    d.plainStartMs = got.audio.front().first - got.videoStart.front();
    d.plainEndMs = got.audioEnd - *std::max_element(got.videoEnd.begin(), got.videoEnd.end());
  }
  // The receiver, stopped, may list a packet or two it did not decode.
  const auto decoded = static_cast<std::size_t>(received.frames);
  if (got.videoStart.size() < decoded || got.videoStart.size() > decoded + 5) {
    d.why = "the received video packets (" + std::to_string(got.videoStart.size()) + ") are not the frames decoded (" +
            std::to_string(decoded) + ")";
    return d;
  }
  // Video: received pts and offset by received pts, each number's first time.
  std::vector<std::pair<double, double>> video;  // received pts, offset
  std::vector<bool> seen(numbersSent, false);
  for (const Arrival& a : received.arrivals) {
    if (a.number >= numbersSent || a.number >= sent.videoStart.size() || seen[a.number]) continue;
    seen[a.number] = true;
    const double at = got.videoStart[static_cast<std::size_t>(a.frame)];
    video.emplace_back(at, at - sent.videoStart[a.number]);
  }
  std::map<std::string, std::vector<double>> sentAudio;
  for (const auto& [at, crc] : sent.audio) sentAudio[crc].push_back(at);
  std::vector<std::pair<double, double>> audio;  // received pts, offset
  for (const auto& [at, crc] : got.audio) {
    const auto it = sentAudio.find(crc);
    if (it == sentAudio.end() || it->second.size() != 1) continue;
    audio.emplace_back(at, at - it->second.front());
  }
  d.audioMatched = static_cast<long>(audio.size());
  if (audio.size() < 30 && !got.audio.empty()) {
    // A constant offset, at the received audio's own times.
    d.videoOnly = true;
    for (const auto& [at, crc] : got.audio) audio.emplace_back(at, 0.0);
  }
  if (video.size() < 30 || audio.size() < 30) {
    d.why = "too few frames (" + std::to_string(video.size()) + ") or audio packets (" + std::to_string(audio.size()) +
            " of " + std::to_string(got.audio.size()) + ") matched to the sent ones";
    return d;
  }
  const auto window = [](const std::vector<std::pair<double, double>>& v, double from, double to) {
    std::vector<double> in;
    for (const auto& [at, offset] : v) {
      if (at >= from && at <= to) in.push_back(offset);
    }
    return in;
  };
  // The video's ends, where both come through.
  double first = video.front().first, last = video.front().first;
  for (const auto& [at, offset] : video) {
    first = std::min(first, at);
    last = std::max(last, at);
  }
  first = std::max(first, audio.front().first);
  last = std::min(last, audio.back().first);
  const std::vector<double> vStart = window(video, first, first + 2000), aStart = window(audio, first, first + 2000),
                            vEnd = window(video, last - 2000, last), aEnd = window(audio, last - 2000, last);
  if (vStart.empty() || aStart.empty() || vEnd.empty() || aEnd.empty()) {
    d.why = "no time with both audio and video";
    return d;
  }
  d.known = true;
  d.startMs = Median(aStart) - Median(vStart);
  d.endMs = Median(aEnd) - Median(vEnd);
  return d;
}

// --- One run of a show -------------------------------------------------------

struct Setup {
  std::string tmp, tavrin, ffmpeg, registry;
  int rtmpPort = 0;
  int srtLatencyMs = 20;
  std::vector<std::string> titles;
  Stamper stamper;
};

struct Phase {
  std::string label;   // for files and messages
  bool tavrin = true;  // else ffmpeg alone
  double seconds = 60;
  bool cues = false;  // the titles changing on cue, else the first title throughout
};

struct Result {
  SendLog sent;
  ReceiveLog received;
  std::vector<Sample> samples;
  double startedAt = 0, sendStart = 0, sendEnd = 0;
  double warmup = kWarmupSeconds;
  int fdsStart = -1, fdsEnd = -1;
  long hwmEndKb = -1;
  double cpu = 0;         // user + system of the whole run, from its rusage
  double steadyCpu = -1;  // CPU seconds from the first frame received to the end of sending
  double steadyWall = 0;
  std::optional<json> status;  // tavrin's /api/v1/status at the end of sending
  std::string statusWhy;
  long behindLines = 0;
  Drift drift;
  std::string exit, receiverExit;
};

// Each frame number's send time and its arrivals, for a closer look.
void WriteLatencies(const std::string& path, const Result& r) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "number,sent_s,received_s,latency_ms\n");
  for (const Arrival& a : r.received.arrivals) {
    const bool known = a.number < r.sent.sentAt.size();
    const double sent = known ? r.sent.sentAt[a.number] - r.sendStart : NAN;
    std::fprintf(f, "%u,%.4f,%.4f,%.1f\n", a.number, sent, a.at - r.sendStart,
                 known ? (a.at - r.sent.sentAt[a.number]) * 1000 : NAN);
  }
  std::fclose(f);
}

std::optional<json> ApiStatus(const std::string& base, const std::string& token, std::string* why) {
  // base is "http://127.0.0.1:PORT/api/v1/"
  const std::string scheme = "http://";
  if (base.rfind(scheme, 0) != 0) {
    *why = "no API address on tavrin's standard error";
    return std::nullopt;
  }
  const std::size_t slash = base.find('/', scheme.size());
  const std::string hostPort = base.substr(scheme.size(), slash - scheme.size());
  const std::string path = slash == std::string::npos ? "/api/v1/" : base.substr(slash);
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) {
    *why = "no port in " + base;
    return std::nullopt;
  }
  httplib::Client client(hostPort.substr(0, colon), std::atoi(hostPort.c_str() + colon + 1));
  client.set_connection_timeout(3);
  client.set_read_timeout(3);
  const auto got = client.Get(path + "status", {{"Authorization", "Bearer " + token}});
  if (!got || got->status != 200 || got->body.size() > (1u << 20)) {
    *why = got ? "status answered " + std::to_string(got->status) : "status did not answer";
    return std::nullopt;
  }
  json j = json::parse(got->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *why = "status is not a JSON object";
    return std::nullopt;
  }
  return j;
}

std::vector<std::string> ShowCommand(const Setup& s, const Phase& p, const std::string& srtIn,
                                     const std::string& rtmpOut) {
  std::vector<std::string> a;
  if (p.tavrin) {
    a = {s.tavrin,
         "run",
         "--input",
         srtIn,
         "--output",
         rtmpOut,
         "--api",
         "127.0.0.1:0",
         "--no-store",
         "--corner",
         "1014",
         "--offset",
         std::to_string(kTitleOffset) + "," + std::to_string(kTitleOffset)};
    if (p.cues) {
      for (const std::string& t : s.titles) a.insert(a.end(), {"--title", t});
      // Every 5 seconds: the titles in turn, with a fade out among them.
      const long every = 5L * kRate, frames = std::lround(p.seconds * kRate) + 10 * kRate;
      const int steps = static_cast<int>(s.titles.size()) + 1;
      for (long f = 0, k = 0; f < frames; f += every, ++k) {
        const long step = k % steps;
        a.insert(a.end(), {"--cue", step == steps - 1 ? std::to_string(f) + ":fadeout:0.5"
                                                      : std::to_string(f) + ":apply:" + std::to_string(step)});
      }
    } else {
      a.insert(a.end(), {"--title", s.titles[0]});
    }
  } else {
    // What tavrin's live defaults are for 720p30: x264 veryfast, zerolatency,
    // 3000k with maxrate 3000k and bufsize 6000k, a keyframe every 60 frames;
    // the audio encoded again, as tavrin does with a live input's sound.
    const std::string place = "x=W-w-" + std::to_string(kTitleOffset) + ":y=H-h-" + std::to_string(kTitleOffset);
    a = {s.ffmpeg,
         "-hide_banner",
         "-nostdin",
         "-nostats",
         "-loglevel",
         "warning",
         "-i",
         srtIn,
         "-i",
         s.titles[0],
         "-filter_complex",
         "[0:v][1:v]overlay=" + place + ":format=yuv420[v]",
         "-map",
         "[v]",
         "-map",
         "0:a?",
         "-c:v",
         "libx264",
         "-preset",
         "veryfast",
         "-tune",
         "zerolatency",
         "-b:v",
         "3000k",
         "-maxrate",
         "3000k",
         "-bufsize",
         "6000k",
         "-g",
         "60",
         "-c:a",
         "aac",
         "-b:a",
         "128k",
         "-f",
         "flv",
         rtmpOut};
  }
  return a;
}

// A build may be writing the binary: waits until it can be run and has not
// changed for a few seconds.
void AwaitSettled(const std::string& path) {
  const double until = Now() + 300;
  bool told = false;
  for (;;) {
    CheckStop();
    struct stat st {};
    const bool ok =
        stat(path.c_str(), &st) == 0 && access(path.c_str(), X_OK) == 0 && std::time(nullptr) - st.st_mtime >= 3;
    if (ok) return;
    if (Now() > until) Fail(path + " cannot be run (or keeps changing)");
    if (!told) std::fprintf(stderr, "live_show_bench: waiting for %s to be built\n", path.c_str());
    told = true;
    Sleep(1);
  }
}

std::unique_ptr<Result> RunShow(Setup& s, const Phase& p) {
  auto result = std::make_unique<Result>();
  Result& r = *result;
  r.warmup = Warmup(p.seconds);
  const int srtPort = FreePort(SOCK_DGRAM);
  const std::string latency = "latency=" + std::to_string(s.srtLatencyMs * 1000);
  const std::string srt = "srt://127.0.0.1:" + std::to_string(srtPort);
  const std::string rtmp = "rtmp://127.0.0.1:" + std::to_string(s.rtmpPort) + "/live/" + p.label;
  const std::string dir = s.tmp + "/" + p.label;
  fs::create_directories(dir);

  if (p.tavrin) AwaitSettled(s.tavrin);
  auto show = Spawn(p.label, ShowCommand(s, p, srt + "?mode=listener&" + latency, rtmp), Io{false, false, true, ""},
                    {"VORDIC_REGISTRY=" + s.registry});
  r.startedAt = show->started;
  ErrorWatch watch(dir + "/stderr.log");
  std::thread watchThread([&] { watch.Run(show->err); });
  struct JoinAtEnd {
    std::function<void()> f;
    ~JoinAtEnd() { f(); }
  };
  std::thread sendThread, receiveThread;
  std::atomic<bool> stopSending{false}, sendDone{false};
  std::shared_ptr<Child> sender, receiver;
  // However the run ends, its peers are stopped and its threads joined.
  JoinAtEnd cleanup{[&] {
    stopSending = true;
    if (sender) {
      StopFfmpeg(*sender, 5);
      CloseFd(sender->in);
    }
    if (sendThread.joinable()) sendThread.join();
    if (p.tavrin) {
      Stop(*show, SIGINT, 15);
    } else {
      StopFfmpeg(*show, 15);
    }
    if (receiver) StopFfmpeg(*receiver, 5);
    if (receiveThread.joinable()) receiveThread.join();
    if (receiver) CloseFd(receiver->out);
    watchThread.join();
    CloseFd(show->err);
  }};

  // The show listens for SRT before the sender calls.
  const double waitUntil = Now() + 20;
  while (!UdpBound(srtPort)) {
    CheckStop();
    if (!Alive(*show)) Fail(p.label + " ended before it listened for SRT (" + ExitText(*show) + "):" + watch.Tail());
    if (Now() > waitUntil)
      Fail(p.label + " did not listen on UDP port " + std::to_string(srtPort) + ":" + watch.Tail());
    Sleep(0.05);
  }

  // The receiver waits at nginx for the show to publish.
  receiver = Spawn("receiver",
                   {s.ffmpeg,
                    "-hide_banner",
                    "-nostdin",
                    "-nostats",
                    "-loglevel",
                    "warning",
                    "-fflags",
                    "nobuffer",
                    "-flags",
                    "low_delay",
                    "-i",
                    rtmp,
                    "-copyts",
                    "-map",
                    "0:v:0",
                    "-vf",
                    "crop=" + std::to_string(kWidth) + ":" + std::to_string(kCodeRows) + ":0:0,format=gray",
                    "-fps_mode",
                    "passthrough",
                    "-f",
                    "rawvideo",
                    "-flush_packets",
                    "1",
                    "pipe:1",
                    "-map",
                    "0:v:0",
                    "-map",
                    "0:a:0?",
                    "-c",
                    "copy",
                    "-flush_packets",
                    "1",
                    "-f",
                    "framecrc",
                    dir + "/received.crc"},
                   Io{false, true, false, dir + "/receiver.log"});
  receiveThread = std::thread([&] { ReceiveFrames(receiver->out, r.received); });

  sender = Spawn("sender",
                 {s.ffmpeg,
                  "-hide_banner",
                  "-nostdin",
                  "-nostats",
                  "-loglevel",
                  "warning",
                  "-f",
                  "yuv4mpegpipe",
                  "-i",
                  "pipe:0",
                  "-f",
                  "lavfi",
                  "-i",
                  "anoisesrc=sample_rate=48000:amplitude=0.2:color=pink:seed=7",
                  "-map",
                  "0:v",
                  "-map",
                  "1:a",
                  "-shortest",
                  "-c:v",
                  "libx264",
                  "-preset",
                  "veryfast",
                  "-tune",
                  "zerolatency",
                  "-b:v",
                  "3000k",
                  "-maxrate",
                  "3000k",
                  "-bufsize",
                  "6000k",
                  "-g",
                  "60",
                  "-pix_fmt",
                  "yuv420p",
                  "-c:a",
                  "aac",
                  "-b:a",
                  "128k",
                  "-f",
                  "tee",
                  "[f=mpegts]" + srt + "?mode=caller&" + latency + "&pkt_size=1316|[f=framecrc]" + dir + "/sent.crc"},
                 Io{true, false, false, dir + "/sender.log"});
  fcntl(sender->in, F_SETPIPE_SZ, 1 << 20);  // fewer stalls while ffmpeg takes a frame
  r.sendStart = Now();
  sendThread = std::thread([&] { SendFrames(s.stamper, sender->in, p.seconds, stopSending, sendDone, r.sent); });

  // Once a second: memory, files and CPU of the show.
  double nextSample = Now();
  // The steady CPU leaves out the start, where a show may work through a
  // backlog faster than real time.
  Sample steadyFrom{};
  steadyFrom.cpu = -1;
  bool steadyTaken = false;
  while (!sendDone) {
    CheckStop();
    if (!Alive(*show)) {
      stopSending = true;
      Fail(p.label + " ended during the show (" + ExitText(*show) + "):" + watch.Tail());
    }
    if (Now() >= nextSample) {
      r.samples.push_back(Measure(show->pid));
      nextSample += 1;
    }
    if (r.fdsStart < 0 && r.received.count.load() > 0) {
      r.fdsStart = OpenFds(show->pid);
    }
    if (!steadyTaken && Now() >= r.sendStart + r.warmup) {
      steadyFrom = Measure(show->pid);
      steadyTaken = true;
    }
    Sleep(0.05);
  }
  r.sendEnd = Now();
  if (!r.sent.why.empty()) {
    Fail(p.label + ": " + r.sent.why + " (" + (Alive(*sender) ? "running" : ExitText(*sender)) +
         "); see the sender's log:" + [&] {
           std::string t;
           ForEachLine(dir + "/sender.log", 300, [&](const std::string& l) { t += "\n  " + l; });
           return t;
         }());
  }

  // Figures at the end of sending, before the feed ends.
  const Sample end = Measure(show->pid);
  r.fdsEnd = OpenFds(show->pid);
  r.hwmEndKb = end.hwmKb;
  if (steadyFrom.cpu >= 0 && end.cpu >= 0) {
    r.steadyCpu = end.cpu - steadyFrom.cpu;
    r.steadyWall = end.at - steadyFrom.at;
  }
  if (p.tavrin) r.status = ApiStatus(watch.ApiBase(), watch.Token(), &r.statusWhy);

  // The frames on their way get through, pushed on by more, before the feed ends.
  Sleep(kTailSeconds);
  CheckStop();
  stopSending = true;
  sendThread.join();
  CloseFd(sender->in);
  if (!AwaitExit(*sender, 3)) StopFfmpeg(*sender, 5);
  if (p.tavrin) {
    Stop(*show, SIGINT, 15);
  } else {
    StopFfmpeg(*show, 15);
  }
  r.cpu = CpuSeconds(show->usage);
  r.exit = ExitText(*show);
  Sleep(0.5);
  StopFfmpeg(*receiver, 5);
  r.receiverExit = ExitText(*receiver);
  receiveThread.join();
  WriteLatencies(dir + "/frames.csv", r);
  r.behindLines = watch.Behind();
  r.drift = ReadDrift(dir + "/sent.crc", dir + "/received.crc", r.received, r.sent.sentAt.size());
  return result;
}

// --- Figures ------------------------------------------------------------------

struct Counts {
  long sent = 0, decoded = 0, unreadable = 0, distinct = 0, repeats = 0, missingBetween = 0, missingBefore = 0,
       missingAfter = 0, outOfOrder = 0;
  std::vector<double> latencyAll, latencySteady;  // ms
  double videoSeconds = 0;
};

Counts Count(const Result& r) {
  Counts c;
  c.sent = static_cast<long>(r.sent.counted);
  c.decoded = r.received.frames;
  c.unreadable = r.received.unreadable;
  c.videoSeconds = static_cast<double>(c.decoded) / kRate;
  std::vector<double> firstSeen(r.sent.counted, -1);
  // Repeats count while new frames still come, not the last frame held
  // after the sender stopped.
  double lastNew = -1;
  {
    long top = -1;
    for (const Arrival& a : r.received.arrivals) {
      if (a.number < r.sent.sentAt.size() && static_cast<long>(a.number) > top) {
        top = a.number;
        lastNew = a.at;
      }
    }
  }
  long previous = -1, first = -1, last = -1;
  for (const Arrival& a : r.received.arrivals) {
    if (a.number >= r.sent.sentAt.size()) {
      ++c.unreadable;  // a number never sent
      continue;
    }
    if (a.number >= firstSeen.size()) continue;  // sent while the run ended
    const long n = a.number;
    if (n == previous) {
      if (a.at <= lastNew) ++c.repeats;
    } else if (n < previous) {
      ++c.outOfOrder;
    }
    previous = n;
    if (firstSeen[n] >= 0) continue;
    firstSeen[n] = a.at;
    if (first < 0) first = n;
    last = std::max(last, n);
    const double ms = (a.at - r.sent.sentAt[n]) * 1000;
    c.latencyAll.push_back(ms);
    if (r.sent.sentAt[n] - r.sendStart >= r.warmup) c.latencySteady.push_back(ms);
  }
  for (double seen : firstSeen) c.distinct += seen >= 0;
  if (first >= 0) {
    c.missingBefore = first;
    c.missingAfter = c.sent - 1 - last;
    c.missingBetween = (last - first + 1) - c.distinct;
  } else {
    c.missingBefore = c.sent;
  }
  return c;
}

std::string Mib(long kb) {
  if (kb < 0) return "?";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(kb) / 1024);
  return b;
}

std::string Ms3(const std::vector<double>& v) {
  if (v.empty()) return "no frames";
  char b[96];
  std::snprintf(b, sizeof b, "%.0f / %.0f / %.0f", Percentile(v, 0.5), Percentile(v, 0.95), Percentile(v, 1));
  return b;
}

void Row(const char* name, const std::string& value) { std::printf("  %-40s %s\n", name, value.c_str()); }

std::string Fmt(const char* f, double a) {
  char b[64];
  std::snprintf(b, sizeof b, f, a);
  return b;
}

long PeakRss(const Result& r, double from, double to) {
  long peak = -1;
  for (const Sample& s : r.samples) {
    if (s.at >= from && s.at <= to) peak = std::max(peak, s.rssKb);
  }
  return peak;
}

std::string JsonNumber(const std::optional<json>& status, const char* object, const char* key) {
  if (!status || !status->contains(object) || !(*status)[object].is_object()) return "?";
  const json& o = (*status)[object];
  if (!o.contains(key) || !o[key].is_number()) return "?";
  return std::to_string(o[key].get<long>());
}

void PrintShow(const Result& r, const Phase& p, const Setup& s) {
  const Counts c = Count(r);
  std::printf("\nLive show: %s, SRT in (latency %d ms) -> RTMP out, %dx%d %d fps, %s\n",
              p.tavrin ? "tavrin run" : "ffmpeg alone (in tavrin's place)", s.srtLatencyMs, kWidth, kHeight, kRate,
              p.cues ? "titles on cue every 5 s" : "one title throughout");
  const char* who = p.tavrin ? "tavrin" : "ffmpeg";
  const auto name = [&](const char* what) { return std::string(who) + " " + what; };
  Row("duration (sending)", Fmt("%.1f s", r.sendEnd - r.sendStart));
  Row(name("peak RSS, first minute").c_str(), Mib(PeakRss(r, r.startedAt, r.startedAt + 60)));
  Row(name("peak RSS, last minute").c_str(), Mib(PeakRss(r, r.sendEnd - 60, r.sendEnd + 1)));
  Row(name("VmHWM at the end of sending").c_str(), Mib(r.hwmEndKb));
  Row(name("open fds, start / end").c_str(), std::to_string(r.fdsStart) + " / " + std::to_string(r.fdsEnd));
  Row("frames sent",
      std::to_string(c.sent) + (r.sent.late ? " (" + std::to_string(r.sent.late) + " handed over late)" : ""));
  Row("frames received (decoded)", std::to_string(c.decoded));
  Row("  distinct numbers", std::to_string(c.distinct));
  Row("  repeats of the previous frame", std::to_string(c.repeats));
  Row("  missing between first and last", std::to_string(c.missingBetween));
  Row("  missing before first / after last", std::to_string(c.missingBefore) + " / " + std::to_string(c.missingAfter));
  Row("  unreadable / out of order", std::to_string(c.unreadable) + " / " + std::to_string(c.outOfOrder));
  if (r.status) {
    Row("tavrin API: skipped / dropped / held", JsonNumber(r.status, "pace", "skipped_frames") + " / " +
                                                    JsonNumber(r.status, "input", "dropped_frames") + " / " +
                                                    JsonNumber(r.status, "input", "held_frames"));
    Row("tavrin API: late frames, reconnects",
        JsonNumber(r.status, "pace", "late_frames") + ", " + JsonNumber(r.status, "input", "reconnects"));
  } else if (p.tavrin) {
    Row("tavrin API status", "not read: " + r.statusWhy);
  }
  if (p.tavrin) Row("tavrin 'behind real time' lines", std::to_string(r.behindLines));
  Row("glass-to-glass ms, median/p95/max", Ms3(c.latencySteady) + Fmt(" (frames sent from %.0f s on)", r.warmup));
  Row("  all frames", Ms3(c.latencyAll));
  if (r.drift.known && r.drift.videoOnly) {
    Row("A/V drift over the show", Fmt("%+.0f ms", r.drift.endMs - r.drift.startMs) +
                                       " (the video's timeline against the frames sent; the audio was encoded again,");
    Row("", "so not matched, and is taken as continuous: " + std::to_string(r.drift.audioGaps) + " gaps in its pts)");
  } else if (r.drift.known) {
    Row("A/V, audio ahead of video, start / end",
        Fmt("%+.0f ms", r.drift.startMs) + " / " + Fmt("%+.0f ms", r.drift.endMs) +
            Fmt(" (%.0f%% of the audio packets matched)", 100.0 * static_cast<double>(r.drift.audioMatched) /
                                                              static_cast<double>(std::max(1L, r.drift.audioPackets))));
    Row("A/V drift over the show", Fmt("%+.0f ms", r.drift.endMs - r.drift.startMs));
  } else {
    Row("A/V drift", "not known: " + r.drift.why);
  }
  if (r.drift.plain) {
    Row("  first/last packets' pts, A - V",
        Fmt("start %+.0f ms", r.drift.plainStartMs) + Fmt(", end %+.0f ms", r.drift.plainEndMs) +
            Fmt(" (difference %+.0f ms)", r.drift.plainEndMs - r.drift.plainStartMs));
  }
  Row(name("ended with").c_str(), r.exit);
  Row("receiver ended with", r.receiverExit);
}

void PrintCompare(const Result& ff, const Result& tv, double seconds) {
  std::printf("\nCPU against FFmpeg: %.0f s each, the same sender, the first title at the same place\n", seconds);
  std::printf(
      "  (CPU s: user + system of the whole run; steady: CPU s per minute from %.0f s on to the end of\n"
      "   sending; glass-to-glass of frames sent from %.0f s on)\n",
      Warmup(seconds), Warmup(seconds));
  std::printf("  %-8s %8s %9s %14s %16s %20s %10s\n", "", "CPU s", "video s", "CPU s/video min", "steady CPU s/min",
              "g2g ms med/p95/max", "missing");
  double perMinute[2] = {NAN, NAN};
  int i = 0;
  for (const auto& [name, r] : {std::pair<const char*, const Result*>{"ffmpeg", &ff}, {"tavrin", &tv}}) {
    const Counts c = Count(*r);
    perMinute[i] = c.videoSeconds > 0 ? r->cpu / (c.videoSeconds / 60) : NAN;
    const double steady = r->steadyWall > 0 ? r->steadyCpu / (r->steadyWall / 60) : NAN;
    std::printf("  %-8s %8.2f %9.1f %14.2f %16.2f %20s %10ld\n", name, r->cpu, c.videoSeconds, perMinute[i], steady,
                Ms3(c.latencySteady).c_str(), c.missingBetween);
    ++i;
  }
  const double steadyF = ff.steadyWall > 0 ? ff.steadyCpu / ff.steadyWall : NAN;
  const double steadyT = tv.steadyWall > 0 ? tv.steadyCpu / tv.steadyWall : NAN;
  std::printf("  ratio tavrin / ffmpeg: %.2f per video minute, %.2f steady\n", perMinute[1] / perMinute[0],
              steadyT / steadyF);
}

// --- Peers and flags ---------------------------------------------------------

std::shared_ptr<Child> StartNginx(const Setup& s, const std::string& module, const std::string& nginx) {
  const std::string dir = s.tmp + "/nginx";
  fs::create_directories(dir + "/logs");
  const std::string conf = dir + "/nginx.conf";
  {
    std::ofstream f(conf);
    f << "load_module " << module << ";\n"
      << "daemon off;\nmaster_process off;\n"
      << "pid " << dir << "/nginx.pid;\n"
      << "error_log " << dir << "/error.log info;\n"
      << "events { worker_connections 256; }\n"
      << "rtmp { server { listen 127.0.0.1:" << s.rtmpPort
      << "; application live { live on; record off; wait_key on; wait_video on; } } }\n";
    if (!f) Fail("cannot write " + conf);
  }
  auto c = Spawn("nginx", {nginx, "-p", dir + "/", "-e", dir + "/error.log", "-c", conf},
                 Io{false, false, false, dir + "/stderr.log"});
  const double until = Now() + 10;
  while (!TcpAccepts(s.rtmpPort)) {
    CheckStop();
    if (!Alive(*c) || Now() > until) {
      std::string said;
      ForEachLine(dir + "/error.log", 300, [&](const std::string& l) { said += "\n  " + l; });
      Fail("nginx with the RTMP module did not start on port " + std::to_string(s.rtmpPort) + " (" + ExitText(*c) +
           "):" + said);
    }
    Sleep(0.05);
  }
  return c;
}

double NumberFlag(const std::string& flag, const char* text, double low, double high) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high)) {
    Fail(flag + " takes a number from " + Fmt("%g", low) + " to " + Fmt("%g", high) + ", not '" + text + "'");
  }
  return v;
}

void Usage() {
  std::fprintf(stderr,
               "usage: live_show_bench [--minutes N] [--compare-seconds S] [--tavrin PATH] [--srt-latency-ms MS]\n"
               "                       [--rtmp-module PATH] [--show-by tavrin|ffmpeg]\n"
               "  --minutes N          the show's length (default 10)\n"
               "  --compare-seconds S  ffmpeg alone and tavrin, S seconds each, for CPU (default 60; 0: none)\n"
               "  --tavrin PATH        the tavrin binary (default the build's bin/tavrin)\n"
               "  --srt-latency-ms MS  SRT latency on both ends (default 20)\n"
               "  --rtmp-module PATH   nginx's RTMP module (default found where Debian puts it)\n"
               "  --show-by ffmpeg     run the show with ffmpeg in tavrin's place (to check the bench itself)\n");
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string tmp;
  int rc = 0;
  try {
    double minutes = 10, compareSeconds = 60;
    int latencyMs = 20;
#ifdef VT_TAVRIN
    std::string tavrin = VT_TAVRIN;
#else
    std::string tavrin = "bin/tavrin";
#endif
    std::string module;
    bool showByTavrin = true;
    for (int i = 1; i < argc; ++i) {
      const std::string flag = argv[i];
      if (flag == "--help" || flag == "-h") {
        Usage();
        return 0;
      }
      if (i + 1 >= argc) {
        Usage();
        Fail("unknown flag or no value: " + flag);
      }
      const char* value = argv[++i];
      if (flag == "--minutes") {
        minutes = NumberFlag(flag, value, 0.2, 24 * 60);
      } else if (flag == "--compare-seconds") {
        compareSeconds = NumberFlag(flag, value, 0, 24 * 3600);
      } else if (flag == "--tavrin") {
        tavrin = value;
      } else if (flag == "--srt-latency-ms") {
        latencyMs = static_cast<int>(NumberFlag(flag, value, 0, 10000));
      } else if (flag == "--rtmp-module") {
        module = value;
      } else if (flag == "--show-by") {
        if (std::string(value) != "tavrin" && std::string(value) != "ffmpeg") Fail("--show-by takes tavrin or ffmpeg");
        showByTavrin = std::string(value) == "tavrin";
      } else {
        Usage();
        Fail("unknown flag: " + flag);
      }
    }
    if (compareSeconds > 0 && compareSeconds < 10) Fail("--compare-seconds takes 0 or at least 10");

    auto setup = std::make_unique<Setup>();
    Setup& s = *setup;
    s.srtLatencyMs = latencyMs;
    s.tavrin = fs::absolute(tavrin).string();
    if (access(s.tavrin.c_str(), X_OK) != 0) Fail("no tavrin at " + s.tavrin + " (give --tavrin PATH)");
    s.ffmpeg = FindProgram("ffmpeg");
    if (s.ffmpeg.empty()) Fail("no ffmpeg on the PATH (scripts/install-deps.sh installs it)");
    const std::string nginx = FindProgram("nginx");
    if (nginx.empty()) Fail("no nginx (scripts/install-deps.sh installs nginx and libnginx-mod-rtmp)");
    if (module.empty()) {
      for (const char* m : {"/usr/lib/nginx/modules/ngx_rtmp_module.so", "/usr/lib64/nginx/modules/ngx_rtmp_module.so",
                            "/usr/share/nginx/modules/ngx_rtmp_module.so"}) {
        if (access(m, R_OK) == 0) {
          module = m;
          break;
        }
      }
      if (module.empty()) Fail("no nginx RTMP module (scripts/install-deps.sh installs libnginx-mod-rtmp)");
    }

    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/live_show_bench.XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    tmp = pattern;
    s.tmp = tmp;
    s.registry = tmp + "/registry.db";

    RunToEnd("tavrin register", {s.tavrin, "register"}, tmp + "/register.log", {"VORDIC_REGISTRY=" + s.registry});
    const char* colours[] = {"0xC03020@0.85", "0x2040C0@0.85", "0x20A040@0.85"};
    for (int i = 0; i < 3; ++i) {
      const std::string title = tmp + "/title" + std::to_string(i) + ".png";
      RunToEnd("ffmpeg (title)",
               {s.ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                std::string("color=c=") + colours[i] + ":s=480x120,format=rgba", "-frames:v", "1", "-y", title},
               tmp + "/title.log");
      s.titles.push_back(title);
    }

    s.rtmpPort = FreePort(SOCK_STREAM);
    auto nginxChild = StartNginx(s, module, nginx);
    std::fprintf(stderr, "live_show_bench: nginx on 127.0.0.1:%d, work in %s; the show runs %.1f min\n", s.rtmpPort,
                 tmp.c_str(), minutes);

    const Phase show{"show", showByTavrin, minutes * 60, showByTavrin};
    const std::unique_ptr<Result> shown = RunShow(s, show);
    PrintShow(*shown, show, s);
    std::fflush(stdout);
    std::unique_ptr<Result> ffmpegAlone, tavrinAlone;
    if (compareSeconds > 0) {
      std::fprintf(stderr, "live_show_bench: ffmpeg alone, then tavrin, %.0f s each\n", compareSeconds);
      ffmpegAlone = RunShow(s, Phase{"ffmpeg", false, compareSeconds, false});
      tavrinAlone = RunShow(s, Phase{"tavrin", true, compareSeconds, false});
    }
    if (compareSeconds > 0) PrintCompare(*ffmpegAlone, *tavrinAlone, compareSeconds);
    std::fflush(stdout);
  } catch (const BenchError& e) {
    std::fprintf(stderr, "live_show_bench: %s\n", e.why.c_str());
    rc = 1;
  } catch (const Interrupted&) {
    std::fprintf(stderr, "live_show_bench: interrupted\n");
    rc = 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live_show_bench: %s\n", e.what());
    rc = 1;
  }
  StopAll();
  if (!tmp.empty()) {
    if (std::getenv("LIVE_SHOW_BENCH_KEEP")) {
      std::fprintf(stderr, "live_show_bench: kept %s\n", tmp.c_str());
    } else {
      std::error_code ec;
      fs::remove_all(tmp, ec);
    }
  }
  return rc;
}
