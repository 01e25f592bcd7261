/*
 * These tests drive CConsoleServer end to end over HTTP from the ConsoleTest fixture. Sample
 * dialogs are created on the UI thread, their state is read back as JSON snapshots from /state or
 * the event stream, and actions are posted to /action. Seen records each message the dialog
 * procedure receives, together with the thread it ran on, so a test can show whether an action
 * reached the procedure and that it did so on the UI thread. The tests cover who may connect,
 * which messages parse, each control's action, modal dialogs, and the message box, colour and file
 * layers answered from the browser. They also cover help, images, the monitor, reopening, and
 * starting and stopping the server.
 */
#include "console/console_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/com/fixed_string.h"
#include "platform/ui/message_box.h"
#include "platform/ui/shell.h"
#include "tests/console/console_harness.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::ConsoleTest;
using test::EventReader;
using test::Eventually;
using test::json;
using test::OnUi;

// The environment is registered at static initialisation, before any test runs. gtest takes
// ownership of it, and the returned pointer is kept only so the call has somewhere to go.
const auto* const kUiEnvironment = ::testing::AddGlobalTestEnvironment(new test::UiThreadEnvironment);

// These control ids are distinct from IDOK, IDCANCEL and the -1 shared by the two labels, so each
// action can name its target alone.
constexpr int kPress = 1001, kCheck = 1002, kNumber = 1003, kList = 1004, kSlider = 1005, kStatus = 1006, kOff = 1007,
              kPicture = 1008, kOpenModal = 1009, kName = 1010;

// The function-local static is built once. 200 and 120 become the snapshot's cx and cy, and each
// control row reads id, kind, text, style, x, y, cx, cy. kNumber takes digits only, kOff starts
// disabled, and kPicture is a frame with kStyleNotify, the one control given mouse actions.
const DialogTemplate& Sample() {
  static const DialogTemplate t{300,
                                u"Sample",
                                200,
                                120,
                                u"MS Shell Dlg",
                                8,
                                {{kPress, ControlKind::Button, u"Press", 0, 7, 7, 50, 14},
                                 {kCheck, ControlKind::CheckBox, u"Check", 0, 7, 24, 50, 10},
                                 {kNumber, ControlKind::Edit, u"", kStyleNumber, 7, 38, 50, 12},
                                 {kName, ControlKind::Edit, u"", 0, 60, 38, 50, 12},
                                 {kList, ControlKind::ListBox, u"", 0, 7, 54, 60, 40},
                                 {kSlider, ControlKind::Slider, u"", 0, 70, 54, 60, 14},
                                 {kStatus, ControlKind::Static, u"status", 0, 70, 70, 60, 8},
                                 {kOff, ControlKind::Button, u"Off", kStyleDisabled, 70, 80, 40, 14},
                                 {kPicture, ControlKind::Frame, u"", kStyleNotify, 140, 7, 50, 40},
                                 {kOpenModal, ControlKind::Button, u"Modal", 0, 140, 50, 50, 14},
                                 {-1, ControlKind::Static, u"first label", 0, 7, 100, 50, 8},
                                 {-1, ControlKind::Static, u"second label", 0, 60, 100, 50, 8},
                                 {IDOK, ControlKind::DefaultButton, u"OK", 0, 140, 80, 50, 14},
                                 {IDCANCEL, ControlKind::Button, u"Cancel", 0, 140, 98, 50, 14}}};
  return t;
}

// This holds the OK ("Open") and Cancel pair run as a modal dialog. The snapshot test also reuses
// it as a child page.
const DialogTemplate& ModalTemplate() {
  static const DialogTemplate t{301,
                                u"Modal",
                                100,
                                50,
                                u"MS Shell Dlg",
                                8,
                                {{IDOK, ControlKind::DefaultButton, u"Open", 0, 7, 7, 40, 14},
                                 {IDCANCEL, ControlKind::Button, u"Cancel", 0, 7, 24, 40, 14}}};
  return t;
}

// What the sample dialog's procedure saw, read from the test's thread.
struct Seen {
  // The mutex guards messages and threads, which the UI thread appends to while the test thread
  // reads them.
  std::mutex mutex;
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> messages;
  std::vector<std::thread::id> threads;
  // -100 means the modal dialog has not returned yet. The value is atomic because the UI thread
  // writes it and the test polls it.
  std::atomic<INT_PTR> modalResult{-100};

  std::size_t Count(UINT message) {
    std::lock_guard lock(mutex);
    return std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return std::get<0>(m) == message; });
  }
  // Returns a copy taken under the lock, so the caller can search it without holding the mutex.
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> All() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// The procedure holds seen by reference, so seen has to stay alive while the dialog can receive
// messages. It returns 0 for every message. When kOpenModal is pressed, it stays inside
// RunOkCancelModal until the modal dialog is answered.
HWND MakeSample(Seen& seen) {
  return OnUi([&seen] {
    return CreateDialogIndirect(
        Sample(), kNullWindow,
        [&seen](HWND d, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
          {
            // The lock is released before the handling below. The modal run otherwise would keep
            // the mutex for as long as the dialog waits, and Count and All on the test thread
            // would block.
            std::lock_guard lock(seen.mutex);
            seen.messages.emplace_back(m, w, l);
            seen.threads.push_back(std::this_thread::get_id());
          }
          if (m == WM_INITDIALOG) {
            for (const char16_t* item : {u"one", u"two"}) {
              SendMessage(GetDlgItem(d, kList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            }
            // The slider range 0 to 10 is what makes position 11 a refused action and max 10 in
            // the snapshot.
            SendMessage(GetDlgItem(d, kSlider), TBM_SETRANGE, 1, MAKELPARAM(0, 10));
          }
          if (m == WM_COMMAND && LOWORD(w) == kPress) SetDlgItemText(d, kStatus, u"pressed");
          if (m == WM_COMMAND && LOWORD(w) == kOpenModal) {
            seen.modalResult = test::RunOkCancelModal(ModalTemplate(), d);
          }
          return 0;
        },
        0);
  });
}

// Snapshots without a generation read as 0.
std::uint64_t Generation(const json& state) { return state.value("generation", std::uint64_t{0}); }

// ---------------------------------------------------------------------------
// Who gets in

TEST_F(ConsoleTest, RequestsWithoutTheTokenAreRefusedAndChangeNothing) {
  Seen seen;
  const HWND d = MakeSample(seen);
  // This waits until a snapshot includes the dialog, so before is a state that already shows it.
  const auto before = StateWhen([&](const json& s) { return test::FindWindow(s, d) != nullptr; });
  ASSERT_TRUE(before);
  const std::size_t commands = seen.Count(WM_COMMAND);
  const std::string click = json{{"type", "click"}, {"window", d.value}, {"id", kPress}}.dump();
  // A cookie is no way in: a browser sends one to every port of the host.
  const std::vector<httplib::Headers> strangers = {{},
                                                   {{"X-Console-Token", std::string(token.size(), '0')}},
                                                   {{"X-Console-Token", token}, {"X-Console-Token", token}},
                                                   {{"Cookie", "vt_console_" + std::to_string(port) + "=" + token}},
                                                   {{"Authorization", "Bearer " + token}},
                                                   {{"X-Console-Token", server.ApiToken()}}};
  // The header sets are: none; a zero string of the token's length; the token sent twice; the
  // token in a cookie; the token as a bearer; and the operator API token in the console header.
  // Each must get 403 on every route.
  for (const auto& headers : strangers) {
    auto state = client->Get("/state", headers);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 403);
    EXPECT_NE(state->body.find("error"), std::string::npos);
    auto act = client->Post("/action", headers, click, "application/json");
    ASSERT_TRUE(act);
    EXPECT_EQ(act->status, 403);
    // The media routes are refused as well, since these requests carry no media key.
    for (const char* media : {"/image/1", "/monitor.jpg", "/help/QXhelp.html", "/files"}) {
      auto r = client->Get(media, headers);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403) << media;
    }
  }
  // The WM_COMMAND count and the generation are both unchanged, so no refused click reached the
  // dialog.
  EXPECT_EQ(seen.Count(WM_COMMAND), commands);
  EXPECT_EQ(Generation(State()), Generation(*before));
}

TEST_F(ConsoleTest, TheTokenTravelsAfterTheHashAndInAHeaderNeverInACookie) {
  EXPECT_GE(token.size(), 32u);  // 128 bits at least
  // The token follows '#', and browsers do not send a URL fragment to the server.
  EXPECT_EQ(server.Url(), "http://127.0.0.1:" + std::to_string(port) + "/#token=" + token);
  // The API's operator token is another secret.
  EXPECT_GE(server.ApiToken().size(), 32u);
  EXPECT_NE(server.ApiToken(), token);
  // The page itself holds nothing secret and is served to anyone who names
  // the console, with no cookie set.
  for (const char* address : {"/", "/?token=0123"}) {
    auto bare = client->Get(address);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 200) << address;
    EXPECT_FALSE(bare->has_header("Set-Cookie")) << address;
  }
  // Images, the monitor and help load without headers, with a key that opens
  // only them.
  auto keyed = client->Get("/state", Auth());
  ASSERT_TRUE(keyed);
  const std::string key = keyed->get_header_value("X-Console-Media-Key");
  EXPECT_GE(key.size(), 32u);
  EXPECT_NE(key, token);
  // The image 4000000000 does not exist, so a 404 rather than a 403 shows the key itself was
  // accepted.
  auto image = client->Get("/image/4000000000?k=" + key);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 404);  // past the key: there is no such image
  auto wrongKey = client->Get("/image/1?k=" + std::string(key.size(), '0'));
  ASSERT_TRUE(wrongKey);
  EXPECT_EQ(wrongKey->status, 403);
  // The media key opens images, the monitor and help, but not /state.
  auto keyForState = client->Get("/state?k=" + key);
  ASSERT_TRUE(keyForState);
  EXPECT_EQ(keyForState->status, 403);

  auto page = client->Get("/", Auth());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  // The policy must limit sources to the console's own origin and must not allow inline script.
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  for (const char* asset : {"/console.js", "/console.css"}) {
    auto r = client->Get(asset, Auth());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << asset;
    EXPECT_FALSE(r->body.empty()) << asset;
  }
  auto state = client->Get("/state", Auth());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  // The state reply must not be cached, and it is JSON.
  EXPECT_EQ(state->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
  auto missing = client->Get("/nothing-here", Auth());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(ConsoleTest, OtherHostsAndOtherSitesAreRefused) {
  const std::string p = std::to_string(port);
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // A request without a Host header of its own carries the console's own address. Loopback names
  // pass in either case. A foreign name, another port or a missing port is refused. An Origin must
  // be http with the same host and port, so https, another port, another site and the opaque
  // "null" origin are all refused.
  const std::vector<Case> cases = {
      {"own address", {}, 200},
      {"localhost", {{"Host", "localhost:" + p}}, 200},
      {"IPv6 loopback", {{"Host", "[::1]:" + p}}, 200},
      {"upper case", {{"Host", "LOCALHOST:" + p}}, 200},
      {"a rebound name", {{"Host", "attacker.example:" + p}}, 403},
      {"another port", {{"Host", "127.0.0.1:" + std::to_string(port + 1)}}, 403},
      {"no port", {{"Host", "127.0.0.1"}}, 403},
      {"own origin", {{"Origin", "http://127.0.0.1:" + p}}, 200},
      {"another site", {{"Origin", "http://attacker.example"}}, 403},
      {"another port's page", {{"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}}, 403},
      {"https", {{"Origin", "https://127.0.0.1:" + p}}, 403},
      {"an opaque origin", {{"Origin", "null"}}, 403},
  };
  for (const Case& c : cases) {
    auto r = client->Get("/state", Auth(c.headers));
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // Refusals carry a JSON body with an "error" key.
    if (c.status == 403) {
      EXPECT_NE(r->body.find("\"error\""), std::string::npos) << c.what;
    }
  }
  // Other methods are refused before anything else happens.
  auto put = client->Put("/action", Auth(), "{}", "application/json");
  ASSERT_TRUE(put);
  // A PUT gets 405 even with valid credentials.
  EXPECT_EQ(put->status, 405);
}

// ---------------------------------------------------------------------------
// Messages from the browser

TEST_F(ConsoleTest, MalformedMessagesGetAReasonAndChangeNothing) {
  Seen seen;
  const HWND d = MakeSample(seen);
  const auto before = StateWhen([&](const json& s) { return test::FindWindow(s, d) != nullptr; });
  ASSERT_TRUE(before);
  const std::size_t messages = seen.All().size();
  const std::string w = std::to_string(d.value);
  // Each body breaks one rule: empty, not JSON, an array, no type, a numeric type, an unknown
  // type, a window sent as a string, a fractional id, a missing id, an extra field, or a negative
  // window. The others are an index of -2, text as an array, 40000 characters of text, key 145
  // (0x91, which IsReportableKey refuses), modifiers 8, a "wheel" event, a relative path, cancel
  // together with a path, a colour of 0x1000000, 50 nested brackets past the depth limit, and 70
  // KiB of spaces.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[]",
      "{\"window\":" + w + "}",
      "{\"type\":7}",
      "{\"type\":\"explode\"}",
      "{\"type\":\"click\",\"window\":\"" + w + "\",\"id\":1001}",
      "{\"type\":\"click\",\"window\":" + w + ",\"id\":1001.5}",
      "{\"type\":\"click\",\"window\":" + w + "}",
      "{\"type\":\"click\",\"window\":" + w + ",\"id\":1001,\"extra\":1}",
      "{\"type\":\"click\",\"window\":-4,\"id\":1001}",
      "{\"type\":\"select\",\"window\":" + w + ",\"id\":1004,\"index\":-2}",
      "{\"type\":\"text\",\"window\":" + w + ",\"id\":1010,\"text\":[\"a\"]}",
      "{\"type\":\"text\",\"window\":" + w + ",\"id\":1010,\"text\":\"" + std::string(40000, 'x') + "\"}",
      "{\"type\":\"key\",\"window\":" + w + ",\"key\":145}",
      "{\"type\":\"key\",\"window\":" + w + ",\"key\":13,\"modifiers\":8}",
      "{\"type\":\"mouse\",\"window\":" + w + ",\"id\":1008,\"event\":\"wheel\",\"x\":1,\"y\":1}",
      "{\"type\":\"answer-file\",\"layer\":1,\"path\":\"relative/name\"}",
      "{\"type\":\"answer-file\",\"layer\":1,\"cancel\":true,\"path\":\"/x\"}",
      "{\"type\":\"answer-colour\",\"layer\":1,\"color\":16777216}",
      "{\"type\":\"click\",\"a\":" + std::string(50, '[') + std::string(50, ']') + "}",
      std::string(70 * 1024, ' '),
  };
  for (const std::string& body : bodies) {
    auto r = client->Post("/action", Auth(), body, "application/json");
    ASSERT_TRUE(r) << body.substr(0, 80);
    EXPECT_EQ(r->status, 400) << body.substr(0, 80);
    // Parsing without exceptions turns a non-JSON reply into a discarded value, which fails
    // is_object instead of throwing.
    const json reply = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << r->body;
    EXPECT_FALSE(reply.value("error", std::string()).empty()) << body.substr(0, 80);
  }
  // A form on another site can send text/plain without asking first; the console takes JSON only.
  auto plain = client->Post("/action", Auth(), json{{"type", "click"}, {"window", d.value}, {"id", kPress}}.dump(),
                            "text/plain");
  ASSERT_TRUE(plain);
  // text/plain gets 415 even for a well-formed click.
  EXPECT_EQ(plain->status, 415);
  EXPECT_EQ(seen.All().size(), messages);
  EXPECT_EQ(Generation(State()), Generation(*before));
  // The name box is still empty, so the oversized text never landed.
  EXPECT_EQ(OnUi([&] { return GetDlgItemText(d, kName); }), u"");
}

TEST_F(ConsoleTest, AClickRunsOnTheUiThreadAndTheNextPushCarriesTheNewState) {
  Seen seen;
  const HWND d = MakeSample(seen);
  // This records the UI thread's id so every logged message can be checked against it.
  const std::thread::id uiThread = OnUi([] { return std::this_thread::get_id(); });
  EventReader events(port, token);
  ASSERT_EQ(events.Status(), 200);
  // This waits for a pushed state that already shows the dialog, so the next pushes can be
  // compared with it.
  ASSERT_TRUE(events.Next("state", [&](const json& s) { return test::FindWindow(s, d) != nullptr; }));

  auto r = Act({{"type", "click"}, {"window", d.value}, {"id", kPress}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const json reply = json::parse(r->body);
  EXPECT_TRUE(reply["ok"].get<bool>());
  const auto pushed = events.Next("state", [&](const json& s) {
    const json* status = test::FindControl(s, d, kStatus);
    return status && (*status)["text"] == "pressed";
  });
  ASSERT_TRUE(pushed) << "no push carried the new text";
  // The push carrying the change has a higher generation than the one in the reply, so a page can
  // tell the push is the newer state.
  EXPECT_GT(Generation(*pushed), reply["generation"].get<std::uint64_t>());
  {
    std::lock_guard lock(seen.mutex);
    ASSERT_FALSE(seen.threads.empty());
    for (const auto& id : seen.threads) EXPECT_EQ(id, uiThread);
  }
  const auto all = seen.All();
  // A click must arrive as WM_COMMAND with the control id in the low word and BN_CLICKED in the
  // high word.
  const auto command = std::find_if(all.begin(), all.end(), [](const auto& m) {
    return std::get<0>(m) == WM_COMMAND && LOWORD(std::get<1>(m)) == kPress && HIWORD(std::get<1>(m)) == BN_CLICKED;
  });
  EXPECT_NE(command, all.end());
}

TEST_F(ConsoleTest, EachControlTakesItsOwnAction) {
  Seen seen;
  const HWND d = MakeSample(seen);
  std::vector<std::pair<UINT, UINT>> filtered;  // key, modifiers as GetKeyState saw them
  OnUi([&] {
    // GetKeyState is read inside the filter, so each recorded pair shows which modifiers were down
    // while the key was delivered.
    SetKeyFilter(d, [&](const MSG& m) {
      const UINT mods = (GetKeyState(VK_CONTROL) < 0 ? kModControl : 0) | (GetKeyState(VK_SHIFT) < 0 ? kModShift : 0);
      filtered.emplace_back(static_cast<UINT>(m.wParam), mods);
      return true;
    });
  });
  const std::vector<json> actions = {
      {{"type", "click"}, {"window", d.value}, {"id", kCheck}},
      {{"type", "select"}, {"window", d.value}, {"id", kList}, {"index", 1}},
      {{"type", "text"}, {"window", d.value}, {"id", kName}, {"text", "Grüße"}},
      {{"type", "text"}, {"window", d.value}, {"id", kNumber}, {"text", "42"}},
      {{"type", "slider"}, {"window", d.value}, {"id", kSlider}, {"position", 7}},
      {{"type", "focus"}, {"window", d.value}, {"id", kName}},
      {{"type", "mouse"}, {"window", d.value}, {"id", kPicture}, {"event", "down"}, {"x", 12}, {"y", 34}},
      {{"type", "key"}, {"window", d.value}, {"id", kName}, {"key", 'S'}, {"modifiers", kModControl}},
  };
  for (const json& a : actions) {
    auto r = Act(a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << a.dump() << " " << r->body;
  }
  // Control state is read on the UI thread, where the dialog lives.
  OnUi([&] {
    EXPECT_TRUE(IsDlgButtonChecked(d, kCheck));
    EXPECT_EQ(SendMessage(GetDlgItem(d, kList), LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(GetDlgItemText(d, kName), u"Grüße");
    EXPECT_EQ(GetDlgItemText(d, kNumber), u"42");
    EXPECT_EQ(SendMessage(GetDlgItem(d, kSlider), TBM_GETPOS, 0, 0), 7);
    EXPECT_EQ(GetFocus(), GetDlgItem(d, kName));
    // Only the key action passes the filter, and it arrives with Control down.
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0], std::make_pair(UINT{'S'}, kModControl));
    // The filter is removed here because it captures filtered, a local of this test, by reference.
    SetKeyFilter(d, nullptr);
  });
  const auto all = seen.All();
  // A mouse press on the frame reaches the dialog as WM_LBUTTONDOWN, with the control id in wParam
  // and MAKELPARAM(12, 34) in lParam.
  const bool mouse = std::any_of(all.begin(), all.end(), [](const auto& m) {
    return std::get<0>(m) == WM_LBUTTONDOWN && std::get<1>(m) == static_cast<WPARAM>(kPicture) &&
           std::get<2>(m) == MAKELPARAM(12, 34);
  });
  EXPECT_TRUE(mouse);
  // One slider action gives exactly one WM_HSCROLL.
  EXPECT_EQ(seen.Count(WM_HSCROLL), 1u);
  const auto state = StateWhen([&](const json& s) {
    const json* name = test::FindControl(s, d, kName);
    return name && (*name)["text"] == "Grüße";
  });
  ASSERT_TRUE(state);
  EXPECT_EQ((*test::FindWindow(*state, d))["focus"], kName);
}

TEST_F(ConsoleTest, TheUiThreadRefusesWhatTheControlCannotTake) {
  Seen seen;
  const HWND d = MakeSample(seen);
  // The second dialog is destroyed at once, so its handle serves as a closed window. It shares
  // seen, so messages to either dialog count.
  const HWND gone = MakeSample(seen);
  OnUi([&] { DestroyWindow(gone); });
  const std::size_t messages = seen.All().size();
  struct Case {
    const char* what;
    json action;
  };
  // Each row is well formed but impossible: a disabled button, an unknown id, a destroyed window,
  // or a control's handle used as the window. The others are index 2 when the list holds two
  // items, letters in the number box, text for a button, position 11 past the 0 to 10 range, a
  // mouse press on a button, focus to a label, an unknown layer, and reopen with no handler set.
  const std::vector<Case> cases = {
      {"a disabled button", {{"type", "click"}, {"window", d.value}, {"id", kOff}}},
      {"no such control", {{"type", "click"}, {"window", d.value}, {"id", 4242}}},
      {"a closed window", {{"type", "click"}, {"window", gone.value}, {"id", kPress}}},
      {"a control's own handle",
       {{"type", "click"}, {"window", OnUi([&] { return GetDlgItem(d, kPress); }).value}, {"id", kPress}}},
      {"no third item", {{"type", "select"}, {"window", d.value}, {"id", kList}, {"index", 2}}},
      {"letters in a number box", {{"type", "text"}, {"window", d.value}, {"id", kNumber}, {"text", "4x"}}},
      {"text for a button", {{"type", "text"}, {"window", d.value}, {"id", kPress}, {"text", "x"}}},
      {"past the slider's end", {{"type", "slider"}, {"window", d.value}, {"id", kSlider}, {"position", 11}}},
      {"the mouse on a button",
       {{"type", "mouse"}, {"window", d.value}, {"id", kPress}, {"event", "down"}, {"x", 1}, {"y", 1}}},
      {"the focus to a label", {{"type", "focus"}, {"window", d.value}, {"id", kStatus}}},
      {"an answer nobody asked for", {{"type", "answer-messagebox"}, {"layer", 99}, {"button", 1}}},
      {"reopening with no handler", {{"type", "reopen"}}},
  };
  const std::uint64_t before = Generation(State());
  for (const Case& c : cases) {
    auto r = Act(c.action);
    ASSERT_TRUE(r) << c.what;
    // These get 409, unlike the 400 for malformed bodies, with a reason in "error".
    EXPECT_EQ(r->status, 409) << c.what << " " << r->body;
    EXPECT_FALSE(json::parse(r->body).value("error", std::string()).empty()) << c.what;
  }
  // No message reached either dialog, and the generation did not move.
  EXPECT_EQ(seen.All().size(), messages);
  EXPECT_EQ(Generation(State()), before);
}

TEST_F(ConsoleTest, TheSnapshotDrawsEachWindowFromItsTemplateAndState) {
  Seen seen;
  const HWND frame = MakeSample(seen);
  DialogTemplate pageTemplate = ModalTemplate();
  // child = true makes the modal template a page inside frame, so it should snapshot as a child
  // owned by frame.
  pageTemplate.child = true;
  const HWND page = OnUi([&] {
    const HWND p = CreateDialogIndirect(
        pageTemplate, frame, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    MoveWindow(p, 4, 20);
    SetControlTooltip(frame, kPress, u"Press it (Ctrl+P)");
    return p;
  });
  const auto state = StateWhen([&](const json& s) { return test::FindWindow(s, page) != nullptr; });
  ASSERT_TRUE(state);
  const json& f = *test::FindWindow(*state, frame);
  EXPECT_EQ(f["caption"], "Sample");
  EXPECT_EQ(f["cx"], 200);
  EXPECT_EQ(f["cy"], 120);
  EXPECT_EQ(f["pointSize"], 8);
  EXPECT_FALSE(f["child"].get<bool>());
  EXPECT_FALSE(f["blocked"].get<bool>());
  // Every template control appears in template order, so index 0 is Press and 10 and 11 are the
  // two labels.
  ASSERT_EQ(f["controls"].size(), Sample().controls.size());
  const json& press = f["controls"][0];
  EXPECT_EQ(press["kind"], "Button");
  EXPECT_EQ(press["tooltip"], "Press it (Ctrl+P)");
  EXPECT_EQ(press["x"], 7);
  EXPECT_EQ(press["cy"], 14);
  const json& list = *test::FindControl(*state, frame, kList);
  EXPECT_EQ(list["items"], json::array({"one", "two"}));
  // -1 means no item is selected yet.
  EXPECT_EQ(list["selection"], -1);
  EXPECT_EQ((*test::FindControl(*state, frame, kSlider))["max"], 10);
  EXPECT_FALSE((*test::FindControl(*state, frame, kOff))["enabled"].get<bool>());
  // Labels that share the identifier -1 keep their own captions.
  EXPECT_EQ(f["controls"][10]["text"], "first label");
  EXPECT_EQ(f["controls"][11]["text"], "second label");
  const json& p = *test::FindWindow(*state, page);
  EXPECT_TRUE(p["child"].get<bool>());
  EXPECT_EQ(p["owner"], frame.value);
  EXPECT_EQ(p["x"], 4);
  EXPECT_EQ(p["y"], 20);
  // Nothing is modal and no layer is open. The monitor is false while no source is set.
  EXPECT_TRUE(state->at("modal").empty());
  EXPECT_TRUE(state->at("layers").empty());
  EXPECT_FALSE(state->at("monitor").get<bool>());
}

TEST_F(ConsoleTest, TheSnapshotCarriesAFramesCursorDragMarkAndPixelPlace) {
  Seen seen;
  const HWND frame = MakeSample(seen);
  // This waits for a snapshot in which Press satisfies ready, then returns that control, or null
  // JSON if none came in time.
  auto snapshot = [&](auto ready) {
    const auto state = StateWhen([&](const json& s) {
      const json* c = test::FindControl(s, frame, kPress);
      return c && ready(*c);
    });
    return state ? *test::FindControl(*state, frame, kPress) : json();
  };
  // A control whose cursor, mark and place have never been set shows an empty cursor and null mark
  // and rect.
  json c = snapshot([](const json& c) { return c.contains("cursor"); });
  EXPECT_EQ(c["cursor"], "");
  EXPECT_TRUE(c["mark"].is_null());
  EXPECT_TRUE(c["rect"].is_null());

  OnUi([&] {
    SetControlCursor(frame, kPress, "move");
    SetControlMark(frame, kPress, {FrameMark::Outline, 3, 4, 25, 16});
    // The four numbers come back as x, y, cx and cy, not as two corners.
    PlaceControl(frame, kPress, {225, 3, 322, 258});
    return 0;
  });
  // All three setters ran in one task, so waiting for the rect is enough to see the cursor and
  // mark too.
  c = snapshot([](const json& c) { return !c["rect"].is_null(); });
  EXPECT_EQ(c["cursor"], "move");
  EXPECT_EQ(c["mark"], (json{{"kind", "outline"}, {"x0", 3}, {"y0", 4}, {"x1", 25}, {"y1", 16}}));
  EXPECT_EQ(c["rect"], (json{{"x", 225}, {"y", 3}, {"cx", 322}, {"cy", 258}}));

  OnUi([&] {
    // A line's end points are kept as given, with x1 less than x0 and not reordered.
    SetControlMark(frame, kPress, {FrameMark::Line, 40, 30, 35, 28});
    return 0;
  });
  c = snapshot([](const json& c) { return c["mark"].is_object() && c["mark"]["kind"] == "line"; });
  EXPECT_EQ(c["mark"], (json{{"kind", "line"}, {"x0", 40}, {"y0", 30}, {"x1", 35}, {"y1", 28}}));
}

// ---------------------------------------------------------------------------
// Modal dialogs and layers

TEST_F(ConsoleTest, AClickThatOpensAModalDialogReturnsAndTheDialogRunsAsOnTheDesktop) {
  Seen seen;
  const HWND d = MakeSample(seen);
  auto r = Act({{"type", "click"}, {"window", d.value}, {"id", kOpenModal}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);  // answered while the modal dialog waits
  // The click's reply came back first, so the test now waits for the modal dialog to appear in the
  // state.
  const auto state = StateWhen([](const json& s) { return s["modal"].size() == 1; });
  ASSERT_TRUE(state);
  const std::uint64_t modal = (*state)["modal"][0]["window"].get<std::uint64_t>();
  const json* m = test::FindWindow(*state, HWND{modal});
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE((*m)["modal"].get<bool>());
  EXPECT_FALSE((*m)["blocked"].get<bool>());
  // The owner is marked blocked while its modal dialog runs.
  EXPECT_TRUE((*test::FindWindow(*state, d))["blocked"].get<bool>());

  auto behind = Act({{"type", "click"}, {"window", d.value}, {"id", kPress}});
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->status, 409);  // the owner waits behind its modal dialog
  // modalResult is still the -100 sentinel, so the modal dialog has not returned.
  EXPECT_EQ(seen.modalResult.load(), -100);

  // Escape, sent to the modal window, ends it with IDCANCEL, which the dialog procedure stores in
  // modalResult.
  auto escape = Act({{"type", "key"}, {"window", modal}, {"key", VK_ESCAPE}});
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->status, 200);
  EXPECT_TRUE(Eventually([&] { return seen.modalResult.load() == IDCANCEL; }));
  EXPECT_TRUE(StateWhen([&](const json& s) { return s["modal"].empty() && !test::FindWindow(s, HWND{modal}); }));
  // The status text is unchanged because the press refused behind the modal dialog never ran.
  OnUi([&] { EXPECT_EQ(GetDlgItemText(d, kStatus), u"status"); });
}

TEST_F(ConsoleTest, AMessageBoxAnsweredInTheBrowserReturnsThatButton) {
  Seen seen;
  const HWND d = MakeSample(seen);
  std::atomic<int> answer{0};
  // PostUiTask returns at once, and MessageBox then blocks the UI thread until the browser
  // answers.
  PostUiTask([&] {
    answer = MessageBox(d, u"Save Current Session?", u"New Session", 3 /* yes, no, cancel */ | MB_ICONEXCLAMATION);
  });
  const auto state = StateWhen([](const json& s) { return s["layers"].size() == 1; });
  ASSERT_TRUE(state);
  const json& box = (*state)["layers"][0];
  EXPECT_EQ(box["type"], "messagebox");
  EXPECT_EQ(box["caption"], "New Session");
  EXPECT_EQ(box["text"], "Save Current Session?");
  EXPECT_EQ(box["icon"], "warning");
  // Buttons are listed in order. Enter answers with the first, IDYES, and Escape with IDCANCEL.
  EXPECT_EQ(box["buttons"], json::array({IDYES, IDNO, IDCANCEL}));
  EXPECT_EQ(box["default"], IDYES);
  EXPECT_EQ(box["escape"], IDCANCEL);
  EXPECT_EQ(box["owner"], d.value);
  // The modal entry points to the box by its layer id.
  EXPECT_EQ((*state)["modal"][0]["layer"], box["id"]);
  EXPECT_TRUE((*test::FindWindow(*state, d))["blocked"].get<bool>());

  const std::uint64_t layer = box["id"].get<std::uint64_t>();
  // IDOK is not among this box's buttons, so it is refused and the box stays open.
  auto wrong = Act({{"type", "answer-messagebox"}, {"layer", layer}, {"button", IDOK}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 409);  // the box has no OK
  auto right = Act({{"type", "answer-messagebox"}, {"layer", layer}, {"button", IDNO}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
  EXPECT_TRUE(Eventually([&] { return answer.load() == IDNO; }));
  auto again = Act({{"type", "answer-messagebox"}, {"layer", layer}, {"button", IDYES}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);  // answered once, by whichever browser was first
  EXPECT_EQ(answer.load(), IDNO);
  EXPECT_TRUE(StateWhen([](const json& s) { return s["layers"].empty() && s["modal"].empty(); }));

  // A box from another thread waits for its answer in the same way.
  std::thread worker([&] { answer = MessageBox(kNullWindow, u"From a worker", nullptr, MB_OK); });
  const auto second = StateWhen([](const json& s) { return s["layers"].size() == 1; });
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["layers"][0]["caption"], "Error");  // the default caption
  auto ok = Act({{"type", "answer-messagebox"}, {"layer", (*second)["layers"][0]["id"]}, {"button", IDOK}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  worker.join();
  EXPECT_EQ(answer.load(), IDOK);
}

TEST_F(ConsoleTest, TheColourLayerReturnsTheChosenColourOrNothing) {
  CustomColors mine{};
  // The layer must show this entry as 0x0102, with the top byte cleared.
  mine[0] = 0xAB000102;  // a stray top byte is not shown
  CustomColors changed{};
  changed[15] = 0x00AA00;
  struct Case {
    json answer;
    bool chosen;
    std::uint32_t color;
    CustomColors custom;  // the caller's table afterwards
  };
  // Cancelling leaves the initial 0x0000FF and returns false. A custom table in the answer
  // replaces the caller's table whether the colour was chosen or cancelled.
  const std::vector<Case> cases = {
      {{{"color", 0x123456}}, true, 0x123456, mine},
      {{{"cancel", true}}, false, 0x0000FF, mine},
      {{{"color", 0x123456}, {"custom", changed}}, true, 0x123456, changed},
      {{{"cancel", true}, {"custom", changed}}, false, 0x0000FF, changed},  // kept, as the dialog keeps them
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false}, chosen{false};
    std::atomic<std::uint32_t> color{0};
    CustomColors custom = mine;
    PostUiTask([&] {
      // The dialog starts at 0x0000FF and writes back into this test's custom table.
      CHOOSECOLOR cc{kNullWindow, 0x0000FF, &custom};
      chosen = ChooseColor(&cc);
      color = cc.color;
      done = true;
    });
    const auto state = StateWhen([](const json& s) { return s["layers"].size() == 1; });
    ASSERT_TRUE(state);
    const json& layer = (*state)["layers"][0];
    EXPECT_EQ(layer["type"], "colour");
    EXPECT_EQ(layer["color"], 0x0000FF);
    EXPECT_EQ(layer["custom"][0], 0x0102);
    json answer = c.answer;
    answer["type"] = "answer-colour";
    answer["layer"] = layer["id"];
    auto r = Act(answer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_EQ(chosen.load(), c.chosen);
    EXPECT_EQ(color.load(), c.color);
    if (c.answer.contains("custom")) {
      EXPECT_EQ(custom, c.custom);
    } else {
      // Without a custom table in the answer, the stray top byte survives in the caller's table.
      EXPECT_EQ(custom[0], 0xAB000102u);  // untouched
    }
  }
  // The bad tables have the wrong length (2, not 16), negative entries, or entries of 0x1000000,
  // past 24 bits. Each gets 400 before layer 1 is looked up.
  for (const json& bad : {json::array({1, 2}), json(std::vector<int>(16, -1)), json(std::vector<int>(16, 0x1000000))}) {
    auto r = Act({{"type", "answer-colour"}, {"layer", 1}, {"color", 0}, {"custom", bad}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad.dump();
  }
}

// The buffers hold the chosen path and the bare name. done and ok are atomic because the UI thread
// sets them while the test polls.
struct FileDialogRun {
  std::atomic<bool> done{false}, ok{false};
  char16_t file[kMaxPath] = {};
  char16_t title[kMaxPath] = {};
};

// initial is copied into the file buffer before the task is posted, so the dialog reads it as its
// starting name or pattern. The posted task holds run by reference, so run has to outlive the
// dialog, which is why each caller waits for done.
void StartFileDialog(FileDialogRun& run, bool save, std::uint32_t flags, const std::u16string& initial) {
  CopyFixed(run.file, initial);
  PostUiTask([&run, save, flags] {
    OPENFILENAME ofn{kNullWindow, {{u"Tavrin Session", u"*.qxs"}, {u"All files", u"*.*"}}, run.file, run.title, u"qxs",
                     flags};
    run.ok = save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
    run.done = true;
  });
}

TEST_F(ConsoleTest, TheFileChooserListsTheMachinesFoldersAndAnswersTheChosenPath) {
  test::TempDir dir;
  for (const char* name : {"b.qxs", "A.QXS", "notes.txt", ".hidden.qxs"}) std::ofstream(dir.Path(name)) << "x";
  std::filesystem::create_directory(dir.Path("shows"));
  // lexically_normal keeps the trailing separator, and parent_path then drops the empty last
  // element, which leaves the temp folder without a trailing slash.
  const std::string root = std::filesystem::path(dir.Path("")).lexically_normal().parent_path().string();

  auto closed = client->Get("/files?path=" + root, Auth());
  ASSERT_TRUE(closed);
  // /files answers only while a file dialog is open.
  EXPECT_EQ(closed->status, 409);  // only while a file dialog is open

  FileDialogRun run;
  StartFileDialog(run, false, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, FromUtf8(root + "/*.qxs"));
  const auto state = StateWhen([](const json& s) { return s["layers"].size() == 1; });
  ASSERT_TRUE(state);
  const json& layer = (*state)["layers"][0];
  EXPECT_EQ(layer["type"], "file");
  EXPECT_FALSE(layer["save"].get<bool>());
  EXPECT_EQ(layer["folder"], root);
  EXPECT_EQ(layer["name"], "");  // the pattern only filters
  EXPECT_EQ(layer["filters"][0]["pattern"], "*.qxs");
  EXPECT_TRUE(layer["fileMustExist"].get<bool>());

  auto names = [&](const std::string& query) {
    auto r = client->Get("/files?" + query, Auth());
    std::vector<std::string> out;
    if (!r || r->status != 200) {
      ADD_FAILURE() << query << ": " << (r ? r->body : "no answer");
      return out;
    }
    const json listing = json::parse(r->body);
    EXPECT_EQ(listing["path"], root);
    EXPECT_FALSE(listing["truncated"].get<bool>());
    for (const json& e : listing["entries"])
      out.push_back(e["name"].get<std::string>() + (e["folder"].get<bool>() ? "/" : ""));
    return out;
  };
  const std::vector<std::string> all = {"shows/", "A.QXS", "b.qxs", "notes.txt"};
  // With no filter parameter nothing is filtered. filter=0 applies "*.qxs", which also matches
  // A.QXS. hidden=1 adds the dot-file last. "shows/.." resolves back to root.
  EXPECT_EQ(names(""), all);  // the dialog's own folder
  EXPECT_EQ(names("path=" + root), all);
  EXPECT_EQ(names("path=" + root + "/shows/..&filter=0"), (std::vector<std::string>{"shows/", "A.QXS", "b.qxs"}));
  EXPECT_EQ(names("path=" + root + "&filter=0&hidden=1"),
            (std::vector<std::string>{"shows/", "A.QXS", "b.qxs", ".hidden.qxs"}));
  // Each is refused with a reason: a relative path, filter 9 where only two filters exist, or a
  // file where a folder is expected.
  for (const std::string& bad :
       std::vector<std::string>{"path=relative", "path=" + root + "&filter=9", "path=" + root + "/notes.txt"}) {
    auto r = client->Get("/files?" + bad, Auth());
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400) << bad;
    EXPECT_FALSE(json::parse(r->body).value("error", std::string()).empty()) << bad;
  }

  const std::uint64_t id = layer["id"].get<std::uint64_t>();
  auto missing = Act({{"type", "answer-file"}, {"layer", id}, {"path", root + "/missing.qxs"}});
  ASSERT_TRUE(missing);
  // With OFN_FILEMUSTEXIST a missing file is refused, and the dialog stays open, as done shows.
  EXPECT_EQ(missing->status, 409);  // the file must exist
  EXPECT_FALSE(run.done.load());
  auto chosen = Act({{"type", "answer-file"}, {"layer", id}, {"path", root + "/b.qxs"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->status, 200) << chosen->body;
  ASSERT_TRUE(Eventually([&] { return run.done.load(); }));
  EXPECT_TRUE(run.ok.load());
  // The file buffer receives the full path, and the title receives only the name.
  EXPECT_EQ(ToUtf8(run.file), root + "/b.qxs");
  EXPECT_EQ(ToUtf8(run.title), "b.qxs");
}

TEST_F(ConsoleTest, SeveralFilesOfOneFolderComeBackPackedAndOnlyWhereTheDialogTakesThem) {
  test::TempDir dir;
  for (const char* name : {"a.png", "b.png", "c.png"}) std::ofstream(dir.Path(name)) << "x";
  std::filesystem::create_directory(dir.Path("sub"));
  const std::string root = std::filesystem::path(dir.Path("")).lexically_normal().parent_path().string();
  struct Case {
    const char* what;
    bool multiple;
    std::size_t capacity;
    std::vector<std::string> also;
    int status;
    std::u16string returned;  // the buffer as the caller reads it, NULs and all
  };
  const std::u16string folder = FromUtf8(root);
  // The packed form is folder, then each name, each followed by NUL, with a final NUL. For a
  // folder of N characters, three names need N+1+6+6+6+1 = N+20 units, so N+14 is refused. A
  // repeated name is packed once, and a single file comes back as one full path.
  const std::vector<Case> cases = {
      {"two more",
       true,
       520,
       {"b.png", "c.png"},
       200,
       folder + u'\0' + u"a.png" + u'\0' + u"b.png" + u'\0' + u"c.png" + u'\0' + u'\0'},
      {"the same name twice",
       true,
       520,
       {"a.png", "b.png", "b.png"},
       200,
       folder + u'\0' + u"a.png" + u'\0' + u"b.png" + u'\0' + u'\0'},
      {"one alone", true, 520, {}, 200, folder + u"/a.png" + u'\0'},
      {"a dialog of one file", false, 520, {"b.png"}, 409, u""},
      {"a missing file", true, 520, {"b.png", "gone.png"}, 409, u""},
      {"a folder", true, 520, {"sub"}, 409, u""},
      {"more than the buffer holds", true, folder.size() + 14, {"b.png", "c.png"}, 409, u""},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buffer(c.capacity, u'\0');
    std::atomic<bool> done{false}, ok{false};
    PostUiTask([&] {
      OPENFILENAME ofn{kNullWindow,   {{u"Images", u"*.png"}},
                       buffer.data(), nullptr,
                       u"",           OFN_FILEMUSTEXIST | (c.multiple ? OFN_ALLOWMULTISELECT : 0u)};
      // Capacity is set after construction so the smaller buffer in the last row is what the
      // dialog checks.
      ofn.fileCapacity = c.capacity;
      ok = GetOpenFileName(&ofn);
      done = true;
    });
    const auto state = StateWhen([](const json& s) { return s["layers"].size() == 1; });
    ASSERT_TRUE(state) << c.what;
    const json& layer = (*state)["layers"][0];
    EXPECT_EQ(layer["multiple"].get<bool>(), c.multiple) << c.what;
    json answer = {{"type", "answer-file"}, {"layer", layer["id"]}, {"path", root + "/a.png"}};
    if (!c.also.empty()) answer["also"] = c.also;
    auto r = Act(answer);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    // A refused answer leaves the dialog open, so the test cancels it to let GetOpenFileName
    // return.
    if (c.status != 200) {
      EXPECT_FALSE(json::parse(r->body).value("error", std::string()).empty()) << c.what;
      auto cancel = Act({{"type", "answer-file"}, {"layer", layer["id"]}, {"cancel", true}});
      ASSERT_TRUE(cancel);
    }
    ASSERT_TRUE(Eventually([&] { return done.load(); })) << c.what;
    EXPECT_EQ(ok.load(), c.status == 200) << c.what;
    if (c.status == 200) {
      // Exactly returned.size() units are compared, which counts the embedded NULs.
      EXPECT_EQ(std::u16string(buffer.data(), c.returned.size()), c.returned) << c.what;
    }
  }
  // also must be an array of plain names, so "..", an empty name, a number or a bare string each
  // get 400.
  for (const json& bad : {json::array({"../a.png"}), json::array({""}), json::array({1}), json("b.png")}) {
    auto r = Act({{"type", "answer-file"}, {"layer", 1}, {"path", root + "/a.png"}, {"also", bad}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad.dump();
  }
}

TEST_F(ConsoleTest, SavingAsksBeforeReplacingAndNamesTheFileAsTheDialogDoes) {
  test::TempDir dir;
  std::ofstream(dir.Path("old.qxs")) << "x";
  const std::string root = std::filesystem::path(dir.Path("")).lexically_normal().parent_path().string();
  struct Case {
    std::string path;
    bool confirmed;
    int status;
    std::string confirm;  // the question the page must ask first
    std::string returned;
  };
  // An existing file without confirmation gets 409 with the question "overwrite". "old" gets the
  // default ".qxs", so it exists too. Once confirmed, the save goes through. A new name gains
  // ".qxs". A missing folder or a folder given as the file is refused without a question.
  const std::vector<Case> cases = {
      {root + "/old.qxs", false, 409, "overwrite", ""},
      {root + "/old", false, 409, "overwrite", ""},  // gets .qxs, and so exists
      {root + "/old.qxs", true, 200, "", root + "/old.qxs"},
      {root + "/new", false, 200, "", root + "/new.qxs"},
      {root + "/missing/new.qxs", true, 409, "", ""},  // the folder must exist
      {root, true, 409, "", ""},                       // a folder is no file
  };
  for (const Case& c : cases) {
    FileDialogRun run;
    StartFileDialog(run, true, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, u"*.qxs");
    const auto state = StateWhen([](const json& s) { return s["layers"].size() == 1; });
    ASSERT_TRUE(state);
    const json& layer = (*state)["layers"][0];
    EXPECT_TRUE(layer["overwritePrompt"].get<bool>());
    auto r = Act({{"type", "answer-file"}, {"layer", layer["id"]}, {"path", c.path}, {"confirmed", c.confirmed}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path << " " << r->body;
    // confirm is present only when the page must ask before replacing.
    EXPECT_EQ(json::parse(r->body).value("confirm", std::string()), c.confirm) << c.path;
    if (c.status != 200) {
      auto cancel = Act({{"type", "answer-file"}, {"layer", layer["id"]}, {"cancel", true}});
      ASSERT_TRUE(cancel);
      EXPECT_EQ(cancel->status, 200);
    }
    ASSERT_TRUE(Eventually([&] { return run.done.load(); }));
    EXPECT_EQ(run.ok.load(), c.status == 200) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(ToUtf8(run.file), c.returned);
    }
  }
}

// ---------------------------------------------------------------------------
// Beside the windows: web pages, help, images, the monitor, reopening

TEST_F(ConsoleTest, WebPagesAndTheHelpFileOpenInEveryPageAndOnlyThatFileIsServed) {
  test::TempDir dir;
  const std::string help = dir.Path("tavrin.html");
  std::ofstream(help) << "<h1 id=contents>Help</h1>";
  std::ofstream(dir.Path("secret.txt")) << "secret";
  // With no page connected there is nowhere to open a URL.
  EXPECT_FALSE(server.OpenUrl(u"https://example.com/qx"));  // no page to open it in
  EventReader events(port, token);
  ASSERT_EQ(events.Status(), 200);
  ASSERT_TRUE(events.Next("state"));

  // The navigate call reaches the server, which sends a "navigate" event to each open page.
  EXPECT_TRUE(HlinkSimpleNavigateToString(u"https://example.com/qx/feedback.aspx?version=1.0.091",
                                          HLNF_OPENINNEWWINDOW) == S_OK);
  const auto opened = events.Next("navigate");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["url"], "https://example.com/qx/feedback.aspx?version=1.0.091");
  // Script and file URLs, a URL with a space, and a relative path are refused.
  for (const char16_t* bad : {u"javascript:alert(1)", u"file:///etc/passwd", u"https://a b", u"/relative"}) {
    EXPECT_FALSE(server.OpenUrl(bad)) << ToUtf8(bad);
  }

  const HWND caller{0x77};
  // A folder gives a null handle. A file returns the caller's handle and is served under /help/
  // with "#contents" appended.
  EXPECT_TRUE(HtmlHelp(caller, FromUtf8(dir.Path("")).c_str(), HH_DISPLAY_TOC, 0).IsNull());  // a folder
  ASSERT_EQ(HtmlHelp(caller, FromUtf8(help).c_str(), HH_DISPLAY_TOC, 0), caller);
  const auto helpEvent = events.Next("navigate");
  ASSERT_TRUE(helpEvent);
  EXPECT_EQ((*helpEvent)["url"], "/help/tavrin.html#contents");
  auto page = client->Get(Media("/help/tavrin.html"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<h1 id=contents>Help</h1>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("sandbox"), std::string::npos);
  // Only the registered help file is served. Siblings, encoded or plain "..", the bare folder, a
  // path past the file and a near name all get 404, and none shows the sibling's text.
  for (const char* other : {"/help/secret.txt", "/help/..%2Fsecret.txt", "/help/%2e%2e/secret.txt", "/help/",
                            "/help/tavrin.html/..", "/help/tavrin.htm"}) {
    auto r = client->Get(Media(other), Auth());
    ASSERT_TRUE(r) << other;
    EXPECT_EQ(r->status, 404) << other;
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << other;
  }
  // ShowHelpFile refuses a folder and a missing file.
  EXPECT_FALSE(server.ShowHelpFile(FromUtf8(dir.Path("")), u""));  // a folder
  EXPECT_FALSE(server.ShowHelpFile(FromUtf8(dir.Path("absent.html")), u""));
}

TEST_F(ConsoleTest, ImagesTheMonitorAndReopeningTheProperties) {
  Seen seen;
  const HWND d = MakeSample(seen);
  const ImageHandle picture = AddImage({"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>"});
  OnUi([&] { SetControlImage(d, kPicture, picture); });
  const auto state = StateWhen([&](const json& s) {
    const json* c = test::FindControl(s, d, kPicture);
    return c && !(*c)["image"].is_null();
  });
  ASSERT_TRUE(state);
  const std::string url = (*test::FindControl(*state, d, kPicture))["image"];
  // The image URL has the form /image/<handle>?v=..., and the v part changes when the bytes
  // change.
  EXPECT_EQ(url.rfind("/image/" + std::to_string(picture) + "?v=", 0), 0u);
  auto image = client->Get(Media(url));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/svg+xml");
  // The served image carries a sandbox policy, like the help page.
  EXPECT_NE(image->get_header_value("Content-Security-Policy").find("sandbox"), std::string::npos);
  ReplaceImage(picture, {"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg' width='2'/>"});
  EXPECT_TRUE(StateWhen([&](const json& s) {
    const json* c = test::FindControl(s, d, kPicture);
    // ReplaceImage gives the control a new URL, so a browser fetches the new bytes instead of a
    // cached copy.
    return c && (*c)["image"] != url;  // a new address for new bytes
  }));
  RemoveImage(picture);

  auto none = client->Get(Media("/monitor.jpg"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  // The source fills in a frame and returns true. Once it is set, the state reports monitor true
  // and /monitor.jpg serves the bytes unchanged.
  server.SetMonitorSource([](std::string& jpeg) {
    jpeg = "\xFF\xD8 frame \xFF\xD9";
    return true;
  });
  EXPECT_TRUE(StateWhen([](const json& s) { return s["monitor"].get<bool>(); }));
  auto frame = client->Get(Media("/monitor.jpg"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  EXPECT_EQ(frame->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(frame->body, "\xFF\xD8 frame \xFF\xD9");
  server.SetMonitorSource(nullptr);

  std::atomic<int> reopened{0};
  std::atomic<bool> onUiThread{false};
  const std::thread::id uiThread = OnUi([] { return std::this_thread::get_id(); });
  // The handler records whether it ran on the UI thread and counts its calls.
  server.SetReopenHandler([&] {
    onUiThread = std::this_thread::get_id() == uiThread;
    ++reopened;
  });
  auto whileOpen = Act({{"type", "reopen"}});
  ASSERT_TRUE(whileOpen);
  // Reopening is refused while a properties window is still open.
  EXPECT_EQ(whileOpen->status, 409);  // the properties are still open
  OnUi([&] { DestroyWindow(d); });
  // Only after the window closes does the state offer reopen, and then the action succeeds and the
  // handler runs once, on the UI thread.
  EXPECT_TRUE(StateWhen([](const json& s) { return s["windows"].empty() && s["reopen"].get<bool>(); }));
  auto reopen = Act({{"type", "reopen"}});
  ASSERT_TRUE(reopen);
  EXPECT_EQ(reopen->status, 200);
  EXPECT_TRUE(Eventually([&] { return reopened.load() == 1; }));
  EXPECT_TRUE(onUiThread.load());
}

// ---------------------------------------------------------------------------
// The server's own life

TEST(ConsoleLife, StopEndsStreamsAnswersWhatWaitsAndPutsBackTheFrontEnd) {
  // ScriptedUi is the front end in place before the server starts, and Stop must put it back.
  test::ScriptedUi scripted;
  CConsoleServer server;
  std::string why;
  // An empty address and port 0 give a loopback console on a free port, and a second Start fails
  // with a reason.
  ASSERT_TRUE(server.Start("", 0, &why)) << why;
  EXPECT_FALSE(server.Start("", 0, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(server.IsLoopback());
  EXPECT_EQ(GetUiFrontEnd(), &server);
  const std::string url = server.Url();
  // The token is whatever follows "token=", six characters on from where that text starts.
  const std::string token = url.substr(url.find("token=") + 6);

  std::atomic<int> answer{0};
  PostUiTask([&] { answer = MessageBox(kNullWindow, u"Waiting", u"Box", 3 /* yes, no, cancel */); });
  EventReader events(server.Port(), token);
  ASSERT_EQ(events.Status(), 200);
  ASSERT_TRUE(events.Next("state", [](const json& s) { return s["layers"].size() == 1; }));

  // Stop must end the event stream, answer the waiting box with IDCANCEL, restore the scripted
  // front end and clear the URL.
  server.Stop();
  EXPECT_TRUE(events.Ended(std::chrono::seconds(5)));
  EXPECT_TRUE(Eventually([&] { return answer.load() == IDCANCEL; }));  // as the close box would
  EXPECT_EQ(GetUiFrontEnd(), &scripted);
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.Url(), "");
  // Message boxes are back to the headless answer.
  EXPECT_EQ(MessageBox(kNullWindow, u"after the console", nullptr, MB_YESNO), IDYES);
  server.Stop();                                           // twice is harmless
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &why)) << why;  // and it starts again
}

TEST(ConsoleLife, AddressesThatCannotBeUsedAreRefusedWithAReason) {
  CConsoleServer first;
  std::string why;
  ASSERT_TRUE(first.Start("", 0, &why)) << why;
  // The rejected starts are: the port the first server holds, an unparsable address, port 70000
  // (above 65535), and an octet of 256.
  for (const auto& [address, port] : std::vector<std::pair<std::string, int>>{
           {"127.0.0.1", first.Port()}, {"not an address", 0}, {"127.0.0.1", 70000}, {"256.1.1.1", 0}}) {
    CConsoleServer second;
    why.clear();
    EXPECT_FALSE(second.Start(address, port, &why)) << address;
    EXPECT_FALSE(why.empty()) << address;
    EXPECT_FALSE(second.IsRunning());
  }
  // Failed starts leave the running server as the front end.
  EXPECT_EQ(GetUiFrontEnd(), &first);
}

TEST_F(ConsoleTest, PagesAreBoundedInNumberAndEachSeesTheSameState) {
  std::vector<std::unique_ptr<EventReader>> pages;
  // Eight event streams are accepted, and the ninth gets 503.
  for (int i = 0; i < 8; ++i) {
    pages.push_back(std::make_unique<EventReader>(port, token));
    ASSERT_EQ(pages.back()->Status(), 200) << i;
  }
  EventReader oneTooMany(port, token);
  EXPECT_EQ(oneTooMany.Status(), 503);
  Seen seen;
  const HWND d = MakeSample(seen);
  // Every open stream sees the new dialog in its own pushed state.
  for (auto& page : pages)
    EXPECT_TRUE(page->Next("state", [&](const json& s) { return test::FindWindow(s, d) != nullptr; }));
  pages.pop_back();  // a closed tab frees its place
  // After one stream closes, a new one must get 200 within 15 seconds.
  EXPECT_TRUE(Eventually(
      [&] {
        EventReader again(port, token);
        return again.Status() == 200;
      },
      std::chrono::seconds(15)));
}

}  // namespace
}  // namespace vordic
