// The API's operator against an attacker on the same machine who has no
// token: request latency while 500 idle and 60 slow connections are held,
// and the show's memory under a flood of oversized headers, each against
// the same with no attack, measured in one run.
//
// console_attack_bench PORT TOKEN PID
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Opens a TCP connection to port on loopback and returns its descriptor, or -1 when socket or
// connect fails; a failed connect closes the socket first. Callers keep -1 entries in their lists
// and skip them.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a connection the peer has
// closed give an error instead of SIGPIPE, so a cut connection just returns false.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One GET status on a fresh connection; milliseconds to the whole answer, or
// a negative number when it did not come.
double StatusMs(int port, const std::string& token) {
  // The clock starts before connecting, so each figure includes setting up the connection.
  const auto began = Clock::now();
  const int fd = Connect(port);
  if (fd < 0) return -1;
  // Connection: close makes the server end the connection after its answer, and that end is what
  // stops the read loop below.
  const std::string request = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (SendAll(fd, request)) {
    char buffer[8192];
    pollfd p{fd, POLLIN, 0};
    // Reads until the peer closes, recv fails, or 10 s pass with nothing to read.
    while (poll(&p, 1, 10000) > 0) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  // Only an answer whose status line starts with HTTP/1.1 200 counts; anything else, or nothing,
  // is a failure.
  if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

struct Latency {
  double median = 0, worst = 0;
  int failed = 0;
};

// Sends count requests one after another, waiting 20 ms after each success; failures are counted
// but not timed. The median is the sorted time at size/2, e.g. the 101st of 200.
Latency Measure(int port, const std::string& token, int count) {
  std::vector<double> ms;
  Latency l;
  for (int i = 0; i < count; ++i) {
    const double t = StatusMs(port, token);
    if (t < 0) {
      ++l.failed;
      continue;
    }
    ms.push_back(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    l.median = ms[ms.size() / 2];
    l.worst = ms.back();
  }
  return l;
}

// Returns the kB figure of the first line that starts with field in /proc/PID/status; for a line
// "VmRSS:  12345 kB", stol skips the spaces and stops at " kB", giving 12345. Returns 0 when no
// line matches or the file can't be read.
long StatusKiB(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// Resident memory sampled every 5 ms while work runs; the largest seen.
template <typename F>
long PeakWhile(int pid, F work) {
  std::atomic<bool> done{false};
  // peak is written by the sampler and read here only after join, so no lock guards it.
  long peak = StatusKiB(pid, "VmRSS:");
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, StatusKiB(pid, "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  // Sampling goes on 200 ms after work returns, so memory the server still holds while it finishes
  // with the last connections is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  done = true;
  sampler.join();
  return peak;
}

void Print(const char* what, const Latency& l) {
  std::printf("  %-44s median %7.2f ms  worst %7.2f ms  failed %d\n", what, l.median, l.worst, l.failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: console_attack_bench PORT TOKEN PID\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string token = argv[2];
  const int pid = std::atoi(argv[3]);
  rlimit r{};
  // Raises the soft limit on open descriptors to the hard limit, so the 560 held connections and
  // the measuring ones can all be open at once.
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  constexpr int kRequests = 200;

  std::printf("Operator GET status, %d requests each:\n", kRequests);
  const Latency quiet = Measure(port, token, kRequests);
  Print("quiet", quiet);

  std::vector<int> held;
  // 500 connections that send nothing at all.
  for (int i = 0; i < 500; ++i) held.push_back(Connect(port));
  std::vector<int> slow;
  for (int i = 0; i < 60; ++i) {
    slow.push_back(Connect(port));
    // A request line and one header with no blank line after them, so the request never completes
    // and the server keeps waiting for more headers.
    SendAll(slow.back(), "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // The slow ones send a header line every 3 s, as in the report of the lockout.
  std::atomic<bool> attacking{true};
  std::thread trickle([&] {
    // Each round adds one more header line on every slow connection, reconnecting where a send
    // fails, then waits 3 s in 100 ms steps so that it stops within about 100 ms of attacking
    // turning false.
    for (int round = 0; attacking; ++round) {
      for (int& fd : slow) {
        if (fd >= 0 && !SendAll(fd, "X-Slow-" + std::to_string(round) + ": 1\r\n")) {
          close(fd);
          fd = Connect(port);  // and come back when cut off
          if (fd >= 0) SendAll(fd, "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
      }
      for (int i = 0; i < 30 && attacking; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The same requests as the quiet round, made while all the held and slow connections stay open.
  const Latency attacked = Measure(port, token, kRequests);
  attacking = false;
  trickle.join();
  Print("500 idle and 60 slow connections held", attacked);
  for (int fd : held)
    if (fd >= 0) close(fd);
  for (int fd : slow)
    if (fd >= 0) close(fd);

  std::printf("The show's resident memory (VmRSS), peak while it lasts:\n");
  const long quietPeak = PeakWhile(pid, [&] { Measure(port, token, 16); });
  std::printf("  %-44s %8.1f MB\n", "16 status requests", quietPeak / 1024.0);
  const long floodPeak = PeakWhile(pid, [&] {
    std::vector<std::thread> flood;
    // Each of the 16 threads sends an unfinished header line and then 15 * 16 = 240 chunks of 64
    // KiB, 15 MiB in all, stopping at the first send that fails, e.g. once the server closes the
    // connection.
    const std::string chunk(64 * 1024, 'a');
    for (int i = 0; i < 16; ++i) {
      flood.emplace_back([&] {
        const int fd = Connect(port);
        if (fd < 0) return;
        if (SendAll(fd, "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Flood: ")) {
          for (int k = 0; k < 15 * 16 && SendAll(fd, chunk); ++k) {
          }
        }
        close(fd);
      });
    }
    for (auto& t : flood) t.join();
  });
  std::printf("  %-44s %8.1f MB\n", "16 requests of 15 MB of header each", floodPeak / 1024.0);
  // A short round after the flood, to see whether the server still answers.
  const Latency after = Measure(port, token, 20);
  Print("after the flood", after);
  // Exits 1 when any of the three timed rounds had a failure; the memory figures do not change the
  // exit status.
  return quiet.failed + attacked.failed + after.failed == 0 ? 0 : 1;
}
