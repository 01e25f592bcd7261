// The API's scheduled actions against an overlay stand-in, with the
// user-interface loop run by the test (this thread) and frames stepped by a
// streaming thread of its own: a frame waits for the interface only while its
// actions are about to start, actions the interface reaches late follow their
// late rule, and none is lost without an event.

#include "host/api_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/ui/ui_thread.h"
#include "session/title_properties.h"

namespace vordic::host {
namespace {

using json = nlohmann::json;

// The overlay as the API sees it: what it was asked to do, in order, and the
// pictures it handed out, to see how long they are held.
class FakeOverlay final : public IOverlayControl, public IOverlayHost {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT GetSession(CSessionRecord* record) override { return CopyProperties(*session_, *record); }
  HRESULT ApplyTitle(CSessionRecord* record) override { return Did("apply " + ToUtf8(record->currentPath)); }
  HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) override {
    *width = 64;
    *height = 48;
    return S_OK;
  }
  HRESULT GetPreferences(CSessionRecord*) override { return S_OK; }
  HRESULT SetPreferences(CSessionRecord*) override { return S_OK; }
  HRESULT ResetPreferences() override { return S_OK; }
  HRESULT FadeOutTitle(double) override { return Did("fadeout"); }
  HRESULT RemoveTitle(double) override { return Did("remove"); }
  // The filter counts every change, the API's own among them.
  HRESULT SetSession(CSessionRecord* record) override {
    CopyProperties(*record, *session_);
    ChangeSession(IOverlayHost::SessionChanged, "");
    return S_OK;
  }
  HRESULT OpenSession(std::int32_t) override { return S_OK; }
  HRESULT SaveSessionAs(std::int32_t) override { return S_OK; }
  HRESULT SaveStore(std::int32_t) override { return S_OK; }
  HRESULT GetMainWindow(CSessionRecord* record) override {
    record->mainWindow = mainWindow;
    return S_OK;
  }
  HRESULT SetMainWindow(CSessionRecord*) override { return S_OK; }
  HRESULT GetPreferencesWindow(CSessionRecord* record) override {
    record->preferencesWindow = preferencesWindow;
    return S_OK;
  }
  HRESULT SetPreferencesWindow(CSessionRecord*) override { return S_OK; }

  HRESULT PreloadTitle(const char16_t* path, char16_t* message, std::uint32_t capacity,
                       std::shared_ptr<const imaging::Raster>* picture) override {
    std::lock_guard lock(mutex_);
    readOn_.push_back(std::this_thread::get_id());
    if (ToUtf8(path).find("missing") != std::string::npos) {
      CopyFixed(message, u"No such file", capacity);
      return E_FAIL;
    }
    auto made = std::make_shared<const imaging::Raster>(imaging::Raster::Allocate(4, 4));
    handed_.push_back(made);
    if (picture) *picture = made;
    return S_OK;
  }
  HRESULT StartWithoutStore() override { return S_OK; }
  HRESULT SetImageAlpha(std::int32_t) override { return S_OK; }
  HRESULT SetViewTurn(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
  HRESULT GetTally(std::int32_t* state, double* level, double* secondsLeft) override {
    *state = tally;
    *level = *secondsLeft = 0;
    return S_OK;
  }
  // While the tally says so, a title is on air with the session's properties.
  HRESULT GetOnAir(CSessionRecord* record) override {
    if (tally) CopyFixed(record->currentPath, u"/t/on.png");
    return tally ? CopyProperties(*session_, *record) : S_OK;
  }
  HRESULT GetLastDroppedTake(std::uint64_t* sequence, char16_t* message, std::uint32_t capacity) override {
    std::lock_guard lock(mutex_);
    *sequence = dropped_;
    if (message && capacity) CopyFixed(message, FromUtf8(droppedMessage_), capacity);
    return S_OK;
  }
  HRESULT GetLastSessionChange(std::uint64_t* sequence, std::int32_t* action, char16_t* path,
                               std::uint32_t capacity) override {
    std::lock_guard lock(mutex_);
    *sequence = sessionChanges_;
    *action = sessionAction_;
    if (path && capacity) CopyFixed(path, FromUtf8(sessionPath_), capacity);
    return S_OK;
  }
  // A page changed the session: what the filter counts then.
  void ChangeSession(std::int32_t action, const std::string& path) {
    std::lock_guard lock(mutex_);
    ++sessionChanges_;
    sessionAction_ = action;
    sessionPath_ = path;
  }
  void Drop(const std::string& message) {
    std::lock_guard lock(mutex_);
    ++dropped_;
    droppedMessage_ = message;
  }

  // The pages' windows, as they told the filter.
  HWND mainWindow = kNullWindow, preferencesWindow = kNullWindow;
  std::int32_t tally = 0;  // as GetTally tells it

  std::vector<std::string> done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  std::vector<std::thread::id> readOn() {
    std::lock_guard lock(mutex_);
    return readOn_;
  }
  // How many pictures handed out are still held by someone.
  int held() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& w : handed_) n += !w.expired();
    return n;
  }

 private:
  HRESULT Did(const std::string& what) {
    std::lock_guard lock(mutex_);
    done_.push_back(what);
    return S_OK;
  }
  std::mutex mutex_;
  std::vector<std::string> done_;
  std::vector<std::thread::id> readOn_;
  std::vector<std::weak_ptr<const imaging::Raster>> handed_;
  std::uint64_t dropped_ = 0;
  std::string droppedMessage_;
  std::uint64_t sessionChanges_ = 0;
  std::int32_t sessionAction_ = 0;
  std::string sessionPath_;
  // The title properties of the session, as the filter keeps them; the
  // interface's thread alone reads and sets them.
  static HRESULT CopyProperties(const CSessionRecord& from, CSessionRecord& to) {
    for (const TitleProperty& p : TitleProperties()) CopyTitleProperty(p, from, to);
    return S_OK;
  }
  std::unique_ptr<CSessionRecord> session_ = std::make_unique<CSessionRecord>();
};

// Runs the interface's loop here until everything posted so far has run.
void RunPostedTasks() {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  PostUiTask([reached] { *reached = true; });
  RunUiLoop([reached] { return reached->load(); });
}

// The events so far, each as its data with its type.
std::vector<json> EventsOf(ApiService& api) {
  std::uint64_t cursor = 0;
  const std::string text = api.Events(cursor, true);
  std::vector<json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("data: ", 0) == 0) events.push_back(json::parse(line.substr(6)));
  }
  return events;
}

std::vector<json> OfType(const std::vector<json>& events, const std::string& type) {
  std::vector<json> out;
  for (const json& e : events) {
    if (e.value("type", "") == type) out.push_back(e);
  }
  return out;
}

class ApiServiceTest : public ::testing::Test {
 protected:
  // This thread is the interface's, as the program's main thread is.
  void SetUp() override { RunPostedTasks(); }

  ConsoleApiResponse Post(ApiService& api, const std::string& route, const json& body) {
    ConsoleApiResponse response;
    api.Handle({"POST", route, body.dump()}, response);
    return response;
  }
  // Frames first to last through BeforeFrame on a streaming thread of their
  // own, as the program's source calls it; after is called there once the
  // last has gone.
  void Frames(ApiService& api, long first, long last, const std::function<void()>& after = nullptr) {
    std::thread streaming([&] {
      for (long i = first; i <= last; ++i) api.BeforeFrame(i);
      if (after) after();
    });
    streaming.join();
  }

  FakeOverlay overlay_;
  std::unique_ptr<CSessionRecord> properties_ = std::make_unique<CSessionRecord>();
};

// Each take the filter drops, whoever asked for it, becomes one notice at the
// next frame, with the filter's own words.
TEST_F(ApiServiceTest, DroppedTakesBecomeNotices) {
  ApiService api(overlay_, overlay_, *properties_, 64, 48, Rational{25, 1});
  Frames(api, 0, 1);
  overlay_.Drop("Title (a.png) did not go on air: a fade-in was running; the take was dropped");
  Frames(api, 2, 3);
  overlay_.Drop("Title (b.png) did not go on air: No such file or directory");
  Frames(api, 4, 4);
  const std::vector<json> notices = OfType(EventsOf(api), "notice");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0]["frame"], 2);
  EXPECT_EQ(notices[0]["kind"], "take_dropped");
  EXPECT_EQ(notices[0]["message"], "Title (a.png) did not go on air: a fade-in was running; the take was dropped");
  EXPECT_EQ(notices[1]["frame"], 4);
  EXPECT_EQ(notices[1]["message"], "Title (b.png) did not go on air: No such file or directory");
}

// Falling behind real time is in the status, and an event when it starts
// and when it stops, not at every reading.
TEST_F(ApiServiceTest, FallingBehindIsInTheStatusAndAnEventWhenItChanges) {
  ApiService api(overlay_, overlay_, *properties_, 64, 48, Rational{25, 1});
  CPaceMeter meter({25, 1}, false);
  // The last three seconds at ten frames a second: the status's own clock,
  // however late it reads, finds no more.
  const std::int64_t now = SteadyNs();
  for (long i = 0; i < 30; ++i) meter.Frame(i, now - (29 - i) * 100'000'000);
  api.SetPace(&meter);
  ConsoleApiResponse response;
  api.Handle({"GET", "status", ""}, response);
  ASSERT_EQ(response.status, 200) << response.body;
  const json pace = json::parse(response.body)["pace"];
  EXPECT_EQ(pace["rate"], 25);
  EXPECT_EQ(pace["behind"], true);
  EXPECT_LE(pace["fps"].get<double>(), 10.5);
  EXPECT_EQ(pace["late_frames"], 0);

  for (const bool behind : {true, true, false, false, true}) {
    api.NotePace({25, behind ? 9.9 : 25, behind, 0, false});
  }
  const std::vector<json> events = OfType(EventsOf(api), "pace");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["behind"], true);
  EXPECT_EQ(events[0]["fps"], 9.9);
  EXPECT_EQ(events[1]["behind"], false);
  EXPECT_EQ(events[2]["behind"], true);
}

// The interface's thread busy past the frame: the frame goes out without the
// actions; then, as each request said, they run late or not at all, and an
// event tells which. Those it never reaches are dropped when the run ends.
TEST_F(ApiServiceTest, ActionsTheInterfaceReachesLateFollowTheirLateRule) {
  // A thousand frames a second: a frame waits the shortest time for them.
  ApiService api(overlay_, overlay_, *properties_, 64, 48, Rational{1000, 1});
  struct Request {
    std::string route;
    json body;
  };
  const Request requests[] = {
      {"apply", {{"title", "/titles/refused.png"}, {"frame", 2}}},
      {"apply", {{"title", "/titles/late.png"}, {"frame", 2}, {"late", "run"}}},
      {"remove", {{"frame", 3}}},
      {"fadeout", {{"frame", 6}}},
      {"fadeout", {{"frame", 1000}, {"late", "run"}}},
  };
  for (const Request& r : requests) {
    const ConsoleApiResponse response = Post(api, r.route, r.body);
    ASSERT_EQ(response.status, 200) << r.route << ": " << response.body;
    EXPECT_EQ(json::parse(response.body)["frame"], r.body["frame"]);
  }
  EXPECT_EQ(overlay_.held(), 2);

  // Nobody runs the interface's loop while frames 0 to 4 go out.
  Frames(api, 0, 4);
  EXPECT_TRUE(overlay_.done().empty());
  RunPostedTasks();
  EXPECT_EQ(overlay_.done(), std::vector<std::string>{"apply /titles/late.png"});
  // The pictures are let go once their actions are settled, run or not.
  EXPECT_EQ(overlay_.held(), 0);

  std::vector<json> events = EventsOf(api);
  const std::vector<json> late = OfType(events, "late"), missed = OfType(events, "missed");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["asked"], 2);
  EXPECT_EQ(late[0]["frame"], 5);  // the first frame sure to show it
  EXPECT_EQ(late[0]["actions"], json::parse(R"([{"action":"apply","title":"/titles/late.png"}])"));
  ASSERT_EQ(missed.size(), 2u);
  EXPECT_EQ(missed[0]["asked"], 2);
  EXPECT_EQ(missed[0]["actions"][0]["title"], "/titles/refused.png");
  EXPECT_EQ(missed[1]["asked"], 3);
  EXPECT_EQ(missed[1]["actions"][0]["action"], "remove");
  EXPECT_FALSE(missed[1].value("message", "").empty());

  // Frame 6's action handed over and not reached, frame 1000's never due: the
  // run's end drops both, each with an event, and neither runs afterwards.
  Frames(api, 5, 7);
  api.Stop();
  RunPostedTasks();
  EXPECT_EQ(overlay_.done().size(), 1u);
  events = EventsOf(api);
  const std::vector<json> dropped = OfType(events, "dropped");
  ASSERT_EQ(dropped.size(), 2u);
  std::vector<long> asked = {dropped[0]["asked"], dropped[1]["asked"]};
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<long>{6, 1000}));
  EXPECT_FALSE(dropped[0].value("message", "").empty());
  EXPECT_EQ(OfType(events, "late").size(), 1u);
  EXPECT_EQ(OfType(events, "missed").size(), 2u);
  // Events keep their numbering across the kinds.
  std::uint64_t cursor = 0;
  const std::string text = api.Events(cursor, true);
  std::istringstream lines(text);
  std::uint64_t last = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("id: ", 0) != 0) continue;
    const std::uint64_t id = std::stoull(line.substr(4));
    EXPECT_EQ(id, last + 1);
    last = id;
  }
}

// Started in time, the actions are waited for: the frame they are for is the
// first to show them, and no event says they were late.
TEST_F(ApiServiceTest, ActionsStartedInTimeAreOnTheirOwnFrame) {
  // Half a frame a second: the frame waits up to its bound of seconds for the
  // loop below to start them, far more than a loaded machine takes.
  ApiService api(overlay_, overlay_, *properties_, 64, 48, Rational{1, 2});
  ASSERT_EQ(Post(api, "apply", {{"title", "/titles/a.png"}, {"frame", 1}}).status, 200);
  ASSERT_EQ(
      Post(api, "batch", json::parse(R"([{"action":"remove","frame":2},{"action":"apply","title":"/b.png"}])")).status,
      200);
  std::vector<std::string> seenAfter1, seenAfter2;
  std::atomic<bool> streamed{false};
  std::thread streaming([&] {
    api.BeforeFrame(0);
    api.BeforeFrame(1);
    seenAfter1 = overlay_.done();
    api.BeforeFrame(2);
    seenAfter2 = overlay_.done();
    PostUiTask([&] { streamed = true; });
  });
  RunUiLoop([&] { return streamed.load(); });
  streaming.join();
  EXPECT_EQ(seenAfter1, std::vector<std::string>{"apply /titles/a.png"});
  EXPECT_EQ(seenAfter2, (std::vector<std::string>{"apply /titles/a.png", "remove", "apply /b.png"}));
  const std::vector<json> events = EventsOf(api);
  EXPECT_TRUE(OfType(events, "late").empty());
  EXPECT_TRUE(OfType(events, "missed").empty());
  api.Stop();
  EXPECT_TRUE(OfType(EventsOf(api), "dropped").empty());
}

// A title is read on the request's own thread: with the interface's thread
// busy (nobody runs its loop), apply requests are still answered, and one
// without a frame runs late, when the thread comes to it, rather than never.
TEST_F(ApiServiceTest, TitlesAreReadOnTheRequestsThreadNotTheInterfaces) {
  ApiService api(overlay_, overlay_, *properties_, 64, 48, Rational{1000, 1});
  ConsoleApiResponse now, missing;
  std::thread request([&] {
    now = Post(api, "apply", {{"title", "/titles/now.png"}});
    missing = Post(api, "apply", {{"title", "/titles/missing.png"}, {"frame", 9}});
  });
  request.join();
  EXPECT_EQ(now.status, 200) << now.body;
  EXPECT_EQ(json::parse(now.body)["frame"], 0);
  EXPECT_EQ(missing.status, 404) << missing.body;
  ASSERT_EQ(overlay_.readOn().size(), 2u);
  EXPECT_NE(overlay_.readOn()[0], std::this_thread::get_id());
  Frames(api, 0, 1);
  EXPECT_TRUE(overlay_.done().empty());
  RunPostedTasks();
  EXPECT_EQ(overlay_.done(), std::vector<std::string>{"apply /titles/now.png"});
  const std::vector<json> late = OfType(EventsOf(api), "late");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["asked"], 0);
  api.Stop();
}

// What the pages do to the session is news to every client, told once at the
// next frame, or before the API's own change when that comes first; the
// API's own changes are told by the API alone, and reach the pages at once.
TEST_F(ApiServiceTest, TheSessionsThePagesChangeAreEventsAndTheApisChangesReachThePages) {
  std::vector<std::pair<HWND, WPARAM>> heard;
  const auto page = [&] {
    return CreateDialogIndirect(
        DialogTemplate{1, u"", 10, 10, u"MS Shell Dlg", 8, {}, false, {}}, kNullWindow,
        [&](HWND w, UINT m, WPARAM wParam, LPARAM lParam) -> INT_PTR {
          if (m == WM_REFRESH_PAGES && static_cast<LPARAM>(wParam) == lParam) heard.emplace_back(w, wParam);
          return 0;
        },
        0);
  };
  overlay_.mainWindow = page();
  overlay_.preferencesWindow = page();
  // Counted before the service first looked: not news.
  overlay_.ChangeSession(IOverlayHost::SessionOpened, "/s/start.qxs");
  ApiService api(overlay_, overlay_, *properties_, 64, 48, Rational{25, 1});
  Frames(api, 0, 0);
  overlay_.ChangeSession(IOverlayHost::SessionSaved, "/s/show.qxs");
  Frames(api, 1, 2);
  // Two between frames: the last tells where the session is now.
  overlay_.ChangeSession(IOverlayHost::SessionChanged, "/s/show.qxs");
  overlay_.ChangeSession(IOverlayHost::SessionOpened, "/s/other.qxs");
  Frames(api, 3, 3);
  overlay_.ChangeSession(IOverlayHost::SessionChanged, "/s/other.qxs");
  EXPECT_TRUE(heard.empty());
  ConsoleApiResponse response;
  api.Handle({"PUT", "session", R"({"count":0})"}, response);
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(heard, (std::vector<std::pair<HWND, WPARAM>>{{overlay_.mainWindow, kReloadSessionCode},
                                                         {overlay_.preferencesWindow, kReloadSessionCode}}));
  Frames(api, 4, 5);
  const std::vector<json> expected = {
      {{"type", "session"}, {"action", "saved"}, {"path", "/s/show.qxs"}},
      {{"type", "session"}, {"action", "opened"}, {"path", "/s/other.qxs"}},
      {{"type", "session"}, {"action", "changed"}},  // the page's, before the API's
      {{"type", "session"}, {"action", "changed"}},
  };
  EXPECT_EQ(OfType(EventsOf(api), "session"), expected);
  // With no page shown, there is nobody to tell.
  DestroyWindow(overlay_.mainWindow);
  DestroyWindow(overlay_.preferencesWindow);
  overlay_.mainWindow = overlay_.preferencesWindow = kNullWindow;
  api.Handle({"PUT", "session", R"({"count":0})"}, response);
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(heard.size(), 2u);
  api.Stop();
}

// Every title property under one key: PATCH takes it, and the session file's
// name for it as older scripts send; status shows it for the next take and
// for the program, GET session shows it; a value out of range is refused by
// that key and changes nothing. The pages' own are the session's alone. A
// row added to the table is held to the same.
TEST_F(ApiServiceTest, EveryTitlePropertyHasOneKeyInStatusSessionAndPatch) {
  ApiService api(overlay_, overlay_, *properties_, 64, 48, Rational{25, 1});
  overlay_.tally = 2;  // on air
  const auto call = [&](const std::string& method, const std::string& route, const json& body = nullptr) {
    ConsoleApiResponse response;
    api.Handle({method, route, body.is_null() ? "" : body.dump()}, response);
    return std::make_pair(response.status, json::parse(response.body, nullptr, false));
  };
  for (const TitleProperty& p : TitleProperties()) {
    const std::string key = p.key;
    SCOPED_TRACE(key);
    const auto number = [&](long long v) { return p.kind == PropertyKind::Seconds ? json(double(v)) : json(v); };
    const auto value = [&](long long v) { return p.parts() == 2 ? json::array({number(v), number(v)}) : number(v); };
    const auto byAttributes = [&](long long v) {
      json body = json::object();
      for (int i = 0; i < p.parts(); ++i) body[p.stored[i]] = number(v);
      return body;
    };
    const auto shown = [&](const json& expected) {
      const auto [status, s] = call("GET", "status");
      ASSERT_EQ(status, 200) << s.dump();
      const auto [sessionStatus, session] = call("GET", "session");
      ASSERT_EQ(sessionStatus, 200) << session.dump();
      EXPECT_EQ(session[key], expected) << session.dump();
      for (int i = 0; i < p.parts(); ++i) {
        if (key != p.stored[i]) {
          EXPECT_FALSE(session.contains(p.stored[i])) << session.dump();
        }
      }
      if (p.pagesOnly) {
        EXPECT_FALSE(s["properties"].contains(key)) << s.dump();
      } else {
        EXPECT_EQ(s["properties"][key], expected) << s.dump();
        EXPECT_EQ(s["on_air"]["properties"][key], expected) << s.dump();
      }
    };
    // The pages' own are set with the session.
    const std::string method = p.pagesOnly ? "PUT" : "PATCH", route = p.pagesOnly ? "session" : "properties";
    auto [status, body] = call(method, route, {{key, value(p.max)}});
    ASSERT_EQ(status, 200) << body.dump();
    shown(value(p.max));
    std::tie(status, body) = call(method, route, byAttributes(p.min));
    ASSERT_EQ(status, 200) << body.dump();
    shown(value(p.min));

    const json above = p.parts() == 2 ? json::array({p.min, p.max + 1}) : json(p.max + 1);
    std::tie(status, body) = call(method, route, {{key, above}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body.value("message", "").rfind("\"" + key + "\" takes ", 0), 0u) << body.dump();
    shown(value(p.min));
    if (p.pagesOnly) {
      std::tie(status, body) = call("PATCH", "properties", {{key, value(p.max)}});
      EXPECT_EQ(status, 400);
      EXPECT_NE(body.value("message", "").find("\"" + key + "\""), std::string::npos) << body.dump();
      shown(value(p.min));
    }
  }
  api.Stop();
}

}  // namespace
}  // namespace vordic::host
