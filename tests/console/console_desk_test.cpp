// The operator desk as the console serves it: its page with the main page's
// headers, and what each API token may ask of the desk's routes.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/console_server.h"

namespace vordic {
namespace {

const std::string kOperator = "operator-token-0123456789abcdef";
const std::string kViewer = "viewer-token-0123456789abcdef";

// The console with pages and an API whose handler says what reached it.
class DeskConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleApiOptions api;
    api.operatorToken = kOperator;
    api.viewerToken = kViewer;
    api.handler = [this](const ConsoleApiRequest& q, ConsoleApiResponse& a) {
      {
        std::lock_guard lock(mutex_);
        reached_.push_back(q.method + " " + q.path + "?" + q.query + (q.viewer ? " viewer" : ""));
      }
      if (q.path.find("/picture") != std::string::npos) {
        a.type = "image/png";
        a.body = "\x89PNG";
      } else {
        a.body = "{}";
      }
    };
    server.SetApi(std::move(api));
    std::string why;
    ASSERT_TRUE(server.Start("", 0, &why)) << why;
    client = std::make_unique<httplib::Client>("127.0.0.1", server.Port());
    client->set_read_timeout(15, 0);
  }
  void TearDown() override { server.Stop(); }

  std::vector<std::string> Reached() {
    std::lock_guard lock(mutex_);
    return std::exchange(reached_, {});
  }

  CConsoleServer server;
  std::unique_ptr<httplib::Client> client;

 private:
  std::mutex mutex_;
  std::vector<std::string> reached_;
};

TEST_F(DeskConsole, TheDeskPageIsServedWithTheMainPagesPolicy) {
  auto main = client->Get("/");
  ASSERT_TRUE(main);
  const std::string pagePolicy = main->get_header_value("Content-Security-Policy");
  auto desk = client->Get("/desk");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->status, 200);
  EXPECT_EQ(desk->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  EXPECT_EQ(desk->get_header_value("Content-Security-Policy"), pagePolicy);
  EXPECT_NE(pagePolicy.find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(pagePolicy.find("unsafe-inline"), std::string::npos);
  for (const char* header : {"X-Content-Type-Options", "Referrer-Policy", "X-Frame-Options", "Cache-Control"}) {
    EXPECT_EQ(desk->get_header_value(header), main->get_header_value(header)) << header;
  }
  EXPECT_FALSE(desk->has_header("Set-Cookie"));
  const std::pair<const char*, const char*> assets[] = {{"/desk.js", "text/javascript"}, {"/desk.css", "text/css"}};
  for (const auto& [path, type] : assets) {
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(type, 0), 0u) << path;
    // Its script and style run nothing when opened on their own.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'none'; frame-ancestors 'none'") << path;
  }
  for (const char* path : {"/desk/", "/desk.html", "/desk.jsx"}) {
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_NE(r->status, 200) << path;
  }
  EXPECT_TRUE(Reached().empty());
}

TEST_F(DeskConsole, TheViewerReadsTheDeskAndPicturesButChangesNothing) {
  struct Case {
    const char* method;
    std::string path, token;
    int status;
    std::string reached;  // what the handler saw; empty: it saw nothing
  };
  const Case cases[] = {
      {"GET", "/api/v1/desk?client=abcdefgh&name=Anna%20B", kViewer, 200,
       "GET desk?client=abcdefgh&name=Anna%20B viewer"},
      {"GET", "/api/v1/titles/3/picture?width=64", kViewer, 200, "GET titles/3/picture?width=64 viewer"},
      {"GET", "/api/v1/status", kViewer, 200, "GET status? viewer"},
      {"POST", "/api/v1/desk/claim", kViewer, 403, ""},
      {"POST", "/api/v1/desk/release", kViewer, 403, ""},
      {"PUT", "/api/v1/desk/settings", kViewer, 403, ""},
      {"GET", "/api/v1/desk/settings", kViewer, 403, ""},
      {"POST", "/api/v1/desk", kViewer, 403, ""},
      {"POST", "/api/v1/titles/3/picture", kViewer, 403, ""},
      {"GET", "/api/v1/titles/picture", kViewer, 403, ""},
      {"GET", "/api/v1/titles/3", kViewer, 403, ""},
      {"GET", "/api/v1/xtitles/3/picture", kViewer, 403, ""},
      {"POST", "/api/v1/desk/claim", kOperator, 200, "POST desk/claim?"},
      {"PUT", "/api/v1/desk/settings", kOperator, 200, "PUT desk/settings?"},
      {"GET", "/api/v1/desk?client=abcdefgh", "not-a-token-of-this-console", 403, ""},
  };
  for (const Case& c : cases) {
    const httplib::Headers auth = {{"Authorization", "Bearer " + c.token}};
    httplib::Result r = std::string(c.method) == "GET"    ? client->Get(c.path, auth)
                        : std::string(c.method) == "POST" ? client->Post(c.path, auth, "{}", "application/json")
                                                          : client->Put(c.path, auth, "{}", "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    const std::vector<std::string> reached = Reached();
    EXPECT_EQ(reached, c.reached.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reached})
        << c.method << " " << c.path;
    // An answer that is no picture is the API's JSON.
    const bool picture = c.status == 200 && c.path.find("/picture") != std::string::npos;
    EXPECT_EQ(r->get_header_value("Content-Type"), picture ? "image/png" : "application/json") << c.path;
    if (picture) {
      EXPECT_EQ(r->body, "\x89PNG");
    }
  }
}

// The program monitor through the API, for desks and tally displays: with
// either token, and nothing when the show has none.
TEST_F(DeskConsole, TheMonitorIsReadWithTheApisTokens) {
  for (const std::string& token : {kOperator, kViewer}) {
    auto r = client->Get("/api/v1/monitor.jpg", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }
  server.SetTimedMonitorSource([](std::string& jpeg, std::int64_t& ageMs) {
    jpeg = "\xFF\xD8 a frame";
    ageMs = 40;
    return true;
  });
  for (const std::string& token : {kOperator, kViewer}) {
    auto r = client->Get("/api/v1/monitor.jpg", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "\xFF\xD8 a frame");
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(r->get_header_value("X-Frame-Age-Ms"), "40");
  }
  auto r = client->Get("/api/v1/monitor.jpg", {{"Authorization", "Bearer not-a-token-of-this-console"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = client->Post("/api/v1/monitor.jpg", {{"Authorization", "Bearer " + kViewer}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_TRUE(Reached().empty());  // served by the console itself
}

TEST(ApiQuery, ParametersComeDecodedInOrderOrNotAtAll) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    std::size_t max;
    bool ok;
    Params params;
  };
  const Case cases[] = {
      {"", 4, true, {}},
      {"a=1&b=two", 4, true, {{"a", "1"}, {"b", "two"}}},
      {"name=Anna+B%C3%B6hm", 4, true, {{"name", "Anna B\xC3\xB6hm"}}},
      {"flag", 4, true, {{"flag", ""}}},
      {"a=1&&b=2&", 4, true, {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", 4, true, {{"a", "1"}, {"a", "2"}}},
      {"x%3Dy=1%262", 4, true, {{"x=y", "1&2"}}},
      {"a=1=2", 4, true, {{"a", "1=2"}}},
      {"a=1&b=2&c=3", 2, false, {}},
      {"a=%", 4, false, {}},
      {"a=%4", 4, false, {}},
      {"a=%4G", 4, false, {}},
      {"a%00=1", 4, false, {}},
      {"a=%00", 4, false, {}},
  };
  for (const Case& c : cases) {
    Params got = {{"stale", "entry"}};
    EXPECT_EQ(ApiQueryParams(c.query, c.max, &got), c.ok) << c.query;
    if (c.ok) {
      EXPECT_EQ(got, c.params) << c.query;
    }
  }
}

}  // namespace
}  // namespace vordic
