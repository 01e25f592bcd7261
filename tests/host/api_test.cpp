// tavrin run --api end to end: a Y4M input paced in real time, titles put on
// and off air by HTTP requests at the frames they name, the output read back
// frame by frame; and the requests the API must refuse without changing anything.

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hostile_files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using json = nlohmann::json;
using test::CommandResult;
using test::Shell;

constexpr int kW = 64, kH = 48, kFrames = 125;  // 5 s at 25 fps
constexpr std::size_t kFrameBytes = kW * kH * 3 / 2;
const std::string kOperator = "operator-token-0123456789abcdef";
const std::string kViewer = "viewer-token-0123456789abcdef";

class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(std::string(TAVRIN_BIN) + " register").status, 0);
    // A white and a black title, 16 x 8, in the bottom right corner of grey video.
    test::WriteBytes(dir_.Path("white.tga"), test::MakeTarga32(16, 8, std::vector<std::uint32_t>(128, 0xFFFFFFFFu)));
    test::WriteBytes(dir_.Path("black.tga"), test::MakeTarga32(16, 8, std::vector<std::uint32_t>(128, 0xFF000000u)));
    std::string y4m = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420\n";
    for (int i = 0; i < kFrames; ++i) y4m += "FRAME\n" + std::string(kFrameBytes, '\x80');
    test::WriteBytes(dir_.Path("in.y4m"), std::vector<std::uint8_t>(y4m.begin(), y4m.end()));
    for (const auto& [name, token] : {std::pair{"operator.token", kOperator}, std::pair{"viewer.token", kViewer}}) {
      test::WriteBytes(dir_.Path(name), std::vector<std::uint8_t>(token.begin(), token.end()));
      ASSERT_EQ(chmod(dir_.Path(name).c_str(), 0600), 0);  // a token others can read is refused
    }
  }
  void TearDown() override {
    if (pid_ > 0) Shell("pkill -KILL -P " + std::to_string(pid_));
    unsetenv("VORDIC_REGISTRY");
  }

  // Starts the show, with more flags when given; the port it listens on.
  int Start(const std::string& input = "in.y4m", const std::string& more = "") {
    // In a subshell of its own, which writes the exit status when it ends.
    const CommandResult r =
        Shell("(" + std::string(TAVRIN_BIN) + " run --api 0 --token-file " + dir_.Path("operator.token") +
              " --viewer-token-file " + dir_.Path("viewer.token") + " --realtime --no-store --input " +
              dir_.Path(input) + " --output " + dir_.Path("out.y4m") + " --quiet " + more + "; echo $? > " +
              dir_.Path("status") + ") > " + dir_.Path("run.log") + " 2>&1 & echo $!");
    pid_ = std::atoi(r.out.c_str());
    for (int i = 0; i < 200; ++i) {
      std::ifstream log(dir_.Path("run.log"));
      std::stringstream text;
      text << log.rdbuf();
      const std::string s = text.str();
      const std::size_t at = s.find("API at http://127.0.0.1:");
      if (at != std::string::npos) return std::atoi(s.c_str() + at + 24);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the show did not start";
    return 0;
  }
  // Waits for the show to end; its exit status.
  // What the show wrote on standard error.
  std::string ShowLog() {
    std::ifstream log(dir_.Path("run.log"));
    return std::string(std::istreambuf_iterator<char>(log), {});
  }

  int Wait() {
    for (int i = 0; i < 600; ++i) {
      std::ifstream status(dir_.Path("status"));
      int code = -1;
      if (status >> code) {
        pid_ = -1;
        return code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the show did not end";
    return -1;
  }

  // The grey, white or black at the title's place in each output frame.
  std::vector<char> Tally() {
    const std::vector<std::uint8_t> all = test::ReadBytes(dir_.Path("out.y4m"));
    std::vector<char> seen;
    std::size_t at = std::string(all.begin(), all.begin() + std::min<std::size_t>(all.size(), 200)).find('\n') + 1;
    while (at + 6 + kFrameBytes <= all.size()) {
      at += 6;  // FRAME\n
      const std::uint8_t y = all[at + (kH - 4) * kW + (kW - 8)];
      seen.push_back(y > 200 ? 'W' : y < 60 ? 'B' : '.');
      at += kFrameBytes;
    }
    return seen;
  }

  test::TempDir dir_;
  pid_t pid_ = -1;
};

struct Reply {
  int status;
  json body;
};

Reply Send(httplib::Client& c, const std::string& method, const std::string& path, const std::string& body,
           const httplib::Headers& headers) {
  httplib::Result r = method == "GET"     ? c.Get(path, headers)
                      : method == "POST"  ? c.Post(path, headers, body, "application/json")
                      : method == "PUT"   ? c.Put(path, headers, body, "application/json")
                      : method == "PATCH" ? c.Patch(path, headers, body, "application/json")
                                          : c.Delete(path, headers);
  if (!r) return {-1, json()};
  return {r->status, json::parse(r->body, nullptr, false)};
}

// The show's input through a pipe the test writes: a frame goes out only once
// the test has given it, however fast or slow the machine.
class PacedInput {
 public:
  explicit PacedInput(std::string path) : path_(std::move(path)) {
    signal(SIGPIPE, SIG_IGN);  // a show that died is told by Write
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    opener_ = std::thread([this] {
      // Without blocking until the show opens its end, so that a show that
      // never starts leaves nothing waiting here.
      while (!stop_ && (fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd_ < 0) return;
      fcntl(fd_, F_SETFL, 0);
      // The header and frame 0, which the show reads before it starts.
      Write("YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420\n");
      Feed(1);
    });
  }
  ~PacedInput() {
    stop_ = true;
    if (opener_.joinable()) opener_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Once the show has started: whether it opened the pipe.
  bool Opened() {
    if (opener_.joinable()) opener_.join();
    return fd_ >= 0;
  }
  // frames more after those given so far.
  void Feed(int frames) {
    for (int i = 0; i < frames; ++i) Write("FRAME\n" + std::string(kFrameBytes, '\x80'));
    fed_ += frames;
  }
  // How many frames were given, frame 0 included.
  int Fed() const { return fed_; }
  // The end of the input, which ends the show.
  void End() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Write(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << "the show stopped reading its input";
        return;
      }
      at += static_cast<std::size_t>(n);
    }
  }
  std::string path_;
  std::thread opener_;
  std::atomic<bool> stop_{false};
  int fd_ = -1;
  std::atomic<int> fed_{0};
};

// Until the show has handed frames - 1 to the overlay: what was due by then
// has run.
void WaitForFrames(httplib::Client& c, const httplib::Headers& op, long frames) {
  for (int i = 0; i < 1500; ++i) {
    const Reply r = Send(c, "GET", "/api/v1/status", "", op);
    if (r.status == 200 && r.body["frames"].get<long>() >= frames) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the show did not reach frame " << frames;
}

TEST_F(Api, TitlesGoOnAndOffAirAtTheFramesTheAnswersName) {
  PacedInput input(dir_.Path("paced.y4m"));
  const int port = Start("paced.y4m");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  const httplib::Headers viewer = {{"Authorization", "Bearer " + kViewer}};
  auto post = [&](const std::string& path, const json& body) { return Send(c, "POST", path, body.dump(), op); };

  // A tally light: every event, in order, until the last cut has shown.
  struct Event {
    std::uint64_t id;
    std::string type;
    json data;
  };
  auto listen = [port](const std::string& lastId, const std::function<bool(const Event&)>& until) {
    std::vector<Event> got;
    httplib::Client stream("127.0.0.1", port);
    stream.set_read_timeout(10);
    httplib::Headers h = {{"Authorization", "Bearer " + kViewer}};
    if (!lastId.empty()) h.emplace("Last-Event-ID", lastId);
    std::string buffer;
    stream.Get("/api/v1/events", h, [&](const char* data, std::size_t n) {
      buffer.append(data, n);
      for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        const std::string block = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        Event e{0, "", json()};
        std::istringstream lines(block);
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind("id: ", 0) == 0) e.id = std::stoull(line.substr(4));
          if (line.rfind("event: ", 0) == 0) e.type = line.substr(7);
          if (line.rfind("data: ", 0) == 0) e.data = json::parse(line.substr(6), nullptr, false);
        }
        if (e.type.empty()) continue;
        got.push_back(e);
        if (until(e)) return false;
      }
      return true;
    });
    return got;
  };
  std::vector<Event> events;
  std::thread light([&] {
    events = listen("", [](const Event& e) { return e.type == "tally" && e.data.value("frame", 0) >= 100; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  Reply r = post("/api/v1/apply", {{"title", dir_.Path("white.tga")}, {"frame", 50}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["frame"], 50);
  EXPECT_EQ(r.body["late"], false);
  r = post("/api/v1/remove", {{"frame", 75}});
  EXPECT_EQ(r.body["frame"], 75) << r.body.dump();
  // A cut on one frame: off, then the other title on.
  r = post("/api/v1/batch", json::array({{{"action", "apply"}, {"title", dir_.Path("white.tga")}, {"frame", 100}},
                                         {{"action", "remove"}},
                                         {{"action", "apply"}, {"title", dir_.Path("black.tga")}}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["frame"], 100);

  // A frame already gone: refused, or run at the next frame when asked.
  const Reply status = Send(c, "GET", "/api/v1/status", "", viewer);
  ASSERT_EQ(status.status, 200) << status.body.dump();
  EXPECT_EQ(status.body["video"]["width"], kW);
  EXPECT_LT(status.body["frames"].get<long>(), 50) << "the test ran too slowly to schedule ahead";
  r = post("/api/v1/remove", {{"frame", 0}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"], "late");
  r = post("/api/v1/remove", {{"frame", 0}, {"late", "run"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["late"], true);
  EXPECT_GE(r.body["frame"].get<long>(), status.body["frames"].get<long>());
  EXPECT_LT(r.body["frame"].get<long>(), 50);
  input.Feed(10);
  WaitForFrames(c, op, 10);

  // What must be refused, and change nothing.
  const std::string big(70 * 1024, ' ');
  struct Case {
    std::string method, path, body;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  const Case bad[] = {
      {"GET", "/api/v1/nonesuch", "", op, 404, "not-found"},
      {"DELETE", "/api/v1/status", "", op, 405, "method"},
      {"POST", "/api/v1/status", "{}", op, 405, "method"},
      {"GET", "/api/v1/apply", "", op, 405, "method"},
      {"POST", "/api/v1/apply", "{\"title\":", op, 400, "body"},
      {"POST", "/api/v1/apply", "[[[[[[1]]]]]]", op, 400, "body"},
      {"POST", "/api/v1/apply", "{\"title\":true}", op, 400, "field"},
      {"POST", "/api/v1/apply", "{}", op, 400, "field"},
      {"POST", "/api/v1/apply", "{\"title\":0,\"colour\":1}", op, 400, "body"},
      {"POST", "/api/v1/remove", "{\"frame\":-1}", op, 400, "field"},
      {"POST", "/api/v1/remove", "{\"frame\":1.5}", op, 400, "field"},
      {"POST", "/api/v1/fadeout", "{\"seconds\":1e9}", op, 400, "field"},
      {"POST", "/api/v1/fadeout", "{\"late\":\"maybe\"}", op, 400, "field"},
      {"POST", "/api/v1/apply", "{\"title\":99}", op, 404, "no-title"},
      {"POST", "/api/v1/apply", "{\"title\":\"/nonexistent.png\"}", op, 404, "no-title"},
      // The white title with a NUL after it: not a shorter path to the same file.
      {"POST", "/api/v1/apply", "{\"title\":\"" + dir_.Path("white.tga") + "\\u0000.png\"}", op, 400, "field"},
      {"POST", "/api/v1/apply", "{\"title\":\"" + dir_.Path("white.tga") + "\\n\"}", op, 400, "field"},
      {"POST", "/api/v1/batch", "[{\"action\":\"remove\"},{\"action\":\"explode\"}]", op, 400, "body"},
      {"POST", "/api/v1/batch", "[{\"action\":\"remove\",\"frame\":90},{\"action\":\"remove\",\"frame\":91}]", op, 400,
       "body"},
      {"POST", "/api/v1/batch", "[]", op, 400, "body"},
      {"POST", "/api/v1/remove", big, op, 413, "too-large"},
      {"GET", "/api/v1/status", "", {}, 401, "unauthorized"},
      {"GET", "/api/v1/status", "", {{"Authorization", "Bearer not-the-token-at-all"}}, 403, "forbidden"},
      {"GET", "/api/v1/status", "", {{"Authorization", "Basic " + kOperator}}, 401, "unauthorized"},
      {"POST", "/api/v1/remove", "{}", viewer, 403, "forbidden"},
      {"GET",
       "/api/v1/status",
       "",
       {{"Authorization", "Bearer " + kOperator}, {"Origin", "http://evil.example"}},
       403,
       ""},
  };
  for (const Case& b : bad) {
    const Reply got = Send(c, b.method, b.path, b.body, b.headers);
    EXPECT_EQ(got.status, b.status) << b.method << " " << b.path << " " << b.body.substr(0, 60) << ": "
                                    << got.body.dump();
    if (!b.error.empty()) {
      EXPECT_EQ(got.body.value("error", ""), b.error) << b.method << " " << b.path << " " << b.body.substr(0, 60);
      EXPECT_FALSE(got.body.value("message", "").empty()) << b.path;
    }
  }
  // The command line's client says the same.
  const std::string ctl = std::string(TAVRIN_BIN) + " ctl --console http://127.0.0.1:" + std::to_string(port) +
                          " --token-file " + dir_.Path("operator.token") + " ";
  CommandResult shown = Shell(ctl + "status");
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("\"width\":64"), std::string::npos) << shown.out;
  shown = Shell(ctl + "remove --frame 1");
  EXPECT_EQ(shown.status, 1) << shown.out;
  EXPECT_NE(shown.out.find("has gone out"), std::string::npos) << shown.out;
  shown = Shell(ctl + "apply " + dir_.Path("missing.tga"));
  EXPECT_EQ(shown.status, 1) << shown.out;
  // A script's tally light: each event's data on a line as it comes, while
  // the frames up to the last cut and a little past it go through.
  Shell("(timeout 60 " + ctl + "events > " + dir_.Path("events.txt") + ") > /dev/null 2>&1 &");
  const auto said = [&](const std::string& what) {
    std::ifstream f(dir_.Path("events.txt"));
    return std::string(std::istreambuf_iterator<char>(f), {}).find(what) != std::string::npos;
  };
  // Its stream is open once the frame count of a second reaches it.
  for (int i = 0; i < 1000 && !said("\"type\":\"frame\""); ++i) {
    if (i % 10 == 0 && input.Fed() < 110) input.Feed(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(said("\"type\":\"frame\""));
  Shell("pkill -f 'ctl --console http://127.0.0.1:" + std::to_string(port) + "'");
  input.Feed(110 - input.Fed());

  light.join();
  // In order, numbered one after another, and the tally exactly at the cuts.
  std::vector<std::pair<std::string, long>> tallies;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(events[i].id, events[i - 1].id + 1) << events[i].type;
    }
    // (The stream may open before the first frame's tally, "off".)
    if (events[i].type == "tally" && events[i].data["frame"] > 0) {
      tallies.emplace_back(events[i].data["state"], events[i].data["frame"]);
    }
  }
  const std::vector<std::pair<std::string, long>> cuts = {{"on", 50}, {"off", 75}, {"on", 100}};
  EXPECT_EQ(tallies, cuts);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) { return e.type == "frame"; }));
  // A light that lost its connection after the first cut hears everything since.
  ASSERT_GE(events.size(), 3u);
  const std::uint64_t after = events[0].id;
  const std::vector<Event> missed =
      listen(std::to_string(after), [&](const Event& e) { return e.id >= events.back().id; });
  ASSERT_FALSE(missed.empty());
  EXPECT_EQ(missed.front().id, after + 1);
  EXPECT_EQ(missed.back().id, events.back().id);
  input.Feed(kFrames - input.Fed());
  input.End();

  ASSERT_EQ(Wait(), 0);
  const std::vector<char> tally = Tally();
  ASSERT_EQ(tally.size(), static_cast<std::size_t>(kFrames));
  std::string expected(kFrames, '.');
  for (int i = 50; i < 75; ++i) expected[i] = 'W';
  for (int i = 100; i < kFrames; ++i) expected[i] = 'B';
  EXPECT_EQ(std::string(tally.begin(), tally.end()), expected);
}

// The session and the properties, read and changed through the API as the
// pages would; what the API saves is what the session file then holds.
// The status tells what the program shows apart from what the next take
// will use: properties changed after a take, a title list replaced, and a
// take the filter drops during a fade-in leave on_air as the program has it,
// and the drop is a notice.
TEST_F(Api, TheStatusIsTheProgramsAndADroppedTakeIsANotice) {
  PacedInput input(dir_.Path("paced.y4m"));
  const int port = Start("paced.y4m");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  auto status = [&] {
    const Reply r = Send(c, "GET", "/api/v1/status", "", op);
    EXPECT_EQ(r.status, 200);
    return r.body;
  };

  ASSERT_EQ(Send(c, "PATCH", "/api/v1/properties", R"({"opacity":77,"fade_in":0})", op).status, 200);
  ASSERT_EQ(Send(c, "POST", "/api/v1/apply", json({{"title", dir_.Path("white.tga")}, {"frame", 2}}).dump(), op).status,
            200);
  input.Feed(5);
  WaitForFrames(c, op, 5);
  ASSERT_EQ(Send(c, "PATCH", "/api/v1/properties", R"({"opacity":10,"fade_in":30})", op).status, 200);
  ASSERT_EQ(Send(c, "PUT", "/api/v1/session",
                 json({{"count", 1}, {"paths", {dir_.Path("black.tga")}}, {"titles", {"Black"}}}).dump(), op)
                .status,
            200);
  json s = status();
  EXPECT_EQ(s["on_air"]["state"], "on");
  EXPECT_EQ(s["on_air"]["path"], dir_.Path("white.tga"));
  EXPECT_FALSE(s["on_air"].contains("index"));  // no longer in the list
  EXPECT_EQ(s["on_air"]["properties"]["opacity"], 77);
  EXPECT_EQ(s["properties"]["opacity"], 10);

  // Black fades in for 30 s; white asked for meanwhile is dropped.
  ASSERT_EQ(Send(c, "POST", "/api/v1/apply", json({{"title", dir_.Path("black.tga")}, {"frame", 6}}).dump(), op).status,
            200);
  ASSERT_EQ(Send(c, "POST", "/api/v1/apply", json({{"title", dir_.Path("white.tga")}, {"frame", 8}}).dump(), op).status,
            200);
  input.Feed(6);
  WaitForFrames(c, op, 11);
  s = status();
  EXPECT_EQ(s["on_air"]["state"], "fading-in") << s.dump();
  EXPECT_EQ(s["on_air"]["path"], dir_.Path("black.tga"));
  EXPECT_EQ(s["on_air"]["index"], 0);
  EXPECT_EQ(s["on_air"]["properties"]["opacity"], 10);
  // The events from the first: the drop is told once, naming the title.
  std::string notice;
  {
    httplib::Client stream("127.0.0.1", port);
    stream.set_read_timeout(10);
    std::string buffer;
    stream.Get("/api/v1/events", {{"Authorization", "Bearer " + kViewer}, {"Last-Event-ID", "0"}},
               [&](const char* data, std::size_t n) {
                 buffer.append(data, n);
                 const std::string head = "event: notice\ndata: ";
                 const std::size_t at = buffer.find(head);
                 if (at == std::string::npos) return true;
                 const std::size_t from = at + head.size(), end = buffer.find('\n', from);
                 if (end == std::string::npos) return true;
                 notice = buffer.substr(from, end - from);
                 return false;
               });
  }
  const json n = json::parse(notice.empty() ? "{}" : notice);
  EXPECT_EQ(n.value("kind", ""), "take_dropped") << notice;
  EXPECT_EQ(n.value("message", ""),
            "Title (white.tga) did not go on air: a fade-in was running; the take was dropped");

  input.End();
  ASSERT_EQ(Wait(), 0);
}

TEST_F(Api, SessionsAndPropertiesAreTheShowsOwn) {
  ASSERT_EQ(Shell(std::string(TAVRIN_BIN) + " session new " + dir_.Path("show.qxs") + " --title " +
                  dir_.Path("white.tga") + "=White --title " + dir_.Path("black.tga") + "=Black")
                .status,
            0);
  PacedInput input(dir_.Path("paced.y4m"));
  const int port = Start("paced.y4m", "--session-dir " + dir_.Path(""));
  ASSERT_GT(port, 0);
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  const httplib::Headers viewer = {{"Authorization", "Bearer " + kViewer}};

  Reply r = Send(c, "POST", "/api/v1/session/open", json({{"path", dir_.Path("show.qxs")}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["titles"], json::array({"White", "Black"}));
  r = Send(c, "PATCH", "/api/v1/properties",
           json({{"corner", 1011}, {"offset", {4, 2}}, {"opacity", 128}, {"fade_out", 0.5}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["properties"]["corner"], 1011);
  EXPECT_EQ(r.body["properties"]["offset"], json::array({4, 2}));
  EXPECT_EQ(r.body["session"]["titles"][1]["text"], "Black");
  // A viewer reads the same, under the same keys.
  r = Send(c, "GET", "/api/v1/session", "", viewer);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["opacity"], 128);
  EXPECT_EQ(r.body["offset"], json::array({4, 2}));
  EXPECT_FALSE(r.body.contains("graphic_opac")) << r.body.dump();
  // The session file's names still set them.
  r = Send(c, "PATCH", "/api/v1/properties", R"({"graphic_opac":128,"X_Offset":4})", op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["properties"]["opacity"], 128);

  // Refused, and nothing changes.
  const struct {
    std::string method, path, body;
    int status;
  } bad[] = {
      {"PATCH", "/api/v1/properties", R"({"corner":7})", 400},
      {"PATCH", "/api/v1/properties", R"({"offset":[1]})", 400},
      {"PATCH", "/api/v1/properties", R"({"opacity":"high"})", 400},
      {"PATCH", "/api/v1/properties", R"({"colour":1})", 400},
      {"PATCH", "/api/v1/properties", R"({"opacity":256})", 400},
      {"PATCH", "/api/v1/properties", R"({"load_last":0})", 400},
      {"PATCH", "/api/v1/properties", R"({"opacity":1,"graphic_opac":2})", 400},
      {"PUT", "/api/v1/session", R"({"count":2,"paths":["a"],"titles":["x","y"]})", 400},
      {"POST", "/api/v1/session/open", json({{"path", dir_.Path("nonexistent/show.qxs")}}).dump(), 404},
      {"POST", "/api/v1/session/open", R"({"path":"/nonexistent/show.qxs"})", 403},
      {"POST", "/api/v1/session/open", R"({"file":"x"})", 400},
      {"POST", "/api/v1/session/save", json({{"path", dir_.Path("nonexistent/show.qxs")}}).dump(), 409},
      {"POST", "/api/v1/session/save", R"({"path":"/nonexistent/show.qxs"})", 403},
      {"PATCH", "/api/v1/properties", R"({"corner":1012})", -403},
  };
  for (const auto& b : bad) {
    const Reply got = Send(c, b.method, b.path, b.body, b.status < 0 ? viewer : op);
    EXPECT_EQ(got.status, std::abs(b.status)) << b.method << " " << b.path << " " << b.body;
  }
  r = Send(c, "GET", "/api/v1/session", "", op);
  EXPECT_EQ(r.body["corner"], 1011);
  EXPECT_EQ(r.body["count"], 2);

  // A new title list, and the store setting off, then saved where the API is
  // told; changing a property on the way keeps the setting as it was.
  r = Send(c, "PUT", "/api/v1/session",
           json({{"count", 1}, {"paths", {dir_.Path("black.tga")}}, {"titles", {"Only"}}, {"load_last", 0}}).dump(),
           op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["load_last"], 0);
  r = Send(c, "PATCH", "/api/v1/properties", R"({"fade_in":0})", op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "POST", "/api/v1/session/save", json({{"path", dir_.Path("saved.qxs")}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const CommandResult shown = Shell(std::string(TAVRIN_BIN) + " session show " + dir_.Path("saved.qxs"));
  ASSERT_EQ(shown.status, 0) << shown.out;
  const json saved = json::parse(shown.out, nullptr, false);
  EXPECT_EQ(saved["titles"], json::array({"Only"}));
  EXPECT_EQ(saved["corner"], 1011);
  EXPECT_EQ(saved["load_last"], 0);
  EXPECT_EQ(saved["opacity"], 128);
  // The same from the command line.
  const std::string ctl = std::string(TAVRIN_BIN) + " ctl --console http://127.0.0.1:" + std::to_string(port) +
                          " --token-file " + dir_.Path("operator.token") + " ";
  CommandResult said = Shell(ctl + "save " + dir_.Path("again.qxs"));
  EXPECT_EQ(said.status, 0) << said.out;
  EXPECT_EQ(Shell(std::string(TAVRIN_BIN) + " session show " + dir_.Path("again.qxs")).status, 0);
  said = Shell(ctl + "open " + dir_.Path("nonexistent.qxs"));
  EXPECT_EQ(said.status, 1) << said.out;
  said = Shell(ctl + "open " + dir_.Path("saved.qxs") + " --frame 3");
  EXPECT_EQ(said.status, 2) << said.out;
  said = Shell(ctl + "open " + dir_.Path("saved.qxs"));
  EXPECT_EQ(said.status, 0) << said.out;
  // The title by its index goes on air with the properties set.
  r = Send(c, "POST", "/api/v1/apply", R"({"title":0})", op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  input.Feed(5);
  input.End();
  ASSERT_EQ(Wait(), 0);
  const std::vector<std::uint8_t> all = test::ReadBytes(dir_.Path("out.y4m"));
  ASSERT_GT(all.size(), kFrameBytes + 100);
  // The last frame: black at half opacity, at the top left, 4 and 2 in.
  const std::size_t last = all.size() - kFrameBytes;
  EXPECT_LT(all[last + 6 * kW + 10], 100);
  EXPECT_EQ(all[last + 20 * kW + 40], 0x80);
}

// Session requests from a hostile operator: nothing outside the session
// folders is read, written or told about, a file that is not a session is
// never replaced, and a path is never cut short at a control character.
TEST_F(Api, HostileSessionRequestsChangeNothing) {
  namespace fs = std::filesystem;
  const std::string shows = fs::canonical(dir_.Path("")).string() + "/shows";
  const std::string outside = fs::canonical(dir_.Path("")).string() + "/outside";
  fs::create_directories(shows);
  fs::create_directories(outside);
  const auto write = [](const std::string& path, const std::string& text) {
    test::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  write(shows + "/notes.txt", "the operator's notes\n");
  write(shows + "/junk.qxs", "not a session at all");
  write(outside + "/there.qxs", "someone else's file");
  write(outside + "/target.txt", "a file a link points at");
  fs::create_symlink(outside + "/target.txt", shows + "/link.qxs");
  fs::create_symlink(outside, shows + "/door");
  // Every file in both folders with its bytes, links as their targets.
  const auto tree = [&] {
    std::vector<std::pair<std::string, std::string>> all;
    for (const std::string& root : {shows, outside}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::vector<std::uint8_t> bytes =
            e.is_symlink() ? std::vector<std::uint8_t>() : test::ReadBytes(e.path().string());
        all.emplace_back(e.path().string(), e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                                                           : std::string(bytes.begin(), bytes.end()));
      }
    }
    std::sort(all.begin(), all.end());
    return all;
  };

  const int port = Start("in.y4m", "--session-dir " + shows);
  ASSERT_GT(port, 0);
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  const Reply before = Send(c, "GET", "/api/v1/session", "", op);
  ASSERT_EQ(before.status, 200);
  const auto files = tree();

  const auto path = [](const std::string& p) { return json({{"path", p}}).dump(); };
  struct Case {
    std::string method, route, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"POST", "session/save", path(shows + "/junk.qxs"), 409, "not-session"},
      {"POST", "session/open", path(shows + "/junk.qxs"), 400, "bad-file"},
      {"POST", "session/save", path(shows + "/notes.txt"), 403, "not-qxs"},
      {"POST", "session/open", path(shows + "/notes.txt"), 403, "not-qxs"},
      {"POST", "session/save", path(shows + "/link.qxs"), 403, "outside-folders"},
      {"POST", "session/open", path(shows + "/link.qxs"), 403, "outside-folders"},
      {"POST", "session/save", path(shows + "/door/there.qxs"), 403, "outside-folders"},
      {"POST", "session/save", path(shows + "/door/new.qxs"), 403, "outside-folders"},
      {"POST", "session/save", path(shows + "/../outside/new.qxs"), 403, "outside-folders"},
      {"POST", "session/save", path(outside + "/there.qxs"), 403, "outside-folders"},
      {"POST", "session/save", path(outside + "/absent.qxs"), 403, "outside-folders"},
      {"POST", "session/open", path(outside + "/there.qxs"), 403, "outside-folders"},
      {"POST", "session/open", path(outside + "/absent.qxs"), 403, "outside-folders"},
      {"POST", "session/save", path("relative.qxs"), 403, "outside-folders"},
      // A NUL would cut the path short where the system reads it; a newline
      // would forge lines wherever the path is written.
      {"POST", "session/save", "{\"path\":\"" + shows + "/a\\u0000.qxs\"}", 400, "field"},
      {"POST", "session/open", "{\"path\":\"" + shows + "/a\\u0000.qxs\"}", 400, "field"},
      {"POST", "session/save", path(shows + "/a\nb.qxs"), 400, "field"},
      {"POST", "session/open", path(shows + "/a\nb.qxs"), 400, "field"},
      {"PUT", "session", json({{"count", 1}, {"paths", {shows + "/x\n.tga"}}, {"titles", {"X"}}}).dump(), 400, "field"},
      {"PUT", "session", json({{"count", 1}, {"paths", {shows + "/x.tga"}}, {"titles", {"X\r"}}}).dump(), 400, "field"},
      {"PUT", "session", "{\"currentPath\":\"/a\\u0000b.tga\"}", 400, "field"},
      {"PUT", "session", "{\"sessionName\":\"a\\u001bb\"}", 400, "field"},
      // A later save without a path writes where the session's path says.
      {"PUT", "session", json({{"sessionPath", outside + "/there.qxs"}}).dump(), 403, "outside-folders"},
      {"PUT", "session", json({{"sessionPath", shows + "/notes.txt"}}).dump(), 403, "not-qxs"},
  };
  std::vector<Reply> answers;
  for (const Case& k : cases) {
    const Reply got = Send(c, k.method, "/api/v1/" + k.route, k.body, op);
    EXPECT_EQ(got.status, k.status) << k.route << " " << k.body << ": " << got.body.dump();
    EXPECT_EQ(got.body.value("error", ""), k.error) << k.route << " " << k.body;
    EXPECT_FALSE(got.body.value("message", "").empty()) << k.route << " " << k.body;
    answers.push_back(got);
  }
  EXPECT_EQ(tree(), files);
  EXPECT_FALSE(fs::exists(shows + "/a")) << "a path was cut short at its NUL";
  EXPECT_EQ(Send(c, "GET", "/api/v1/session", "", op).body, before.body);
  // Outside, a file that is there and one that is not get the same answer,
  // and it names the folders.
  for (std::size_t i : {9u, 11u}) {
    EXPECT_EQ(answers[i].body, answers[i + 1].body) << cases[i].body;
    EXPECT_NE(answers[i].body.value("message", "").find(shows), std::string::npos) << answers[i].body.dump();
    EXPECT_EQ(answers[i].body.value("message", "").find(outside), std::string::npos) << answers[i].body.dump();
  }
  EXPECT_EQ(answers[4].body, answers[9].body);  // a link out is outside like any other path

  // Within the folder: saved, and read back as any session file is.
  Reply r = Send(c, "PUT", "/api/v1/session",
                 json({{"count", 1}, {"paths", {dir_.Path("white.tga")}}, {"titles", {"Kept"}}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "POST", "/api/v1/session/save", path(shows + "/show.qxs"), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const CommandResult shown = Shell(std::string(TAVRIN_BIN) + " session show " + shows + "/show.qxs");
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_EQ(json::parse(shown.out, nullptr, false)["titles"], json::array({"Kept"})) << shown.out;
  // Saved again over itself, a session file, and once more by the session's own path.
  r = Send(c, "PATCH", "/api/v1/properties", R"({"opacity":99})", op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "POST", "/api/v1/session/save", "{}", op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["path"], shows + "/show.qxs");
  EXPECT_EQ(json::parse(Shell(std::string(TAVRIN_BIN) + " session show " + shows + "/show.qxs").out, nullptr,
                        false)["opacity"],
            99);
  r = Send(c, "POST", "/api/v1/session/open", path(shows + "/show.qxs"), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["titles"], json::array({"Kept"}));
  ASSERT_EQ(Wait(), 0);
}

// With no --session-dir, the session the show started with has its folder,
// and the installation folder keeps the store: those two, and no others.
TEST_F(Api, TheStartingSessionsFolderAndTheInstallationFolderByDefault) {
  namespace fs = std::filesystem;
  const std::string shows = fs::canonical(dir_.Path("")).string() + "/shows";
  fs::create_directories(shows);
  ASSERT_EQ(Shell(std::string(TAVRIN_BIN) + " session new " + shows + "/start.qxs --title " + dir_.Path("white.tga") +
                  "=White")
                .status,
            0);
  const int port = Start("in.y4m", "--session " + shows + "/start.qxs");
  ASSERT_GT(port, 0);
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  Reply r = Send(c, "POST", "/api/v1/session/save", json({{"path", shows + "/copy.qxs"}}).dump(), op);
  EXPECT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "POST", "/api/v1/session/save", json({{"path", dir_.Path("beside.qxs")}}).dump(), op);
  EXPECT_EQ(r.status, 403) << r.body.dump();
  const std::string installed =
      fs::weakly_canonical(fs::path(TAVRIN_BIN).parent_path() / ".." / "share" / "tavrin").string();
  EXPECT_EQ(r.body.value("message", ""),
            "sessions are opened and saved only in " + shows + ", " + installed + ", by a path with no symbolic link");
  EXPECT_FALSE(fs::exists(dir_.Path("beside.qxs")));
  ASSERT_EQ(Wait(), 0);
  EXPECT_EQ(Shell(std::string(TAVRIN_BIN) + " session show " + shows + "/copy.qxs").status, 0);
}

// Sixteen controllers at once while the video streams: every request is
// answered as one that ran alone would be, no frame is lost or reordered, and
// the state afterwards is what the last request asked.
TEST_F(Api, SixteenControllersAtOnce) {
  // The video comes through a pipe at 25 frames a second for as long as the
  // controllers are busy, however slowly they are served (under the thread
  // sanitizer, say), and then ends.
  ASSERT_EQ(mkfifo(dir_.Path("load.y4m").c_str(), 0600), 0);
  // A show that died is told by its status and its log below, not by a
  // signal that ends the test's own process.
  signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread feed([&] {
    std::ofstream pipe(dir_.Path("load.y4m"), std::ios::binary);
    pipe << "YUV4MPEG2 W" << kW << " H" << kH << " F25:1 Ip A1:1 C420\n";
    for (int i = 0; !done || i < 50; ++i) {
      std::string frame(kFrameBytes, '\x80');
      frame[0] = static_cast<char>(20 + i % 200);  // which frame it is, top left
      pipe << "FRAME\n" << frame << std::flush;
      ++written;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  struct Join {
    std::thread& t;
    std::atomic<bool>& done;
    ~Join() {
      done = true;
      if (t.joinable()) t.join();
    }
  } join{feed, done};
  const int port = Start("load.y4m");
  ASSERT_GT(port, 0);

  constexpr int kClients = 16, kRequests = 2000;
  std::atomic<int> sent{0}, failed{0};
  std::mutex odd;
  std::vector<std::string> unexpected;
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&, k] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30);
      const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
      for (int n; (n = sent++) < kRequests;) {
        Reply r{0, json()};
        switch ((n + k) % 10) {
          case 0:
          case 1:
            r = Send(c, "POST", "/api/v1/apply", json({{"title", dir_.Path(n % 2 ? "white.tga" : "black.tga")}}).dump(),
                     op);
            break;
          case 2:
            r = Send(c, "POST", "/api/v1/remove", "{}", op);
            break;
          case 3:
            r = Send(c, "PATCH", "/api/v1/properties", json({{"opacity", 100 + n % 100}}).dump(), op);
            break;
          case 4:
            r = Send(c, "GET", "/api/v1/session", "", op);
            break;
          default:
            r = Send(c, "GET", "/api/v1/status", "", op);
        }
        if (r.status != 200) {
          ++failed;
          std::lock_guard lock(odd);
          if (unexpected.size() < 5) unexpected.push_back(std::to_string(r.status) + " " + r.body.dump());
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0) << (unexpected.empty() ? "" : unexpected.front());

  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  Reply r = Send(c, "PATCH", "/api/v1/properties", R"({"opacity":77})", op);
  ASSERT_EQ(r.status, 200);
  r = Send(c, "POST", "/api/v1/apply", json({{"title", dir_.Path("white.tga")}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const long applied = r.body["frame"];
  // However slowly a loaded machine moves the show on: the bound only keeps
  // a stuck show from hanging the test.
  for (int i = 0; i < 3000; ++i) {
    r = Send(c, "GET", "/api/v1/status", "", op);
    if (r.body["frames"].get<long>() > applied) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.body["properties"]["opacity"], 77);
  EXPECT_EQ(r.body["on_air"]["path"], dir_.Path("white.tga"));
  EXPECT_EQ(r.body["on_air"]["state"], "on");

  done = true;
  feed.join();
  ASSERT_EQ(Wait(), 0) << ShowLog();
  const std::vector<std::uint8_t> all = test::ReadBytes(dir_.Path("out.y4m"));
  std::size_t at = std::string(all.begin(), all.begin() + 200).find('\n') + 1;
  int frames = 0;
  for (; at + 6 + kFrameBytes <= all.size(); at += 6 + kFrameBytes, ++frames) {
    ASSERT_EQ(all[at + 6], 20 + frames % 200) << "frame " << frames;
  }
  EXPECT_EQ(frames, written.load());
}

// A title file replaced under the same name goes on air as it is now, not as
// it was when first read: titles are known by their file's identity.
TEST_F(Api, ATitleReplacedOnDiskGoesOnAirAsItIsNow) {
  const std::string title = dir_.Path("replaced.tga");
  // Dated in the past, so that what is read of it is kept by its identity.
  const auto write = [&](std::uint32_t pixel, long secondsAgo) {
    test::WriteBytes(title, test::MakeTarga32(16, 8, std::vector<std::uint32_t>(128, pixel)));
    const timespec then{std::time(nullptr) - secondsAgo, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(utimensat(AT_FDCWD, title.c_str(), times, 0), 0);
  };
  write(0xFFFFFFFFu, 60);
  PacedInput input(dir_.Path("paced.y4m"));
  const int port = Start("paced.y4m");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};

  Reply r = Send(c, "POST", "/api/v1/apply", json({{"title", title}, {"frame", 10}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  input.Feed(14);
  WaitForFrames(c, op, 15);
  // The same name and size, another picture.
  write(0xFF000000u, 30);
  r = Send(c, "POST", "/api/v1/apply", json({{"title", title}, {"frame", 20}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  input.Feed(15);
  input.End();
  ASSERT_EQ(Wait(), 0);
  const std::vector<char> tally = Tally();
  const std::string expected = std::string(10, '.') + std::string(10, 'W') + std::string(10, 'B');
  EXPECT_EQ(std::string(tally.begin(), tally.end()), expected);
}

// Titles are read on the requests' own threads: while three of the largest
// titles are read for other requests, a title scheduled for frame 30 is on
// air exactly from frame 30. (How long frames then wait is bench/api_gap.sh's.)
TEST_F(Api, AScheduledTitleIsOnItsFrameWhileLargeTitlesAreRead) {
  std::vector<std::string> large;
  for (int i = 0; i < 3; ++i) {
    large.push_back(dir_.Path("large" + std::to_string(i) + ".png"));
    test::WriteBytes(large.back(), test::BlackPng1Bit(8192, 8192));
  }
  PacedInput input(dir_.Path("paced.y4m"));
  const int port = Start("paced.y4m");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};

  input.Feed(4);
  const Reply r = Send(c, "POST", "/api/v1/apply", json({{"title", dir_.Path("white.tga")}, {"frame", 30}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["frame"], 30);
  // Scheduled far ahead, they never go on air.
  std::vector<int> answers(large.size(), 0);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < large.size(); ++i) {
    readers.emplace_back([&, i] {
      httplib::Client reader("127.0.0.1", port);
      reader.set_read_timeout(300);
      answers[i] =
          Send(reader, "POST", "/api/v1/apply", json({{"title", large[i]}, {"frame", 1000000}}).dump(), op).status;
    });
  }
  input.Feed(40);
  for (std::thread& t : readers) t.join();
  for (std::size_t i = 0; i < large.size(); ++i) EXPECT_EQ(answers[i], 200) << large[i];
  input.Feed(5);
  input.End();
  ASSERT_EQ(Wait(), 0);
  const std::vector<char> tally = Tally();
  const std::string expected = std::string(30, '.') + std::string(20, 'W');
  EXPECT_EQ(std::string(tally.begin(), tally.end()), expected);
}

// The pages and the API share one session: what the API changes is on the
// Main page at once, and a take from the page then goes out with it rather
// than with what the page held before; a session the page saves is news to
// every API client.
// The Main page's controls the test works.
constexpr int kOpacityEdit = 1029, kFadeInButton = 1030, kTitleList = 1033, kSaveButton = 1047, kSessionGroup = 1049,
              kStatusLine = 1060;

TEST_F(Api, ThePagesAndTheApiShareOneSession) {
  const std::string show = dir_.Path("show.qxs");
  ASSERT_EQ(Shell(std::string(TAVRIN_BIN) + " session new " + show + " --title " + dir_.Path("white.tga") +
                  "=White --title " + dir_.Path("black.tga") + "=Black")
                .status,
            0);
  PacedInput input(dir_.Path("paced.y4m"));
  // With the pages, which the test works as a browser does.
  const CommandResult r0 =
      Shell("(" + std::string(TAVRIN_BIN) + " run --console 0 --token-file " + dir_.Path("operator.token") +
            " --viewer-token-file " + dir_.Path("viewer.token") + " --no-store --session-dir " + dir_.Path("") +
            " --input " + dir_.Path("paced.y4m") + " --output " + dir_.Path("out.y4m") + " --quiet; echo $? > " +
            dir_.Path("status") + ") > " + dir_.Path("run.log") + " 2>&1 & echo $!");
  pid_ = std::atoi(r0.out.c_str());
  int port = 0;
  std::string token, log;
  for (int i = 0; i < 200 && token.empty(); ++i) {
    std::ifstream file(dir_.Path("run.log"));
    log.assign(std::istreambuf_iterator<char>(file), {});
    const std::size_t at = log.find("console at http://127.0.0.1:"), mark = log.find("#token=");
    if (at != std::string::npos && mark != std::string::npos && log.find('\n', mark) != std::string::npos) {
      port = std::atoi(log.c_str() + at + 28);
      token = log.substr(mark + 7, log.find_first_of(" \n", mark) - mark - 7);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(token.empty()) << log;
  // The desk's address follows, without the token a file keeps.
  for (int i = 0; i < 200 && log.find("desk at") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    log = ShowLog();
  }
  EXPECT_NE(log.find("desk at http://127.0.0.1:" + std::to_string(port) + "/desk#token=TOKEN "), std::string::npos)
      << log;
  EXPECT_EQ(log.find(kOperator), std::string::npos) << log;
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(15);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  const httplib::Headers page = {{"X-Console-Token", token}};
  // A control of the Main page as the browser is shown it; null until then.
  std::uint64_t main = 0;
  const auto shown = [&](int id) {
    const httplib::Result r = c.Get("/state", page);
    const json state = r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
    if (!state.is_object()) return json();
    for (const json& w : state["windows"]) {
      const auto& cs = w["controls"];
      if (std::none_of(cs.begin(), cs.end(), [](const json& x) { return x["id"] == kFadeInButton; })) continue;
      main = w["handle"].get<std::uint64_t>();
      for (const json& x : cs) {
        if (x["id"] == id) return x;
      }
    }
    return json();
  };
  const auto field = [](const json& j, const std::string& key) {
    return j.is_object() ? j.value(key, json()) : json();
  };
  const auto until = [&](int id, const std::string& key, const json& value) {
    json got;
    for (int i = 0; i < 400 && field(got = shown(id), key) != value; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(field(got, key), value) << "control " << id;
  };
  const auto act = [&](json message) {
    message["window"] = main;
    const httplib::Result r = c.Post("/action", page, message.dump(), "application/json");
    return r ? r->status : -1;
  };
  until(kOpacityEdit, "text", "255");
  ASSERT_NE(main, 0u);

  Reply r = Send(c, "POST", "/api/v1/session/open", json({{"path", show}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "PATCH", "/api/v1/properties", R"({"opacity":40,"fade_in":0})", op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  until(kTitleList, "items", json::array({"White", "Black"}));
  until(kOpacityEdit, "text", "40");
  until(kSessionGroup, "text", "Session - show.qxs");

  // The take from the page keeps the API's opacity.
  EXPECT_LT(act({{"type", "select"}, {"id", kTitleList}, {"index", 1}}), 300);
  EXPECT_LT(act({{"type", "click"}, {"id", kFadeInButton}}), 300);
  json status;
  for (int i = 0; i < 400; ++i) {
    status = Send(c, "GET", "/api/v1/status", "", op).body;
    if (field(field(status, "on_air"), "path") == dir_.Path("black.tga")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(field(field(status, "on_air"), "path"), dir_.Path("black.tga")) << status.dump();
  EXPECT_EQ(field(field(field(status, "on_air"), "properties"), "opacity"), 40) << status.dump();
  // The page's status line says so once a frame with the take is out.
  json line;
  for (int i = 0; i < 400 && field(line = shown(kStatusLine), "text") != "Title (Black) is on."; ++i) {
    input.Feed(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(field(line, "text"), "Title (Black) is on.");
  // A new list from the API while it is on air: the page shows the list, and
  // the status still the program.
  r = Send(c, "PUT", "/api/v1/session",
           json({{"count", 1}, {"paths", {dir_.Path("white.tga")}}, {"titles", {"Only"}}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  until(kTitleList, "items", json::array({"Only"}));
  status = Send(c, "GET", "/api/v1/status", "", op).body;
  EXPECT_EQ(field(field(status, "on_air"), "path"), dir_.Path("black.tga")) << status.dump();
  EXPECT_TRUE(field(field(status, "on_air"), "index").is_null()) << status.dump();
  EXPECT_EQ(field(field(field(status, "on_air"), "properties"), "opacity"), 40) << status.dump();

  // Saved from the page: told at a frame after it, however late the
  // interface's thread comes to the click.
  EXPECT_LT(act({{"type", "click"}, {"id", kSaveButton}}), 300);
  std::vector<json> sessions;
  std::atomic<bool> heard{false};
  std::thread frames([&] {
    for (int i = 0; i < 200 && !heard; ++i) {
      input.Feed(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  {
    httplib::Client stream("127.0.0.1", port);
    stream.set_read_timeout(10);
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    stream.Get("/api/v1/events", {{"Authorization", "Bearer " + kViewer}, {"Last-Event-ID", "0"}},
               [&](const char* data, std::size_t n) {
                 buffer.append(data, n);
                 const std::string head = "event: session\ndata: ";
                 for (std::size_t at; (at = buffer.find(head)) != std::string::npos;) {
                   const std::size_t from = at + head.size(), end = buffer.find('\n', from);
                   if (end == std::string::npos) break;
                   sessions.push_back(json::parse(buffer.substr(from, end - from), nullptr, false));
                   buffer.erase(0, end);
                   if (field(sessions.back(), "action") == "saved") heard = true;
                 }
                 return !heard && std::chrono::steady_clock::now() < deadline;
               });
  }
  heard = true;
  frames.join();
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions.front(), json({{"type", "session"}, {"action", "opened"}, {"path", show}}));
  EXPECT_EQ(sessions.back(), json({{"type", "session"}, {"action", "saved"}, {"path", show}}));
  const json saved = json::parse(Shell(std::string(TAVRIN_BIN) + " session show " + show).out, nullptr, false);
  EXPECT_EQ(field(saved, "titles"), json::array({"Only"})) << saved.dump();

  // A take by the API: the page's status line says what the program shows.
  r = Send(c, "POST", "/api/v1/apply", json({{"title", dir_.Path("white.tga")}}).dump(), op);
  ASSERT_LT(r.status, 300) << r.body.dump();
  for (int i = 0; i < 400 && field(line = shown(kStatusLine), "text") != "Title (Only) is on."; ++i) {
    input.Feed(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(field(line, "text"), "Title (Only) is on.");

  input.End();
  ASSERT_EQ(Wait(), 0);
}

}  // namespace
}  // namespace vordic

namespace vordic {
namespace {

// An auto-off names the title it takes off: a later take makes it moot, and
// the show leaves it undone with an event rather than take off the new one.
TEST_F(Api, AFadeOutForATitleNoLongerOnAirIsLeftUndone) {
  PacedInput input(dir_.Path("paced.y4m"));
  const int port = Start("paced.y4m");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  const std::string white = dir_.Path("white.tga"), black = dir_.Path("black.tga");
  const json batch = json::array({
      {{"action", "apply"}, {"title", white}, {"frame", 5}},
  });
  Reply r = Send(c, "POST", "/api/v1/batch", batch.dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Taken off at 10 while it is on air; the one for 20 finds black there.
  r = Send(c, "POST", "/api/v1/remove", json({{"frame", 10}, {"if_on_air", white}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "POST", "/api/v1/apply", json({{"title", black}, {"frame", 15}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "POST", "/api/v1/remove", json({{"frame", 20}, {"if_on_air", white}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  for (const json& bad : {json({{"if_on_air", 5}}), json({{"if_on_air", ""}}), json({{"if_on_air", "a\nb"}})}) {
    r = Send(c, "POST", "/api/v1/fadeout", bad.dump(), op);
    EXPECT_EQ(r.status, 400) << bad.dump();
  }
  r = Send(c, "POST", "/api/v1/apply", json({{"title", white}, {"if_on_air", white}}).dump(), op);
  EXPECT_EQ(r.status, 400);
  input.Feed(24);
  input.End();
  ASSERT_EQ(Wait(), 0) << ShowLog();
  const std::vector<char> tally = Tally();
  EXPECT_EQ(std::string(tally.begin(), tally.end()),
            std::string(5, '.') + std::string(5, 'W') + std::string(5, '.') + std::string(10, 'B'));
}

// A template applied with its fields, kept in the session with them, and
// refused with the reason when a field is wrong.
TEST_F(Api, TemplatesAreFilledThroughTheApiAndKeptInTheSession) {
  // White where the tally looks, with a field that draws nothing there.
  const std::string svg = dir_.Path("bug.svg");
  const std::string text =
      "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='8'><rect width='16' height='8' fill='#ffffff'/>"
      "<text id='name' x='1' y='4' font-size='3' fill='#ffffff'>x</text></svg>";
  test::WriteBytes(svg, std::vector<std::uint8_t>(text.begin(), text.end()));
  PacedInput input(dir_.Path("paced.y4m"));
  const int port = Start("paced.y4m");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(input.Opened());
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};

  struct Refused {
    json body;
    int status;
    const char* said;
  } refused[] = {
      {{{"template", svg}, {"fields", {{"nmae", "x"}}}}, 404, "has no field 'nmae' (it has name)"},
      {{{"template", svg}, {"fields", {{"name", std::string(201, 'a')}}}}, 400, "201 characters long"},
      {{{"template", svg}, {"fields", {{"name", 5}}}}, 400, "is not a text"},
      {{{"template", svg}, {"fields", "name=x"}}, 400, "fields is an object"},
      {{{"template", svg}, {"title", 0}}, 400, "a title or a template, not both"},
      {{{"template", dir_.Path("white.tga")}, {"fields", {{"name", "x"}}}}, 400, "is not a template"},
  };
  for (const Refused& f : refused) {
    const Reply r = Send(c, "POST", "/api/v1/apply", f.body.dump(), op);
    EXPECT_EQ(r.status, f.status) << f.body.dump();
    EXPECT_NE(r.body.value("message", "").find(f.said), std::string::npos) << r.body.dump();
  }

  Reply r = Send(c, "POST", "/api/v1/apply",
                 json({{"template", svg}, {"fields", {{"name", "<b>Anna</b> & Co"}}}, {"frame", 5}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "PUT", "/api/v1/session",
           json({{"count", 2},
                 {"paths", {dir_.Path("black.tga"), svg}},
                 {"titles", {"Black", "Anna"}},
                 {"fields", {nullptr, {{"name", "Anna"}}}}})
               .dump(),
           op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body["fields"].size(), 2u) << r.body.dump();
  EXPECT_EQ(r.body["fields"][1]["name"], "Anna");
  r = Send(c, "GET", "/api/v1/status", "", op);
  ASSERT_EQ(r.status, 200);
  const json& entry = r.body["session"]["titles"][1];
  EXPECT_EQ(entry["template"], svg) << entry.dump();
  EXPECT_EQ(entry["fields"], json({{"name", "Anna"}}));
  EXPECT_EQ(entry["field_names"], json::array({"name"}));
  EXPECT_FALSE(r.body["session"]["titles"][0].contains("template"));
  r = Send(c, "POST", "/api/v1/apply", json({{"title", 0}, {"frame", 10}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  r = Send(c, "POST", "/api/v1/apply", json({{"title", 1}, {"frame", 15}}).dump(), op);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  input.Feed(19);
  input.End();
  ASSERT_EQ(Wait(), 0) << ShowLog();
  const std::vector<char> tally = Tally();
  EXPECT_EQ(std::string(tally.begin(), tally.end()),
            std::string(5, '.') + std::string(5, 'W') + std::string(5, 'B') + std::string(5, 'W'));
}

}  // namespace
}  // namespace vordic
