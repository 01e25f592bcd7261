/*
 * Starts real network peers for tests on loopback and tells when they are ready. Free ports come
 * from binding port 0 and reading back the port the kernel chose; readiness is polled with
 * WaitUntil, by TCP connects or by scanning /proc/net/udp. PeerProcess spawns one child without a
 * shell and reaps it in Running, which is the only place status_ is set; Wait and Stop build on
 * that. The ffmpeg argument builders join the clip's inputs, its encoding and an output. NginxRtmp
 * writes its configuration into its temp folder, launches nginx as a PeerProcess and retries on
 * new or lingering ports when the log says the address is in use.
 */
#include "tests/support/live_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

// Read by PeerProcess::Start to copy the inherited environment into the child's.
extern char** environ;

namespace vordic::test {
namespace {

// Binding to port 0 lets the kernel pick a port, which getsockname reports. The socket is closed
// before returning, so the port is only free at that moment. Gives 0 if socket, bind or
// getsockname fails.
int BoundPort(int type) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Whether /proc/net/udp (or udp6) lists a socket on this local port.
bool UdpBound(int port) {
  // The local address column ends in ":PPPP" in upper-case hex, e.g. port 1935 gives ":078F",
  // matching "0100007F:078F". The suffix test works for both the IPv4 and IPv6 tables.
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream f(table);
    std::string line;
    // A table that cannot be opened yields no lines and is skipped.
    std::getline(f, line);  // the header
    while (std::getline(f, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      // The size check keeps compare from being called with a start position outside the string.
      if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
    }
  }
  return false;
}

// Whether this font exists decides between the numbered drawtext picture and plain testsrc.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

int FreeLoopbackPort() { return BoundPort(SOCK_STREAM); }
int FreeLoopbackUdpPort() { return BoundPort(SOCK_DGRAM); }

bool WaitTcpAccepting(int port, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Accepts(port); }, timeout);
}

bool WaitUdpBound(int port, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return UdpBound(port); }, timeout);
}

std::string RtmpModulePath() {
  for (const char* p : {"/usr/lib/nginx/modules/ngx_rtmp_module.so", "/usr/share/nginx/modules/ngx_rtmp_module.so",
                        "/usr/lib64/nginx/modules/ngx_rtmp_module.so"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return {};
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset, only /usr/bin and /bin are searched; empty PATH entries are skipped, not
  // taken as the current folder.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// SIGTERM with a 2 s grace, then SIGKILL, so no child outlives its object.
PeerProcess::~PeerProcess() { Stop(SIGTERM, 2000ms); }

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath, std::string* why,
                        const std::vector<std::string>& env) {
  // A still-running earlier child is stopped, with SIGINT by default, before its pid is
  // overwritten.
  if (pid_ > 0) Stop();
  argv_ = argv;
  log_ = logPath;
  // Reset so that Stop on a new child that has not exited cannot report the previous child's
  // status.
  status_ = -1;
  if (argv.empty()) {
    *why = "no program given";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null, standard output appended to the log (created 0644), then
  // standard error duplicated from it; the dup must follow the open of descriptor 1.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers; the strings in argv outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The inherited environment less the keys env sets, then env.
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // An inherited entry is dropped when its text up to and including '=' equals that of an entry
    // in env, so "PATH=/x" replaces "PATH=..." but not "PATHS=...". An env entry without '='
    // replaces nothing but is still passed on.
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& s) {
      const std::size_t eq = s.find('=');
      return eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(s).substr(0, eq + 1);
    });
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // rc is an error number, not errno, hence strerror(rc).
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *why = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  return true;
}

bool PeerProcess::Running() {
  if (pid_ <= 0) return false;
  int raw = 0;
  // WNOHANG returns 0 while the child runs. Otherwise the child is reaped here: a normal exit
  // gives its code, a signal gives 128 plus its number (SIGTERM 15 gives 143), and a failing
  // waitpid gives -1.
  const pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == 0) return true;
  status_ = r == pid_ ? (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)) : -1;
  pid_ = -1;
  return false;
}

bool PeerProcess::Wait(std::chrono::milliseconds timeout, int* status) {
  // Polling Running every 10 ms both detects the exit and reaps the child, so status_ is filled
  // when exited is true.
  const bool exited = WaitUntil([&] { return !Running(); }, timeout);
  if (exited && status) *status = status_;
  return exited;
}

int PeerProcess::Stop(int signal, std::chrono::milliseconds grace) {
  // Not running: the stored status if a child was reaped with one, otherwise -1.
  if (!Running()) return pid_ == -1 && status_ != -1 ? status_ : -1;
  kill(pid_, signal);
  if (!Wait(grace)) {
    kill(pid_, SIGKILL);
    // If even SIGKILL does not end it within 10 s, status_ stays -1 and pid_ stays set.
    Wait(10000ms);
  }
  return status_;
}

std::string PeerProcess::Log() const { return ReadText(log_); }

bool FfmpegProcess::Start(const std::vector<std::string>& args, const std::string& logPath, std::string* why) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning"};
  argv.insert(argv.end(), args.begin(), args.end());
  return PeerProcess::Start(argv, logPath, why);
}

std::vector<std::string> TestClipInput(const TestClip& c) {
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  // The frame number drawn large where the font is; testsrc's own counter
  // otherwise.
  std::string picture = std::filesystem::exists(kFont)
                            ? "testsrc2=size=" + size + ":rate=" + std::to_string(c.rate) +
                                  ",drawtext=fontfile=" + kFont +
                                  ":text=%{frame_num}:fontsize=" + std::to_string(std::max(12, c.height / 6)) +
                                  ":fontcolor=white:box=1:boxcolor=black:x=8:y=8"
                            : "testsrc=size=" + size + ":rate=" + std::to_string(c.rate);
  // Input 0 is the picture and input 1 the tone, which TestClipEncode maps by index; -re reads
  // each at its own rate.
  return {"-re", "-f", "lavfi", "-i", picture, "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
}

std::vector<std::string> TestClipEncode(const TestClip& c) {
  // -g equal to the frame rate gives one key frame per second, e.g. every 25 frames at 25 fps.
  std::vector<std::string> a{"-map",    "0:v",         "-map", "1:a",      "-c:v",     "libx264", "-preset",
                             "ultrafast", "-tune",     "zerolatency", "-g", std::to_string(c.rate), "-pix_fmt",
                             "yuv420p", "-c:a",        "aac",  "-b:a",     "96k"};
  if (c.seconds > 0) {
    a.push_back("-t");
    // std::to_string of a double writes six decimals, e.g. 2.5 becomes "2.500000".
    a.push_back(std::to_string(c.seconds));
  }
  return a;
}

namespace {
// The parts are joined in the order inputs, encoding, output, which ffmpeg requires.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b,
                                const std::vector<std::string>& c) {
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  return a;
}
std::string SrtUrl(int port, bool listen) {
  return "srt://127.0.0.1:" + std::to_string(port) + (listen ? "?mode=listener" : "?mode=caller");
}
}  // namespace

std::vector<std::string> SrtCallerSenderArgs(int port, const TestClip& clip) {
  return Joined(TestClipInput(clip), TestClipEncode(clip), {"-f", "mpegts", SrtUrl(port, false)});
}

std::vector<std::string> SrtListenerSenderArgs(int port, const TestClip& clip) {
  return Joined(TestClipInput(clip), TestClipEncode(clip), {"-f", "mpegts", SrtUrl(port, true)});
}

std::vector<std::string> SrtReceiverArgs(int port, bool listen, const std::string& file) {
  return {"-y", "-f", "mpegts", "-i", SrtUrl(port, listen), "-map", "0", "-c", "copy", file};
}

std::vector<std::string> RtmpPublisherArgs(const std::string& url, const TestClip& clip) {
  return Joined(TestClipInput(clip), TestClipEncode(clip), {"-f", "flv", url});
}

std::vector<std::string> RtmpReaderArgs(const std::string& url, const std::string& file) {
  // A stalled server ends the reading after 10 s rather than never.
  return {"-y", "-rw_timeout", "10000000", "-i", url, "-map", "0", "-c", "copy", file};
}

// The whole argv, since the program here is srt-live-transmit, not ffmpeg.
std::vector<std::string> SrtRelayFromUdpArgs(int udpIn, int srtPort) {
  return {"srt-live-transmit", "-q", "udp://127.0.0.1:" + std::to_string(udpIn),
          "srt://127.0.0.1:" + std::to_string(srtPort) + "?mode=listener"};
}

NginxRtmp::NginxRtmp() = default;

NginxRtmp::~NginxRtmp() { Stop(); }

// No daemon and no master process keep nginx as the spawned child itself, so Running and Stop act
// on the server; pid and logs stay inside the temp folder.
void NginxRtmp::WriteConfig() const {
  std::ofstream f(dir_.Path("nginx.conf"));
  f << "load_module " << RtmpModulePath() << ";\n"
    << "daemon off;\n"
    << "master_process off;\n"
    << "worker_processes 1;\n"
    << "pid " << dir_.Path("nginx.pid") << ";\n"
    << "error_log " << dir_.Path("error.log") << " info;\n"
    << "events { worker_connections 256; }\n"
    << "rtmp {\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port_ << ";\n"
    << "    application live { live on; record off; }\n"
    << "  }\n"
    << "}\n";
}

bool NginxRtmp::Launch(std::string* why, std::chrono::milliseconds timeout) {
  if (RtmpModulePath().empty()) {
    *why = "the nginx RTMP module is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  WriteConfig();
  // error.log is appended to across restarts, so the current run's part begins at its present
  // size.
  logStart_ = ReadText(dir_.Path("error.log")).size();
  // -e: the log nginx opens before it reads its configuration.
  if (!process_.Start({"nginx", "-p", dir_.Path(""), "-c", dir_.Path("nginx.conf"), "-e", dir_.Path("error.log")},
                      dir_.Path("stderr.log"), why)) {
    return false;
  }
  // The wait ends as soon as nginx exits or the port accepts; the second Running check tells
  // which.
  const bool up = WaitUntil([&] { return !process_.Running() || Accepts(port_); }, timeout);
  if (up && process_.Running()) return true;
  *why = std::string(up ? "nginx exited" : "nginx did not accept connections in time") + " on port " +
         std::to_string(port_) + ":\n" + Log();
  // Killed so that a half-started nginx holds no port.
  process_.Stop(SIGKILL);
  return false;
}

bool NginxRtmp::Start(std::string* why, std::chrono::milliseconds timeout) {
  // Another program may take the port between choosing and binding it: a few
  // tries, each on a port of its own.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A fresh port for each attempt; only "Address already in use", which comes from the log
    // copied into why, leads to another try.
    port_ = FreeLoopbackPort();
    if (port_ == 0) {
      *why = "no free loopback port";
      return false;
    }
    if (Launch(why, timeout)) return true;
    if (why->find("Address already in use") == std::string::npos) return false;
  }
  return false;
}

void NginxRtmp::Stop() { process_.Stop(SIGTERM, 10000ms); }

bool NginxRtmp::Restart(std::string* why, std::chrono::milliseconds timeout) {
  // port_ is kept, so Launch writes the same port into the new configuration.
  Stop();
  // The port may linger a moment after nginx has gone; nginx binds with
  // SO_REUSEADDR, so a few tries suffice.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Launch(why, timeout)) return true;
    if (why->find("Address already in use") == std::string::npos) return false;
    // 200 ms between the five tries gives the old socket time to go.
    struct timespec ts {0, 200'000'000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

std::string NginxRtmp::Url(const std::string& key) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + key;
}

bool NginxRtmp::WaitForPublish(const std::string& key, std::chrono::milliseconds timeout) {
  // Searched only from logStart_, so a publish seen before the last start does not count.
  const std::string line = "publish: name='" + key + "'";
  return WaitUntil([&] { return ReadText(dir_.Path("error.log")).find(line, logStart_) != std::string::npos; },
                   timeout);
}

// The error log first, then what nginx wrote to standard output and error.
std::string NginxRtmp::Log() const { return ReadText(dir_.Path("error.log")) + ReadText(dir_.Path("stderr.log")); }

}  // namespace vordic::test
