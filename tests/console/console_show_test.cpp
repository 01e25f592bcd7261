// What the host tells every page beside the windows: notices of takes that
// did not happen, the end of the show, a warning for the header, the preview
// as the next take, and the monitor frame's age.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console/console_server.h"
#include "tests/console/console_harness.h"

namespace vordic {
namespace {

using test::ConsoleTest;
using test::EventReader;
using test::json;

TEST_F(ConsoleTest, NoticesReachEveryPageAndOnlyTheLastFewAreKept) {
  EventReader one(port, token), two(port, token);
  ASSERT_EQ(one.Status(), 200);
  ASSERT_EQ(two.Status(), 200);
  server.PostNotice("Title (a.png) did not go on air: a fade-in was running; the take was dropped");
  for (EventReader* page : {&one, &two}) {
    const auto s = page->Next("state", [](const json& s) { return !s["notices"].empty(); });
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["notices"][0]["text"],
              "Title (a.png) did not go on air: a fade-in was running; the take was dropped");
  }
  for (int i = 2; i <= 20; ++i) server.PostNotice("notice " + std::to_string(i));
  const auto s = StateWhen([](const json& s) { return s["notices"].back()["text"] == "notice 20"; });
  ASSERT_TRUE(s);
  const json& kept = (*s)["notices"];
  EXPECT_EQ(kept.size(), 8u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]["id"], 13 + i) << "ids keep counting, oldest first";
    EXPECT_EQ(kept[i]["text"], "notice " + std::to_string(13 + i));
  }
  // A long one is cut where a character starts.
  std::string longText(2000, 'x');
  longText[999] = '\xC3';
  longText[1000] = '\xA9';
  server.PostNotice(longText);
  const auto cut = StateWhen([](const json& s) { return s["notices"].back()["id"] == 21; });
  ASSERT_TRUE(cut);
  const std::string text = (*cut)["notices"].back()["text"];
  EXPECT_EQ(text, std::string(999, 'x') + "...");
}

TEST_F(ConsoleTest, TheShowsEndTheHeadersWarningAndThePreviewGoToEveryPage) {
  auto s = State();
  EXPECT_EQ(s["ended"], "");
  EXPECT_EQ(s["warning"], "");
  EXPECT_TRUE(s["preview"].is_null());
  server.SetWarning("Behind real time: 9.9 of 25 fps");
  server.SetPreview(1040, true);
  EXPECT_TRUE(StateWhen([](const json& s) {
    return s["warning"] == "Behind real time: 9.9 of 25 fps" && s["preview"] == json{{"id", 1040}, {"differs", true}};
  }));
  // The same again changes nothing.
  const std::uint64_t generation = State()["generation"];
  server.SetWarning("Behind real time: 9.9 of 25 fps");
  server.SetPreview(1040, true);
  EXPECT_EQ(State()["generation"], generation);
  server.SetWarning("");
  server.SetShowEnded("The show has ended");
  EXPECT_TRUE(StateWhen([](const json& s) { return s["ended"] == "The show has ended" && s["warning"] == ""; }));
}

TEST_F(ConsoleTest, SettleWaitsUntilEveryPageHasTheLatestSnapshot) {
  EXPECT_TRUE(server.Settle(std::chrono::milliseconds(0))) << "no page, nothing to wait for";
  EventReader page(port, token);
  ASSERT_EQ(page.Status(), 200);
  ASSERT_TRUE(page.Next("state"));
  server.SetShowEnded("The show has ended");
  ASSERT_TRUE(StateWhen([](const json& s) { return s["ended"] == "The show has ended"; }));
  EXPECT_TRUE(server.Settle(std::chrono::seconds(10)));
  EXPECT_TRUE(page.Next("state", [](const json& s) { return s["ended"] == "The show has ended"; }));
}

TEST_F(ConsoleTest, TheMonitorsFrameCarriesItsAge) {
  server.SetTimedMonitorSource([](std::string& jpeg, std::int64_t& ageMs) {
    jpeg = "\xFF\xD8 frame \xFF\xD9";
    ageMs = 1234;
    return true;
  });
  auto aged = client->Get(Media("/monitor.jpg"));
  ASSERT_TRUE(aged);
  EXPECT_EQ(aged->status, 200);
  EXPECT_EQ(aged->get_header_value("X-Frame-Age-Ms"), "1234");
  // A source that cannot tell gives no age.
  server.SetMonitorSource([](std::string& jpeg) {
    jpeg = "\xFF\xD8 frame \xFF\xD9";
    return true;
  });
  auto plain = client->Get(Media("/monitor.jpg"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("X-Frame-Age-Ms"));
  server.SetMonitorSource(nullptr);
}

}  // namespace
}  // namespace vordic
