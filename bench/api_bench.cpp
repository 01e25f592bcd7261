// The remote-control API under load while 1080p video streams in real time:
// requests a second for GET status and for POST apply from 16 clients, the
// frames from an unscheduled apply to the frame it takes effect on, and
// whether every video frame came out. Run with the show's address and token:
//   tavrin run --api 0 --token-file T --realtime --input in.y4m --output out.y4m &
//   api_bench PORT TOKEN
// bench/api_bench.sh does all of it.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Requests a second that clients threads get answered with 200, for seconds.
double Rate(int port, const std::string& token, int clients, double seconds, const std::string& method,
            const std::string& path, const std::string& body, int* failures) {
  std::atomic<long> ok{0}, bad{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int k = 0; k < clients; ++k) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      const httplib::Headers h = {{"Authorization", "Bearer " + token}};
      while (Clock::now() < end) {
        auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body, "application/json");
        (r && r->status == 200 ? ok : bad)++;
      }
    });
  }
  for (auto& t : threads) t.join();
  *failures = static_cast<int>(bad.load());
  return ok.load() / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: api_bench PORT TOKEN TITLE\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string token = argv[2], title = argv[3];
  int failures = 0;
  const double status = Rate(port, token, 16, 5.0, "GET", "/api/v1/status", "", &failures);
  std::printf("  GET status, 16 clients:    %8.0f requests/s  (%d not 200)\n", status, failures);
  const std::string apply = json({{"title", title}}).dump();
  const double applies = Rate(port, token, 16, 5.0, "POST", "/api/v1/apply", apply, &failures);
  std::printf("  POST apply, 16 clients:    %8.0f requests/s  (%d not 200)\n", applies, failures);

  // An unscheduled apply: the frame it names against the frames already out.
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers h = {{"Authorization", "Bearer " + token}};
  std::vector<long> lag;
  for (int i = 0; i < 20; ++i) {
    const auto before = c.Get("/api/v1/status", h);
    const auto r = c.Post("/api/v1/apply", h, apply, "application/json");
    if (!before || !r || r->status != 200) continue;
    lag.push_back(json::parse(r->body)["frame"].get<long>() - json::parse(before->body)["frames"].get<long>());
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
  }
  long worst = 0;
  for (long l : lag) worst = std::max(worst, l);
  std::printf("  unscheduled apply: on air at the next frame to go out + %ld at worst (%zu tries)\n", worst,
              lag.size());
  return 0;
}
