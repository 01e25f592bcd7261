#pragma once
// Real live peers for tests, on loopback: an nginx with its RTMP module, and
// ffmpeg or srt-live-transmit processes that send or receive streams. Each
// runs as a child of the test, logs into a temp folder and is stopped by its
// destructor. Waits are bounded: a timeout fails the test, nothing is timed.

#include <sys/types.h>
#include <time.h>

#include <csignal>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vordic::test {

using namespace std::chrono_literals;

// A port nothing listens on now: bound to 127.0.0.1 port 0, read, closed.
// 0 when none could be had.
int FreeLoopbackPort();     // TCP
int FreeLoopbackUdpPort();  // UDP (SRT)

// Whether 127.0.0.1:port accepts a TCP connection within timeout.
bool WaitTcpAccepting(int port, std::chrono::milliseconds timeout);
// Whether some socket is bound to UDP port on loopback or any address within
// timeout (read from /proc/net/udp): an SRT listener is ready to be called.
bool WaitUdpBound(int port, std::chrono::milliseconds timeout);
// Polls done every few milliseconds until it holds or timeout passes.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds timeout);

// Where libnginx-mod-rtmp put its module; empty when it is not installed.
std::string RtmpModulePath();
// Whether the program is found on PATH.
bool HaveProgram(const std::string& name);

// One child process, no shell: standard input from /dev/null, standard output
// and error to one log file.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // argv[0] is looked up on PATH. False with why when it cannot be started.
  // env holds KEY=VALUE entries set on top of the inherited environment.
  bool Start(const std::vector<std::string>& argv, const std::string& logPath, std::string* why,
             const std::vector<std::string>& env = {});
  bool Running();
  // Waits up to timeout for it to exit; true when it has, with its exit
  // status (128 + signal when a signal ended it).
  bool Wait(std::chrono::milliseconds timeout, int* status = nullptr);
  // signal, then SIGKILL if it has not exited after grace; its exit status
  // (-1 when none was running).
  int Stop(int signal = SIGINT, std::chrono::milliseconds grace = 5000ms);
  pid_t pid() const { return pid_; }
  const std::string& logPath() const { return log_; }
  // What it has written so far.
  std::string Log() const;
  const std::vector<std::string>& argv() const { return argv_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_;
  std::vector<std::string> argv_;
};

// An ffmpeg run: the arguments after "ffmpeg -hide_banner -nostdin -loglevel
// warning". Stop sends SIGINT first, so that it finishes its output file.
class FfmpegProcess : public PeerProcess {
 public:
  bool Start(const std::vector<std::string>& args, const std::string& logPath, std::string* why);
};

// What a sender sends: a test picture whose frames show their number, with a
// sine tone; seconds 0 sends until stopped.
struct TestClip {
  int width = 320, height = 240;
  int rate = 25;
  double seconds = 0;
};

// Input arguments of the clip: the picture (-re, lavfi) and the tone.
std::vector<std::string> TestClipInput(const TestClip& clip);
// The clip encoded with x264 (ultrafast, zerolatency, a key frame each second)
// and AAC.
std::vector<std::string> TestClipEncode(const TestClip& clip);

// ffmpeg arguments of the roles tests need.
// The clip as MPEG-TS to an SRT listener at 127.0.0.1:port (this one calls).
std::vector<std::string> SrtCallerSenderArgs(int port, const TestClip& clip);
// The clip as MPEG-TS from an SRT listener on 127.0.0.1:port, to whoever calls.
std::vector<std::string> SrtListenerSenderArgs(int port, const TestClip& clip);
// Receives MPEG-TS over SRT (listening on 127.0.0.1:port, or calling it) into
// file, copied as it is, until stopped or the stream ends.
std::vector<std::string> SrtReceiverArgs(int port, bool listen, const std::string& file);
// The clip as FLV to an RTMP url.
std::vector<std::string> RtmpPublisherArgs(const std::string& url, const TestClip& clip);
// Pulls an RTMP url into file (MPEG-TS, or whatever the name says), copied as
// it is, until stopped or the stream ends.
std::vector<std::string> RtmpReaderArgs(const std::string& url, const std::string& file);
// srt-live-transmit relaying MPEG-TS from UDP port udpIn to an SRT listener on
// srtPort (whole argv, program included).
std::vector<std::string> SrtRelayFromUdpArgs(int udpIn, int srtPort);

// nginx with the RTMP module, as the test's own child (no daemon, no master
// process), on a free loopback port, its configuration, pid and logs in a
// temp folder of its own.
class NginxRtmp {
 public:
  NginxRtmp();
  ~NginxRtmp();
  NginxRtmp(const NginxRtmp&) = delete;
  NginxRtmp& operator=(const NginxRtmp&) = delete;

  // Starts it and waits (up to timeout) until the port accepts connections.
  // False with why (its log included) when it cannot start.
  bool Start(std::string* why, std::chrono::milliseconds timeout = 20000ms);
  // SIGTERM, then waits for it to exit (SIGKILL after a grace).
  void Stop();
  // Stops and starts it again on the same port.
  bool Restart(std::string* why, std::chrono::milliseconds timeout = 20000ms);
  bool Running() { return process_.Running(); }

  int port() const { return port_; }
  // rtmp://127.0.0.1:PORT/live/KEY
  std::string Url(const std::string& key) const;
  // Waits until its log says a client publishes key, since it last started.
  bool WaitForPublish(const std::string& key, std::chrono::milliseconds timeout);
  std::string Log() const;
  std::string folder() const { return dir_.Path(""); }

 private:
  bool Launch(std::string* why, std::chrono::milliseconds timeout);
  void WriteConfig() const;

  TempDir dir_;
  int port_ = 0;
  std::size_t logStart_ = 0;  // where the current run's log begins
  PeerProcess process_;
};

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    struct timespec ts {0, 10'000'000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace vordic::test
