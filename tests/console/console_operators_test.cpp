// Several browsers on one console: a prompt or modal dialog is answered only
// from the page whose action opened it, until that page has been gone for a
// while; the server, not the page, decides who is who.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/com/fixed_string.h"
#include "console/console_server.h"
#include "platform/ui/message_box.h"
#include "tests/console/console_harness.h"

namespace vordic {
namespace {

using test::EventReader;
using test::Eventually;
using test::json;
using test::OnUi;

constexpr int kAsk = 1101, kOpenModal = 1102, kChoose = 1103, kPick = 1104;

const DialogTemplate& AskingTemplate() {
  static const DialogTemplate t{310,
                                u"Asking",
                                120,
                                60,
                                u"MS Shell Dlg",
                                8,
                                {{kAsk, ControlKind::Button, u"New", 0, 7, 7, 50, 14},
                                 {kOpenModal, ControlKind::Button, u"Recent", 0, 7, 24, 50, 14},
                                 {kChoose, ControlKind::Button, u"Add", 0, 60, 7, 50, 14},
                                 {kPick, ControlKind::Button, u"Pick", 0, 60, 24, 50, 14}}};
  return t;
}

const DialogTemplate& RecentTemplate() {
  static const DialogTemplate t{311,
                                u"Recent",
                                100,
                                50,
                                u"MS Shell Dlg",
                                8,
                                {{IDOK, ControlKind::DefaultButton, u"Open", 0, 7, 7, 40, 14},
                                 {IDCANCEL, ControlKind::Button, u"Cancel", 0, 7, 24, 40, 14}}};
  return t;
}

// What the asking dialog's prompts returned, read from the test's thread.
struct Answers {
  std::atomic<int> box{0};
  std::atomic<INT_PTR> modal{-100};
  std::atomic<int> chosen{0}, picked{0};  // 1 chosen, 2 cancelled
  char16_t file[kMaxPath] = {};
  char16_t title[kMaxPath] = {};
};

HWND MakeAsking(Answers& answers) {
  return OnUi([&answers] {
    return CreateDialogIndirect(
        AskingTemplate(), kNullWindow,
        [&answers](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
          if (m == WM_COMMAND && LOWORD(w) == kAsk) {
            answers.box = MessageBox(d, u"Save Current Session?", u"New Session", MB_YESNOCANCEL);
          }
          if (m == WM_COMMAND && LOWORD(w) == kChoose) {
            OPENFILENAME ofn{d, {{u"All files", u"*.*"}}, answers.file, answers.title, u"", OFN_FILEMUSTEXIST};
            answers.chosen = GetOpenFileName(&ofn) ? 1 : 2;
          }
          if (m == WM_COMMAND && LOWORD(w) == kPick) {
            CHOOSECOLOR cc{d, 0x0000FF};
            answers.picked = ChooseColor(&cc) ? 1 : 2;
          }
          if (m == WM_COMMAND && LOWORD(w) == kOpenModal) {
            answers.modal = test::RunOkCancelModal(RecentTemplate(), d);
          }
          return 0;
        },
        0);
  });
}

// One browser: its event stream, and who the server says it is.
struct Page {
  std::unique_ptr<EventReader> events;
  std::string key;
  std::uint64_t number = 0;
  httplib::Headers Own() const { return {{"X-Console-Page", key}}; }
};

// The console on a clock the test moves by hand.
class OperatorsTest : public test::ConsoleTest {
 protected:
  void SetUp() override {
    server.SetClock([this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(clockMs.load()); });
    ConsoleTest::SetUp();
  }

  // A page opening its stream, with the key of an earlier stream if given.
  Page Open(const std::string& key = {}) {
    Page p;
    p.events = std::make_unique<EventReader>(port, token,
                                             key.empty() ? httplib::Headers{} : httplib::Headers{{"X-Console-Page", key}});
    const auto hello = p.events->Next("page");
    if (!hello) {
      ADD_FAILURE() << "the stream did not say which page it is";
      return p;
    }
    p.key = (*hello)["key"].get<std::string>();
    p.number = (*hello)["page"].get<std::uint64_t>();
    return p;
  }

  void Advance(std::chrono::milliseconds by) { clockMs += by.count(); }

  // The snapshot once it counts this many pages connected.
  bool PagesConnected(int n) {
    return StateWhen([n](const json& s) { return s.value("pages", -1) == n; }, std::chrono::seconds(15)).has_value();
  }

  std::optional<json> StateWhen(const std::function<bool(const json&)>& pred,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::optional<json> seen;
    if (!Eventually(
            [&] {
              seen = State();
              return pred(*seen);
            },
            limit)) {
      return std::nullopt;
    }
    return seen;
  }

  int Status(const httplib::Result& r) { return r ? r->status : -1; }

  std::atomic<std::int64_t> clockMs{1'000'000};
};

TEST_F(OperatorsTest, EachStreamIsAPageWithASecretKeyAndAPublicNumberAndPagesAreCounted) {
  Page a = Open();
  Page b = Open();
  EXPECT_EQ(a.key.size(), 32u);
  EXPECT_NE(a.key, b.key);
  EXPECT_NE(a.number, 0u);
  EXPECT_NE(a.number, b.number);
  EXPECT_TRUE(PagesConnected(2));
  // A page that comes back with its key is the same page; a key the server
  // never made gets a page of its own, not that key's rights.
  Page again = Open(a.key);
  EXPECT_EQ(again.number, a.number);
  EXPECT_EQ(again.key, a.key);
  const std::string madeUp(32, '0');
  Page stranger = Open(madeUp);
  EXPECT_NE(stranger.key, madeUp);
  EXPECT_NE(stranger.number, a.number);
  EXPECT_NE(stranger.number, b.number);
  EXPECT_TRUE(PagesConnected(3));  // a's two streams are one page
  stranger.events.reset();
  EXPECT_TRUE(PagesConnected(2));
}

TEST_F(OperatorsTest, APromptOrModalDialogIsAnsweredOnlyFromThePageThatOpenedIt) {
  Page a = Open();
  Page b = Open();
  Answers answers;
  const HWND d = MakeAsking(answers);
  const httplib::Headers madeUp = {{"X-Console-Page", std::string(32, 'a')}};

  ASSERT_EQ(Status(Act({{"type", "click"}, {"window", d.value}, {"id", kAsk}}, a.Own())), 200);
  const auto box = StateWhen([](const json& s) { return s["layers"].size() == 1; });
  ASSERT_TRUE(box);
  EXPECT_EQ((*box)["modal"][0]["page"], a.number);  // every page is told who answers
  const std::uint64_t layer = (*box)["layers"][0]["id"].get<std::uint64_t>();
  const json answerNo = {{"type", "answer-messagebox"}, {"layer", layer}, {"button", IDNO}};
  for (const auto& [who, headers] : std::vector<std::pair<const char*, httplib::Headers>>{
           {"another page", b.Own()}, {"no page", {}}, {"a key the server never made", madeUp}}) {
    auto r = Act(answerNo, headers);
    ASSERT_TRUE(r) << who;
    EXPECT_EQ(r->status, 409) << who;
    EXPECT_NE(json::parse(r->body).value("error", "").find("Another operator is answering this"), std::string::npos)
        << who << ": " << r->body;
  }
  EXPECT_EQ(answers.box.load(), 0);
  EXPECT_EQ(Status(Act(answerNo, a.Own())), 200);
  EXPECT_TRUE(Eventually([&] { return answers.box.load() == IDNO; }));

  // The file chooser and the colour picker: refused before the file system
  // is asked (a missing file would say so), and cancelled by the opener.
  struct Case {
    int button;
    json fromAnother;
    std::atomic<int>* done;
  };
  for (const Case& c : {Case{kChoose, {{"type", "answer-file"}, {"path", "/no/such/file"}}, &answers.chosen},
                        Case{kChoose, {{"type", "answer-file"}, {"cancel", true}}, &answers.chosen},
                        Case{kPick, {{"type", "answer-colour"}, {"color", 0x00FF00}}, &answers.picked}}) {
    *c.done = 0;
    ASSERT_EQ(Status(Act({{"type", "click"}, {"window", d.value}, {"id", c.button}}, a.Own())), 200);
    const auto open = StateWhen([](const json& s) { return s["layers"].size() == 1; });
    ASSERT_TRUE(open);
    EXPECT_EQ((*open)["modal"][0]["page"], a.number);
    json answer = c.fromAnother;
    answer["layer"] = (*open)["layers"][0]["id"];
    auto r = Act(answer, b.Own());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409) << answer.dump();
    EXPECT_NE(json::parse(r->body).value("error", "").find("Another operator is answering this"), std::string::npos)
        << r->body;
    EXPECT_EQ(c.done->load(), 0);
    answer = {{"type", c.fromAnother["type"]}, {"layer", answer["layer"]}, {"cancel", true}};
    EXPECT_EQ(Status(Act(answer, a.Own())), 200);
    EXPECT_TRUE(Eventually([&] { return c.done->load() == 2; }));
    ASSERT_TRUE(StateWhen([](const json& s) { return s["layers"].empty(); }));
  }

  // A modal dialog: every action on it, keys and the close box too.
  ASSERT_EQ(Status(Act({{"type", "click"}, {"window", d.value}, {"id", kOpenModal}}, a.Own())), 200);
  const auto modal = StateWhen([](const json& s) { return s["modal"].size() == 1 && s["modal"][0].contains("window"); });
  ASSERT_TRUE(modal);
  EXPECT_EQ((*modal)["modal"][0]["page"], a.number);
  const std::uint64_t recent = (*modal)["modal"][0]["window"].get<std::uint64_t>();
  for (const json& action : {json{{"type", "click"}, {"window", recent}, {"id", IDOK}},
                             json{{"type", "key"}, {"window", recent}, {"id", 0}, {"key", VK_ESCAPE}},
                             json{{"type", "close"}, {"window", recent}}}) {
    EXPECT_EQ(Status(Act(action, b.Own())), 409) << action.dump();
    EXPECT_EQ(Status(Act(action, {})), 409) << action.dump();
  }
  EXPECT_EQ(answers.modal.load(), -100);
  EXPECT_EQ(Status(Act({{"type", "click"}, {"window", recent}, {"id", IDOK}}, a.Own())), 200);
  EXPECT_TRUE(Eventually([&] { return answers.modal.load() == IDOK; }));

  // What no page's action opened (the program itself, a script) any page answers.
  std::atomic<int> own{0};
  PostUiTask([&] { own = MessageBox(kNullWindow, u"From the program", nullptr, MB_YESNO); });
  const auto program = StateWhen([](const json& s) { return s["layers"].size() == 1; });
  ASSERT_TRUE(program);
  EXPECT_EQ((*program)["modal"][0]["page"], 0);
  EXPECT_EQ(Status(Act({{"type", "answer-messagebox"}, {"layer", (*program)["layers"][0]["id"]}, {"button", IDYES}},
                       b.Own())),
            200);
  EXPECT_TRUE(Eventually([&] { return own.load() == IDYES; }));
}

TEST_F(OperatorsTest, OnceTheOpenerIsGoneForLongerThanTheGraceAnyPageMayAnswer) {
  Page a = Open();
  Page b = Open();
  Answers answers;
  const HWND d = MakeAsking(answers);
  ASSERT_EQ(Status(Act({{"type", "click"}, {"window", d.value}, {"id", kAsk}}, a.Own())), 200);
  const auto box = StateWhen([](const json& s) { return s["layers"].size() == 1; });
  ASSERT_TRUE(box);
  const std::uint64_t layer = (*box)["layers"][0]["id"].get<std::uint64_t>();
  const json answerYes = {{"type", "answer-messagebox"}, {"layer", layer}, {"button", IDYES}};

  // Closed and back within the grace, with its key: still the opener's.
  a.events.reset();
  ASSERT_TRUE(PagesConnected(1));
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(Status(Act(answerYes, b.Own())), 409);
  Page back = Open(a.key);
  ASSERT_EQ(back.number, a.number);
  Advance(std::chrono::hours(1));
  EXPECT_EQ(Status(Act(answerYes, b.Own())), 409);  // it came back: its absence has ended

  // Gone for good: a moment later still held, after the grace anyone's.
  back.events.reset();
  ASSERT_TRUE(PagesConnected(1));
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(Status(Act(answerYes, b.Own())), 409);
  Advance(std::chrono::minutes(1));
  // Every page hears that nobody holds it any more.
  EXPECT_TRUE(b.events->Next("state", [](const json& s) { return s["modal"].size() == 1 && s["modal"][0]["page"] == 0; },
                             std::chrono::seconds(15)));
  EXPECT_EQ(Status(Act(answerYes, b.Own())), 200);
  EXPECT_TRUE(Eventually([&] { return answers.box.load() == IDYES; }));
}

}  // namespace
}  // namespace vordic
