// How long the video waits while the API reads large titles: tavrin runs a
// 30 fps Y4M file in real time with its Y4M output on a pipe read here, each
// frame timed as it arrives. Two seconds in, one title is scheduled 45 frames
// ahead and three large titles are asked for at once (scheduled far ahead, so
// that they never go on air). Prints the largest gap between frames, over the
// run and while the titles were read, against two frame times, and the frame
// the scheduled title went on air at against the frame it was given.
//   api_gap_bench TAVRIN TOKEN_FILE INPUT.y4m TITLE LARGE_TITLE...
// bench/api_gap.sh makes the titles and runs it.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 1000.0 / 30;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads exactly n bytes; false at the end of the stream.
bool ReadAll(int fd, char* to, std::size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, to, n);
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ReadLine(int fd, std::string& line) {
  line.clear();
  for (char c; read(fd, &c, 1) == 1;) {
    if (c == '\n') return true;
    line += c;
    if (line.size() > 4096) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: api_gap_bench TAVRIN TOKEN_FILE INPUT.y4m TITLE LARGE_TITLE...\n");
    return 2;
  }
  const std::string tavrin = argv[1], tokenFile = argv[2], input = argv[3], title = argv[4];
  const std::vector<std::string> large(argv + 5, argv + argc);
  std::string token;
  std::ifstream(tokenFile) >> token;

  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> args = {tavrin,       "run",        "--api",   "0",   "--token-file", tokenFile,
                                   "--realtime", "--no-store", "--input", input, "--output",     "-"};
  std::vector<char*> argvOut;
  for (std::string& a : args) argvOut.push_back(a.data());
  argvOut.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tavrin.c_str(), &actions, nullptr, argvOut.data(), environ) != 0) {
    std::fprintf(stderr, "api_gap_bench: cannot start %s\n", tavrin.c_str());
    return 1;
  }
  close(out[1]);
  close(err[1]);

  // The log, for the port.
  std::atomic<int> port{0};
  std::thread log([&] {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
      const std::size_t at = text.find("API at http://127.0.0.1:");
      if (at != std::string::npos && port == 0) port = std::atoi(text.c_str() + at + 24);
    }
  });

  // The frames, each timed as its last byte arrives.
  std::mutex timesMutex;
  std::vector<Clock::time_point> times;
  int width = 0, height = 0;
  std::thread frames([&] {
    std::string line;
    if (!ReadLine(out[0], line) || line.rfind("YUV4MPEG2", 0) != 0) return;
    std::istringstream fields(line);
    for (std::string f; fields >> f;) {
      if (f[0] == 'W') width = std::atoi(f.c_str() + 1);
      if (f[0] == 'H') height = std::atoi(f.c_str() + 1);
    }
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return;
    std::vector<char> frame(static_cast<std::size_t>(width) * height * 3 / 2);
    while (ReadLine(out[0], line) && line.rfind("FRAME", 0) == 0 && ReadAll(out[0], frame.data(), frame.size())) {
      std::lock_guard lock(timesMutex);
      times.push_back(Clock::now());
    }
  });
  const auto framesOut = [&] {
    std::lock_guard lock(timesMutex);
    return times.size();
  };
  for (int i = 0; i < 500 && (port == 0 || framesOut() < 60); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (port == 0) {
    std::fprintf(stderr, "api_gap_bench: the show did not start\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    log.join();
    frames.join();
    return 1;
  }
  const httplib::Headers h = {{"Authorization", "Bearer " + token}};

  // What the show says happened, from its events.
  std::mutex eventsMutex;
  long onAirFrame = -1;
  std::vector<std::string> late;
  std::thread listener([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60);
    std::string buffer;
    c.Get("/api/v1/events", h, [&](const char* data, std::size_t n) {
      buffer.append(data, n);
      for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        std::istringstream lines(buffer.substr(0, end));
        buffer.erase(0, end + 2);
        for (std::string l; std::getline(lines, l);) {
          if (l.rfind("data: ", 0) != 0) continue;
          const json e = json::parse(l.substr(6), nullptr, false);
          const std::string type = e.value("type", "");
          std::lock_guard lock(eventsMutex);
          if (type == "tally" && e.value("state", "") == "on" && onAirFrame < 0) onAirFrame = e.value("frame", -1L);
          if (type == "late" || type == "missed") late.push_back(e.dump());
        }
      }
      return true;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  httplib::Client c("127.0.0.1", port);
  const auto status = c.Get("/api/v1/status", h);
  const long now = status && status->status == 200 ? json::parse(status->body)["frames"].get<long>() : 0;
  const long asked = now + 45;
  const auto scheduled =
      c.Post("/api/v1/apply", h, json({{"title", title}, {"frame", asked}}).dump(), "application/json");
  if (!scheduled || scheduled->status != 200) {
    std::fprintf(stderr, "api_gap_bench: the scheduled apply was refused: %s\n",
                 scheduled ? scheduled->body.c_str() : "no answer");
  }
  const Clock::time_point readStart = Clock::now();
  std::vector<double> readMs(large.size(), 0);
  std::vector<int> readStatus(large.size(), 0);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < large.size(); ++i) {
    readers.emplace_back([&, i] {
      httplib::Client r("127.0.0.1", port);
      r.set_read_timeout(120);
      const Clock::time_point t = Clock::now();
      const auto answer =
          r.Post("/api/v1/apply", h, json({{"title", large[i]}, {"frame", 1000000}}).dump(), "application/json");
      readMs[i] = Ms(Clock::now() - t);
      readStatus[i] = answer ? answer->status : -1;
    });
  }
  for (std::thread& t : readers) t.join();
  const Clock::time_point readEnd = Clock::now();

  int status_ = 0;
  waitpid(pid, &status_, 0);
  frames.join();
  log.join();
  listener.join();

  // Gaps from frame 30 on: the first second includes starting up.
  double worst = 0, worstDuringReads = 0;
  std::size_t worstAt = 0, slow = 0;
  for (std::size_t i = 31; i < times.size(); ++i) {
    const double gap = Ms(times[i] - times[i - 1]);
    if (gap > worst) worst = gap, worstAt = i;
    slow += gap > 1.5 * kFrameMs;
    if (times[i] >= readStart && times[i - 1] <= readEnd) worstDuringReads = std::max(worstDuringReads, gap);
  }
  std::printf("%dx%d in real time, output read from standard output:\n", width, height);
  std::printf("  frames out: %zu (tavrin exit status %d)\n", times.size(),
              WIFEXITED(status_) ? WEXITSTATUS(status_) : -1);
  for (std::size_t i = 0; i < large.size(); ++i) {
    std::printf("  large title %zu: answered %d after %.0f ms\n", i + 1, readStatus[i], readMs[i]);
  }
  std::printf("  largest gap between frames while they were read: %6.1f ms\n", worstDuringReads);
  std::printf("  largest gap between frames over the run:         %6.1f ms (before frame %zu)\n", worst, worstAt);
  std::printf("  two frame times:                                 %6.1f ms\n", 2 * kFrameMs);
  std::printf("  gaps over one and a half frame times: %zu\n", slow);
  std::printf("  scheduled title: asked for frame %ld, on air from frame %ld; %zu late or missed events\n", asked,
              onAirFrame, late.size());
  for (const std::string& e : late) std::printf("    %s\n", e.c_str());
  return 0;
}
