// tavrin run --api end to end: a Y4M input paced in real time, titles put on
// and off air by HTTP requests at the frames they name, the output read back
// frame by frame; and the requests the API must refuse without changing anything.

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    }
  }
  void TearDown() override {
    if (pid_ > 0) Shell("pkill -KILL -P " + std::to_string(pid_));
    unsetenv("VORDIC_REGISTRY");
  }

  // Starts the show; the port it listens on.
  int Start() {
    // In a subshell of its own, which writes the exit status when it ends.
    const CommandResult r =
        Shell("(" + std::string(TAVRIN_BIN) + " run --api 0 --token-file " + dir_.Path("operator.token") +
              " --viewer-token-file " + dir_.Path("viewer.token") + " --realtime --no-store --input " +
              dir_.Path("in.y4m") + " --output " + dir_.Path("out.y4m") + " --quiet; echo $? > " + dir_.Path("status") +
              ") > " + dir_.Path("run.log") + " 2>&1 & echo $!");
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

TEST_F(Api, TitlesGoOnAndOffAirAtTheFramesTheAnswersName) {
  const int port = Start();
  ASSERT_GT(port, 0);
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers op = {{"Authorization", "Bearer " + kOperator}};
  const httplib::Headers viewer = {{"Authorization", "Bearer " + kViewer}};
  auto post = [&](const std::string& path, const json& body) { return Send(c, "POST", path, body.dump(), op); };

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

  ASSERT_EQ(Wait(), 0);
  const std::vector<char> tally = Tally();
  ASSERT_EQ(tally.size(), static_cast<std::size_t>(kFrames));
  std::string expected(kFrames, '.');
  for (int i = 50; i < 75; ++i) expected[i] = 'W';
  for (int i = 100; i < kFrames; ++i) expected[i] = 'B';
  EXPECT_EQ(std::string(tally.begin(), tally.end()), expected);
}

}  // namespace
}  // namespace vordic
