// The console's HTTP server against the clients an attacker on the same
// machine would send: floods of header, idle and trickling connections,
// pipelined requests. Timing here is the test's own: a client keeps sending
// until the server hangs up, and waits are guards, not measures.
#include "console/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console_server.h"
#include "tests/console/console_harness.h"

namespace vordic {
namespace {

using console::HttpLimits;
using console::HttpRequest;
using console::HttpResponse;
using console::HttpServer;
using namespace std::chrono_literals;

// A plain TCP client: what it sends and reads is exactly what the test says.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server has hung up.
  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // What arrives until the server hangs up or limit passes.
  std::string ReadUntilClosed(std::chrono::milliseconds limit = 20s) {
    return Read(limit, [](const std::string&) { return false; });
  }
  // What arrives until text has come times over, or limit passes.
  std::string ReadUntil(const std::string& text, std::size_t times = 1, std::chrono::milliseconds limit = 20s) {
    return Read(limit, [&](const std::string& all) {
      std::size_t found = 0;
      for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
      return found >= times;
    });
  }
  // Whether the server has closed the connection (reading finds its end).
  bool ClosedByServer() {
    while (Wait(0ms)) {
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  template <typename Done>
  std::string Read(std::chrono::milliseconds limit, Done done) {
    std::string all;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(all) && std::chrono::steady_clock::now() < end) {
      if (!Wait(50ms)) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }
  bool Wait(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  int fd_ = -1;
  bool connected_ = false;
};

std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// A server that echoes the path, trusting requests that carry "X-Key: yes".
class ServerTest : public ::testing::Test {
 protected:
  void Start(HttpLimits limits) {
    std::string why;
    ASSERT_TRUE(server.Start(
        "127.0.0.1", 0, limits,
        [](const HttpRequest& head, HttpResponse& res, bool& trusted) {
          const std::string* key = head.Field("x-key");
          trusted = key && *key == "yes";
          if (head.path == "/refuse") {
            res.status = 403;
            res.body = "no";
            return HttpServer::Admission::Refuse;
          }
          return HttpServer::Admission::Proceed;
        },
        [this](const HttpRequest& req, HttpResponse& res) {
          ++handled;
          res.body = "path=" + req.path + " body=" + req.body;
        },
        &why))
        << why;
    port = server.Port();
  }

  HttpServer server;
  int port = 0;
  std::atomic<int> handled{0};
};

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Start({});
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send(Get("/one") + Get("/two") +
                     "POST /three HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello" + Get("/four")));
  const std::string all = c.ReadUntil("HTTP/1.1 200", 4);
  const auto one = all.find("path=/one"), two = all.find("path=/two"), three = all.find("path=/three body=hello"),
             four = all.find("path=/four");
  ASSERT_NE(one, std::string::npos) << all;
  ASSERT_NE(two, std::string::npos) << all;
  ASSERT_NE(three, std::string::npos) << all;
  ASSERT_NE(four, std::string::npos) << all;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_LT(three, four);
}

TEST_F(ServerTest, OversizedOrMalformedHeadersAreRefusedAndTheConnectionClosed) {
  HttpLimits limits;
  limits.headerBytes = 4096;
  Start(limits);
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  std::string manyFields;
  for (int i = 0; i < 2000; ++i) manyFields += "X-" + std::to_string(i) + ": 1\r\n";
  const std::vector<Case> cases = {
      {"one long field", Get("/", "X-Long: " + std::string(8000, 'a') + "\r\n"), "HTTP/1.1 431"},
      {"many short fields", Get("/", manyFields), "HTTP/1.1 431"},
      {"a long address", Get("/" + std::string(8000, 'a')), "HTTP/1.1 431"},
      {"not HTTP", "HELLO THERE\r\n\r\n", "HTTP/1.1 400"},
      {"a NUL in the path", Get("/a%00b"), "HTTP/1.1 400"},
      {"a body past the bound", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\n", "HTTP/1.1 413"},
      {"refused at admission", Get("/refuse") + Get("/after"), "HTTP/1.1 403"},
  };
  for (const Case& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.connected()) << c.what;
    client.Send(c.request);
    const std::string answer = client.ReadUntilClosed();
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << ": " << answer.substr(0, 60);
    EXPECT_EQ(answer.find("path=/after"), std::string::npos) << c.what;  // nothing after a refusal
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(ServerTest, ASlowClientIsCutOffAtTheDeadlineWhateverItKeepsSending) {
  HttpLimits limits;
  limits.requestDeadline = 300ms;
  Start(limits);
  RawClient slow(port);
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\n"));
  // A line at a time, each well within any idle timeout: only a deadline for
  // the whole header ends this.
  bool cut = false;
  for (int i = 0; i < 400 && !cut; ++i) {
    std::this_thread::sleep_for(50ms);
    cut = !slow.Send("X-Slow-" + std::to_string(i) + ": 1\r\n") || slow.ClosedByServer();
  }
  EXPECT_TRUE(cut);
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(ServerTest, WhenFullTheOldestUnadmittedConnectionGivesWayToANewOne) {
  HttpLimits limits;
  limits.connections = 8;
  limits.connectionsPerAddress = 4;
  Start(limits);
  // A trusted client keeps its connection open between requests.
  RawClient trusted(port);
  ASSERT_TRUE(trusted.Send(Get("/mine", "X-Key: yes\r\n")));
  ASSERT_NE(trusted.ReadUntil("path=/mine").find("path=/mine"), std::string::npos);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  ASSERT_TRUE(test::Eventually([&] { return server.OpenConnections() <= 4; }, 10s));
  // Each newcomer is served: room is made by closing the oldest idle one.
  for (int i = 0; i < 3; ++i) {
    RawClient operatorClient(port);
    ASSERT_TRUE(operatorClient.Send(Get("/status")));
    EXPECT_NE(operatorClient.ReadUntil("path=/status").find("path=/status"), std::string::npos) << i;
  }
  EXPECT_TRUE(idle.front()->ClosedByServer());
  // The trusted connection was never the one to go.
  ASSERT_TRUE(trusted.Send(Get("/again", "X-Key: yes\r\n")));
  EXPECT_NE(trusted.ReadUntil("path=/again").find("path=/again"), std::string::npos);
}

TEST_F(ServerTest, StopClosesEveryConnectionWithoutWaitingForAny) {
  Start({});
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    clients.back()->Send("GET / HTTP/1.1\r\nHost");  // half a header, then nothing
  }
  ASSERT_TRUE(test::Eventually([&] { return server.OpenConnections() == 10; }, 10s));
  server.Stop();
  for (auto& c : clients) EXPECT_TRUE(c->ClosedByServer() || c->ReadUntilClosed(5s).empty());
  EXPECT_EQ(server.Port(), 0);
}

// ---------------------------------------------------------------------------
// The console and its API under attack

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

class ConsoleUnderAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleApiOptions api;
    api.operatorToken = "operator-token-0123456789abcdef";
    api.pages = false;
    api.handler = [](const ConsoleApiRequest& q, ConsoleApiResponse& a) { a.body = R"({"path":")" + q.path + "\"}"; };
    server.SetApi(std::move(api));
    std::string why;
    ASSERT_TRUE(server.Start("", 0, &why)) << why;
    port = server.Port();
  }
  void TearDown() override { server.Stop(); }

  // The operator's status request on a connection of its own.
  std::string OperatorStatus() {
    RawClient c(port);
    if (!c.connected()) return "no connection";
    c.Send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer operator-token-0123456789abcdef\r\nConnection: close\r\n\r\n");
    return c.ReadUntilClosed(10s);
  }

  CConsoleServer server;
  int port = 0;
};

TEST_F(ConsoleUnderAttack, AHeaderFloodWithoutATokenCostsNoMoreThanItsBound) {
  const long before = ResidentKiB();
  const std::string chunk(64 * 1024, 'a');
  std::vector<std::thread> flood;
  std::atomic<int> cut{0};
  for (int i = 0; i < 16; ++i) {
    flood.emplace_back([&] {
      RawClient c(port);
      if (!c.Send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Flood: ")) return;
      // Up to 15 MB of one header, until the server hangs up.
      for (int k = 0; k < 15 * 16; ++k) {
        if (!c.Send(chunk)) {
          ++cut;
          return;
        }
      }
      if (c.ClosedByServer() || c.ReadUntilClosed(10s).rfind("HTTP/1.1 431", 0) == 0) ++cut;
    });
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(cut.load(), 16);
  EXPECT_LT(ResidentKiB() - before, 50 * 1024) << "KiB grew from " << before;
  EXPECT_NE(OperatorStatus().find("200 OK"), std::string::npos);
}

TEST_F(ConsoleUnderAttack, IdleAndSlowConnectionsDoNotLockTheOperatorOut) {
  RaiseDescriptorLimit();
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 500; ++i) held.push_back(std::make_unique<RawClient>(port));
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 60; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    slow.back()->Send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& s : slow) s->Send("X-Slow: " + std::to_string(round) + "\r\n");
    const std::string answer = OperatorStatus();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << round << ": " << answer.substr(0, 80);
    EXPECT_NE(answer.find(R"("path":"status")"), std::string::npos) << round;
  }
}

TEST_F(ConsoleUnderAttack, StoppingDoesNotWaitForSlowClients) {
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    slow.back()->Send("GET /api/v1/status HTTP/1.1\r\nHo");
  }
  server.Stop();
  EXPECT_FALSE(server.IsRunning());
  for (auto& s : slow) EXPECT_TRUE(s->ClosedByServer() || s->ReadUntilClosed(5s).empty());
}

}  // namespace
}  // namespace vordic
