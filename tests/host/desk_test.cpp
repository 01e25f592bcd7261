// The operator desk's server side: its requests checked one by one, presence
// on a clock the test steps, the driver's claim, the settings list, and the
// titles' pictures through the API service with an overlay stand-in.

#include "host/desk_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/api_service.h"
#include "overlay/title_pictures.h"
#include "platform/com/fixed_string.h"
#include "platform/imaging/raster.h"
#include "platform/ui/ui_thread.h"
#include "tests/support/temp_dir.h"

namespace vordic::host {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A desk on a clock the test steps, with the events it sent.
class Desk {
 public:
  // Sends one request straight to the desk and returns whatever its Handle wrote into the
  // response. The request is braced in the order method, route, body, viewer flag, query, which is
  // not the order of this helper's parameters, so a new field has to be placed by that order and
  // not by the signature.
  ConsoleApiResponse Ask(const std::string& method, const std::string& route, const std::string& query,
                         const std::string& body = "", bool viewer = false) {
    ConsoleApiResponse response;
    desk.Handle({method, route, body, viewer, query}, response);
    return response;
  }
  // GET desk for a client, which must succeed.
  json Visit(const std::string& id, const std::string& name = "", bool viewer = false) {
    // The name goes into the query as given, so callers escape it themselves: "Ben%20C" arrives as
    // "Ben C" and "Anna+B" as "Anna B". The body is parsed without exceptions, so a body that is
    // not JSON gives a discarded value and the status check reports it.
    const ConsoleApiResponse r = Ask("GET", "desk", "client=" + id + "&name=" + name, "", viewer);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  ConsoleApiResponse Post(const std::string& route, const std::string& id) {
    // A claim or release for one client: the body is {"client": id}, the query is empty and the
    // operator's token is used, since viewer stays false.
    return Ask("POST", route, "", json{{"client", id}}.dump());
  }
  // Tests read this before and after a request to tell whether the desk counted it as a change; a
  // request that only repeats the state must leave the count as it was.
  std::size_t Heard() const { return events.size(); }

  // Starts at the clock's zero and moves only when a test adds to it, so every presence age is
  // exact: a client seen at 0 and checked at 10 s has been unseen for exactly ten seconds.
  std::chrono::steady_clock::time_point now{};
  std::vector<json> events;
  // Members are built in declaration order, so now and events already exist when desk is given the
  // two lambdas that push events and read the clock through this.
  DeskState desk{[this](const json& state) { events.push_back(state); }, [this] { return now; }};
};

// Gives "" both for a body that is not a JSON object and for one without an "error" key, which is
// what every accepted case in the table expects.
std::string Error(const ConsoleApiResponse& r) {
  const json body = json::parse(r.body, nullptr, false);
  return body.is_object() ? body.value("error", "") : "";
}

// Client ids in the order of the state's "clients" array, which the presence tests use to check
// arrival order and which clients have been dropped.
std::vector<std::string> Ids(const json& state) {
  std::vector<std::string> ids;
  for (const json& c : state["clients"]) ids.push_back(c["id"]);
  return ids;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every field is a json value, so a test can pass text, true, null or a number where a number or a
// position name belongs and check that the desk refuses it; with no arguments the entry is fade-in
// 0.5, fade-out 1, bottom-left, auto-off 0.
json Setting(json fadeIn = 0.5, json fadeOut = 1, json position = "bottom-left", json autoOff = 0) {
  return {{"fade_in", fadeIn}, {"fade_out", fadeOut}, {"position", position}, {"auto_off", autoOff}};
}

// The whole body of a settings PUT: the list under its one key "settings".
std::string Settings(const json& list) { return json{{"settings", list}}.dump(); }
// A list of these entries (a braced single json would be copied, not listed).
std::string Settings(std::initializer_list<json> entries) { return Settings(json::array_t(entries)); }

// Every request the desk takes or refuses, each against a desk where the
// operator "operator-1" and the viewer "viewer-01" have it open.
TEST(DeskRequests, EachIsTakenOrRefusedWithItsReason) {
  // One request with the status it must get and the "error" code its body must carry, "" for an
  // accepted one.
  struct Case {
    const char* what;
    std::string method, route, query, body;
    bool viewer;
    int status;
    std::string error;
  };
  // 64 characters is the longest id accepted; the cases below refuse 65 ("an id too long") and the
  // 7 of "abcdefg", so ids run from 8 to 64 characters.
  const std::string id64 = Repeat("a", 64);
  // 261 nulls, one more than the desk takes; most, one shorter, is the longest list accepted.
  json many = json::array();
  for (int i = 0; i < 261; ++i) many.push_back(nullptr);
  json most = many;
  most.erase(most.begin());
  const Case cases[] = {
      {"a new client", "GET", "desk", "client=abcdefgh", "", false, 200, ""},
      {"the longest id", "GET", "desk", "client=" + id64, "", false, 200, ""},
      {"a name with a space", "GET", "desk", "client=abcdefgh&name=Anna+B%C3%B6hm", "", false, 200, ""},
      {"forty characters of two bytes", "GET", "desk", "client=abcdefgh&name=" + Repeat("%C3%A9", 40), "", false, 200,
       ""},
      {"an empty name", "GET", "desk", "client=abcdefgh&name=", "", false, 200, ""},
      {"the viewer token reads", "GET", "desk", "client=abcdefgh", "", true, 200, ""},
      {"no client", "GET", "desk", "", "", false, 400, "client"},
      {"a name alone", "GET", "desk", "name=Anna", "", false, 400, "client"},
      {"an id too short", "GET", "desk", "client=abcdefg", "", false, 400, "client"},
      {"an id too long", "GET", "desk", "client=" + id64 + "a", "", false, 400, "client"},
      {"an id with '_'", "GET", "desk", "client=abcd_efgh", "", false, 400, "client"},
      {"an id with an escaped space", "GET", "desk", "client=abcd%20efgh", "", false, 400, "client"},
      {"the client twice", "GET", "desk", "client=abcdefgh&client=abcdefgh", "", false, 400, "query"},
      {"a parameter of no use", "GET", "desk", "client=abcdefgh&cache=1", "", false, 400, "query"},
      {"a broken escape", "GET", "desk", "client=abcdefgh&name=%ZZ", "", false, 400, "query"},
      {"an escaped NUL", "GET", "desk", "client=abcdefgh&name=a%00b", "", false, 400, "query"},
      {"too many parameters", "GET", "desk", "client=abcdefgh&a&b&c&d", "", false, 400, "query"},
      {"a query too long", "GET", "desk", "client=abcdefgh&name=" + Repeat("a", 600), "", false, 400, "query"},
      {"a name of 41 characters", "GET", "desk", "client=abcdefgh&name=" + Repeat("b", 41), "", false, 400, "name"},
      {"a line feed in the name", "GET", "desk", "client=abcdefgh&name=a%0Ab", "", false, 400, "name"},
      {"DEL in the name", "GET", "desk", "client=abcdefgh&name=a%7F", "", false, 400, "name"},
      {"a C1 control in the name", "GET", "desk", "client=abcdefgh&name=a%C2%85", "", false, 400, "name"},
      {"a line separator in the name", "GET", "desk", "client=abcdefgh&name=a%E2%80%A8", "", false, 400, "name"},
      {"a broken sequence", "GET", "desk", "client=abcdefgh&name=%C3%28", "", false, 400, "name"},
      {"a cut sequence", "GET", "desk", "client=abcdefgh&name=a%C3", "", false, 400, "name"},
      {"an overlong slash", "GET", "desk", "client=abcdefgh&name=%C0%AF", "", false, 400, "name"},
      {"a surrogate", "GET", "desk", "client=abcdefgh&name=%ED%A0%80", "", false, 400, "name"},
      {"past Unicode", "GET", "desk", "client=abcdefgh&name=%F4%90%80%80", "", false, 400, "name"},
      {"desk by POST", "POST", "desk", "client=abcdefgh", "", false, 405, "method"},
      {"claim by GET", "GET", "desk/claim", "", "", false, 405, "method"},
      {"release by PUT", "PUT", "desk/release", "", R"({"client":"operator-1"})", false, 405, "method"},
      {"settings by POST", "POST", "desk/settings", "", Settings(json::array()), false, 405, "method"},
      {"settings by GET", "GET", "desk/settings", "", "", false, 405, "method"},
      {"a route the desk lacks", "GET", "desk/other", "", "", false, 404, "not-found"},
      {"a claim", "POST", "desk/claim", "", R"({"client":"operator-1"})", false, 200, ""},
      {"the viewer claims", "POST", "desk/claim", "", R"({"client":"operator-1"})", true, 403, "forbidden"},
      {"the viewer releases", "POST", "desk/release", "", R"({"client":"operator-1"})", true, 403, "forbidden"},
      {"the viewer puts settings", "PUT", "desk/settings", "", Settings(json::array()), true, 403, "forbidden"},
      {"a client with the viewer token claims", "POST", "desk/claim", "", R"({"client":"viewer-01"})", false, 403,
       "forbidden"},
      {"a client not at the desk", "POST", "desk/claim", "", R"({"client":"stranger-1"})", false, 404, "no-client"},
      {"a release by one not driving", "POST", "desk/release", "", R"({"client":"operator-1"})", false, 409,
       "not-driving"},
      {"an empty body", "POST", "desk/claim", "", "", false, 400, "body"},
      {"a body not JSON", "POST", "desk/claim", "", "{client", false, 400, "body"},
      {"a list for a body", "POST", "desk/claim", "", R"(["operator-1"])", false, 400, "body"},
      {"a nested body", "POST", "desk/claim", "", R"({"client":{"id":"operator-1"}})", false, 400, "body"},
      {"a key of no use", "POST", "desk/claim", "", R"({"client":"operator-1","force":true})", false, 400, "body"},
      {"a number for the client", "POST", "desk/claim", "", R"({"client":12345678})", false, 400, "client"},
      {"a bad id", "POST", "desk/release", "", R"({"client":"op"})", false, 400, "client"},
      {"an empty list", "PUT", "desk/settings", "", Settings(json::array()), false, 200, ""},
      {"a list of each kind", "PUT", "desk/settings", "",
       Settings({nullptr, Setting(), Setting(0, 60, "centre", 3600), Setting(60, 0, "top-right", 2.5)}), false, 200,
       ""},
      {"every position", "PUT", "desk/settings", "",
       Settings({Setting(1, 1, "top-left"), Setting(1, 1, "top-right"), Setting(1, 1, "bottom-left"),
                 Setting(1, 1, "bottom-right"), Setting(1, 1, "centre")}),
       false, 200, ""},
      {"260 entries", "PUT", "desk/settings", "", Settings(most), false, 200, ""},
      {"261 entries", "PUT", "desk/settings", "", Settings(many), false, 400, "settings"},
      {"no list", "PUT", "desk/settings", "", "{}", false, 400, "settings"},
      {"a list for a body", "PUT", "desk/settings", "", "[]", false, 400, "body"},
      {"an object for the list", "PUT", "desk/settings", "", R"({"settings":{}})", false, 400, "settings"},
      {"another key", "PUT", "desk/settings", "", R"({"settings":[],"titles":[]})", false, 400, "body"},
      {"a number for an entry", "PUT", "desk/settings", "", Settings({3}), false, 400, "settings"},
      {"a list for an entry", "PUT", "desk/settings", "", Settings({json::array()}), false, 400, "settings"},
      {"an entry nested deeper", "PUT", "desk/settings", "", R"({"settings":[{"fade_in":[1]}]})", false, 400, "body"},
      {"an entry without its position", "PUT", "desk/settings", "",
       Settings({{{"fade_in", 1}, {"fade_out", 1}, {"auto_off", 0}}}), false, 400, "settings"},
      {"an entry with a key of no use", "PUT", "desk/settings", "", Settings({[] {
         // A complete entry with one extra key added, so the refusal can only come from that key
         // and not from a missing or bad field.
         json s = Setting();
         s["opacity"] = 1;
         return s;
       }()}),
       false, 400, "settings"},
      {"a fade-in below 0", "PUT", "desk/settings", "", Settings({Setting(-0.1)}), false, 400, "settings"},
      {"a fade-in past 60", "PUT", "desk/settings", "", Settings({Setting(60.5)}), false, 400, "settings"},
      {"a fade-out as text", "PUT", "desk/settings", "", Settings({Setting(1, "1")}), false, 400, "settings"},
      {"a fade-out as true", "PUT", "desk/settings", "", Settings({Setting(1, true)}), false, 400, "settings"},
      {"auto-off past an hour", "PUT", "desk/settings", "", Settings({Setting(1, 1, "centre", 3601)}), false, 400,
       "settings"},
      {"auto-off null", "PUT", "desk/settings", "", Settings({Setting(1, 1, "centre", nullptr)}), false, 400,
       "settings"},
      {"a position of no use", "PUT", "desk/settings", "", Settings({Setting(1, 1, "middle")}), false, 400, "settings"},
      {"a position in American", "PUT", "desk/settings", "", Settings({Setting(1, 1, "center")}), false, 400,
       "settings"},
      {"a number for the position", "PUT", "desk/settings", "", Settings({Setting(1, 1, 3)}), false, 400, "settings"},
  };
  // A fresh desk for each case, so no claim or settings list carries from one case into the next.
  // Both clients visit first, so a claim or release naming them finds a client; viewer-01 came
  // with the viewer's token, so a claim in its name is forbidden even when made with the
  // operator's token.
  for (const Case& c : cases) {
    Desk d;
    d.Visit("operator-1");
    d.Visit("viewer-01", "", true);
    const ConsoleApiResponse r = d.Ask(c.method, c.route, c.query, c.body, c.viewer);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(Error(r), c.error) << c.what << ": " << r.body;
    // Every answer, refusals included, must be a JSON object, and each refusal must also carry a
    // message for the person reading it.
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.what;
    if (c.status != 200) {
      EXPECT_FALSE(body.value("message", "").empty()) << c.what;
    }
  }
}

// The bad entry is the third item, after a null and a good entry, and the message calls it
// "settings entry 2", so entries are counted from 0.
TEST(DeskRequests, ABadSettingIsNamedByItsPlaceAndChangesNothing) {
  Desk d;
  // A good list is stored first, so the test can show that the refused PUT left it in place.
  ASSERT_EQ(d.Ask("PUT", "desk/settings", "", Settings({Setting()})).status, 200);
  const std::size_t heard = d.Heard();
  const ConsoleApiResponse r =
      d.Ask("PUT", "desk/settings", "", Settings({nullptr, Setting(), Setting(1, 1, "left"), nullptr}));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(json::parse(r.body)["message"].get<std::string>().find("settings entry 2: position"), std::string::npos)
      << r.body;
  // No event was sent and the earlier one-entry list, with its fade-in of 0.5, is still the one
  // stored.
  EXPECT_EQ(d.Heard(), heard);
  ASSERT_EQ(d.desk.Settings().size(), 1u);
  EXPECT_EQ(d.desk.Settings()[0]->fadeIn, 0.5);
}

TEST(DeskPresence, TheAnswerNamesTheCallerAndEveryClientInTheOrderTheyCame) {
  Desk d;
  d.Visit("operator-1", "Anna");
  // "Ben%20C" is sent escaped and appears as "Ben C" in the list below.
  const json seen = d.Visit("viewer-01", "Ben%20C", true);
  EXPECT_EQ(seen["you"], "viewer-01");
  EXPECT_EQ(seen["role"], "viewer");
  EXPECT_EQ(seen["driver"], nullptr);
  EXPECT_EQ(seen["settings"], json::array());
  EXPECT_EQ(seen["clients"], json::parse(R"([
      {"id": "operator-1", "name": "Anna", "role": "operator", "driving": false},
      {"id": "viewer-01", "name": "Ben C", "role": "viewer", "driving": false}])"));
  // The event carries the same, without what only the caller is told.
  ASSERT_EQ(d.Heard(), 2u);
  // The answer minus the two keys that are only for the caller must equal the event exactly, with
  // nothing else added or removed.
  json expected = seen;
  expected.erase("you");
  expected.erase("role");
  EXPECT_EQ(d.events.back(), expected);
  EXPECT_FALSE(d.events.back().contains("you"));
}

TEST(DeskPresence, OnlyAChangeIsAnEvent) {
  Desk d;
  d.Visit("operator-1", "Anna");
  EXPECT_EQ(d.Heard(), 1u);
  // Three seconds on, a visit with the same name and token changes nothing that the desk reports,
  // so nothing is sent.
  d.now += 3s;
  d.Visit("operator-1", "Anna");  // still here: no news
  EXPECT_EQ(d.Heard(), 1u);
  d.Visit("operator-1", "Anna+B");  // another name
  EXPECT_EQ(d.Heard(), 2u);
  // The same id coming back with the viewer's token changes its role, and that counts as a change.
  d.Visit("operator-1", "Anna+B", true);  // the same tab with the viewer's token
  EXPECT_EQ(d.Heard(), 3u);
  EXPECT_EQ(d.events.back()["clients"][0]["role"], "viewer");
  // A refused request is no change.
  d.Ask("GET", "desk", "client=operator-1&name=%0A");
  EXPECT_EQ(d.Heard(), 3u);
}

// Timeline: operator-1 visits and claims at 0, operator-2 visits at 5 s; at 10 s minus 1 ms
// nothing is dropped, and at exactly 10 s operator-1 is. Being unseen for ten seconds is enough to
// be dropped; more than ten is not needed.
TEST(DeskPresence, AClientUnseenForTenSecondsIsGoneAndItsClaimWithIt) {
  Desk d;
  d.Visit("operator-1");
  ASSERT_EQ(d.Post("desk/claim", "operator-1").status, 200);
  d.now += 5s;
  d.Visit("operator-2");
  const std::size_t heard = d.Heard();
  d.now += 5s - 1ms;
  d.desk.Expire();
  EXPECT_EQ(d.Heard(), heard);
  d.now += 1ms;  // operator-1 unseen for ten seconds
  d.desk.Expire();
  ASSERT_EQ(d.Heard(), heard + 1);
  EXPECT_EQ(Ids(d.events.back()), std::vector<std::string>{"operator-2"});
  EXPECT_EQ(d.events.back()["driver"], nullptr);
  // A second Expire with nothing left to drop sends no event.
  d.desk.Expire();
  EXPECT_EQ(d.Heard(), heard + 1);
  // Coming back is coming anew, without the claim.
  const json back = d.Visit("operator-1");
  EXPECT_EQ(Ids(back), (std::vector<std::string>{"operator-2", "operator-1"}));
  EXPECT_EQ(back["driver"], nullptr);
  // A request of any client also clears out those gone.
  d.now += 10s;
  d.Visit("operator-3");
  EXPECT_EQ(Ids(d.events.back()), std::vector<std::string>{"operator-3"});
  // Claims and releases keep a client here as visits do.
  d.now += 6s;
  ASSERT_EQ(d.Post("desk/claim", "operator-3").status, 200);
  d.now += 6s;
  d.desk.Expire();
  EXPECT_EQ(Ids(d.events.back()), std::vector<std::string>{"operator-3"});
  EXPECT_EQ(d.events.back()["driver"]["id"], "operator-3");
}

// 32 clients come 10 ms apart, and client-101 also claims. Revisiting client-100 leaves client-101
// as the one seen longest ago, so client-999 replaces it, and the claim goes with it.
TEST(DeskPresence, ThirtyTwoClientsAtMostAndTheOneUnseenLongestGivesWay) {
  Desk d;
  std::vector<std::string> ids;
  for (int i = 0; i < 32; ++i) {
    ids.push_back("client-" + std::to_string(100 + i));
    d.Visit(ids.back());
    if (i == 1) {
      ASSERT_EQ(d.Post("desk/claim", ids[1]).status, 200);
    }
    d.now += 10ms;
  }
  d.Visit(ids[0]);  // seen again: client-101 is now the one unseen longest
  d.now += 10ms;
  const json full = d.Visit("client-999");
  ASSERT_EQ(full["clients"].size(), 32u);
  // The clients left keep the order they first came in, client-100 still first in spite of its
  // later visit, and the newcomer is appended.
  std::vector<std::string> expected = ids;
  expected.erase(expected.begin() + 1);
  expected.push_back("client-999");
  EXPECT_EQ(Ids(full), expected);
  EXPECT_EQ(full["driver"], nullptr);  // the driver was the one to go
  // Forty more arrivals, 1 ms apart, each push one out, so the list never grows past 32.
  for (int i = 0; i < 40; ++i) {
    d.now += 1ms;
    EXPECT_LE(d.Visit("other-client-" + std::to_string(i))["clients"].size(), 32u);
  }
}

TEST(DeskDriver, AClaimATakeOverAndAReleaseAreEachOneEvent) {
  Desk d;
  d.Visit("operator-1", "Anna");
  d.Visit("operator-2", "Ben");
  std::size_t heard = d.Heard();

  // The claim's answer holds the caller's id and the driver as id and name; the event sent shows
  // the same driver and marks driving on that client's entry alone.
  ConsoleApiResponse r = d.Post("desk/claim", "operator-1");
  ASSERT_EQ(r.status, 200) << r.body;
  json answer = json::parse(r.body);
  EXPECT_EQ(answer["you"], "operator-1");
  EXPECT_EQ(answer["driver"], json({{"id", "operator-1"}, {"name", "Anna"}}));
  ASSERT_EQ(d.Heard(), ++heard);
  EXPECT_EQ(d.events.back()["driver"]["id"], "operator-1");
  EXPECT_TRUE(d.events.back()["clients"][0]["driving"]);
  EXPECT_FALSE(d.events.back()["clients"][1]["driving"]);

  // Claiming again changes nothing.
  EXPECT_EQ(d.Post("desk/claim", "operator-1").status, 200);
  EXPECT_EQ(d.Heard(), heard);

  // Another takes over.
  r = d.Post("desk/claim", "operator-2");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(d.Heard(), ++heard);
  EXPECT_EQ(d.events.back()["driver"], json({{"id", "operator-2"}, {"name", "Ben"}}));
  EXPECT_FALSE(d.events.back()["clients"][0]["driving"]);
  EXPECT_TRUE(d.events.back()["clients"][1]["driving"]);

  // The one taken over from cannot let go of what it no longer has.
  r = d.Post("desk/release", "operator-1");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(d.Heard(), heard);

  r = d.Post("desk/release", "operator-2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["driver"], nullptr);
  ASSERT_EQ(d.Heard(), ++heard);
  EXPECT_EQ(d.events.back()["driver"], nullptr);

  // A driver whose tab comes back with the viewer's token drives no more.
  ASSERT_EQ(d.Post("desk/claim", "operator-1").status, 200);
  d.Visit("operator-1", "Anna", true);
  EXPECT_EQ(d.events.back()["driver"], nullptr);
  EXPECT_EQ(d.Post("desk/claim", "operator-1").status, 403);
}

TEST(DeskSettings, TheWholeListIsReplacedAndReadBackAsPut) {
  Desk d;
  // A null entry and two full ones, the later one using 60 and 3600, the highest fade and auto-off
  // values the table accepts.
  const json list = {nullptr, Setting(0.5, 1, "centre", 0), Setting(2.25, 60, "top-left", 3600)};
  ConsoleApiResponse r = d.Ask("PUT", "desk/settings", "", Settings(list));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["settings"], list);
  ASSERT_EQ(d.Heard(), 1u);
  EXPECT_EQ(d.events.back()["settings"], list);
  // Whole seconds read as whole numbers.
  EXPECT_NE(r.body.find(R"("auto_off":0,)"), std::string::npos) << r.body;
  // A later visit reads back the same list, so the list is held by the desk and not only echoed in
  // the PUT's answer.
  EXPECT_EQ(d.Visit("operator-1")["settings"], list);
  const std::size_t heard = d.Heard();

  // The same list again is no news; a shorter one replaces it all.
  EXPECT_EQ(d.Ask("PUT", "desk/settings", "", Settings(list)).status, 200);
  EXPECT_EQ(d.Heard(), heard);
  // One entry replaces all three: entries are not merged or kept by position.
  r = d.Ask("PUT", "desk/settings", "", Settings({Setting(3, 3, "bottom-right", 10)}));
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(d.Heard(), heard + 1);
  const auto kept = d.desk.Settings();
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0]);
  // Compared as a whole with a DeskSetting made from the same four values the entry was put with.
  EXPECT_EQ(*kept[0], (DeskSetting{3, 3, "bottom-right", 10}));
  // An empty list is accepted and leaves no settings at all.
  EXPECT_EQ(d.Ask("PUT", "desk/settings", "", Settings(json::array())).status, 200);
  EXPECT_TRUE(d.desk.Settings().empty());
}

// The same checks as the query cases, made on decoded text: at most 40 characters counted as
// characters and not bytes, so 40 four-byte characters (160 bytes) pass and 41 do not. NUL, tab,
// C1 controls, separators, overlong or surrogate sequences, values past Unicode, and stray or cut
// bytes are refused, while a no-break space is accepted.
TEST(DeskNames, WhatANameMayHold) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"Anna", true},
      {std::string(40, 'x'), true},
      {std::string(41, 'x'), false},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},      // two characters of three bytes
      {Repeat("\xF0\x9F\x8E\xAC", 40), true},  // forty of four bytes
      {Repeat("\xF0\x9F\x8E\xAC", 41), false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"\xC2\xA0no-break", true},
      {"\xC2\x9F", false},
      {"\xE2\x80\xA9", false},
      {"\xFF", false},
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xBF\xBF", false},
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xE6\x97", false},
  };
  for (const auto& [name, good] : cases) EXPECT_EQ(IsDeskClientName(name), good) << ::testing::PrintToString(name);
  // Letters, digits and '-' make an id; a '.' or an empty string is refused.
  EXPECT_TRUE(IsDeskClientId("0123-abc-XYZ"));
  EXPECT_FALSE(IsDeskClientId("0123-abc.XYZ"));
  EXPECT_FALSE(IsDeskClientId(""));
}

// ---------------------------------------------------------------------------
// Through the API service

// The overlay as the pictures route sees it: a session of titles, each read
// as the engine would read it, keeping its alpha.
class PictureOverlay final : public IOverlayControl, public IOverlayHost {
 public:
  // Nothing is served through QueryInterface, and the counts are fixed at 1, so Release never
  // frees this object; it lives exactly as long as the fixture that holds it.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // The session reports one title for each path, index for index, so "titles/N/picture" names
  // paths[N], converted from UTF-8 into the record's fixed UTF-16 slots.
  HRESULT GetSession(CSessionRecord* record) override {
    record->count = static_cast<std::int32_t>(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) CopyFixed(record->paths[i], FromUtf8(paths[i]));
    return S_OK;
  }
  HRESULT ApplyTitle(CSessionRecord*) override { return S_OK; }
  // The same 64 by 48 that the ApiService below is built with.
  HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) override {
    *width = 64;
    *height = 48;
    return S_OK;
  }
  HRESULT GetPreferences(CSessionRecord*) override { return S_OK; }
  HRESULT SetPreferences(CSessionRecord*) override { return S_OK; }
  HRESULT ResetPreferences() override { return S_OK; }
  HRESULT FadeOutTitle(double) override { return S_OK; }
  HRESULT RemoveTitle(double) override { return S_OK; }
  HRESULT SetSession(CSessionRecord*) override { return S_OK; }
  HRESULT OpenSession(std::int32_t) override { return S_OK; }
  HRESULT SaveSessionAs(std::int32_t) override { return S_OK; }
  HRESULT SaveStore(std::int32_t) override { return S_OK; }
  HRESULT GetMainWindow(CSessionRecord*) override { return S_OK; }
  HRESULT SetMainWindow(CSessionRecord*) override { return S_OK; }
  HRESULT GetPreferencesWindow(CSessionRecord*) override { return S_OK; }
  HRESULT SetPreferencesWindow(CSessionRecord*) override { return S_OK; }
  // Counts every read, so the request-check test can show that no refusal reached a file. The
  // picture comes from the shared title cache with its alpha kept; on failure the reason is copied
  // into message, cut to capacity, and E_FAIL is returned. The picture is only stored when the
  // caller asked for it.
  HRESULT PreloadTitle(const char16_t* path, char16_t* message, std::uint32_t capacity,
                       std::shared_ptr<const imaging::Raster>* picture) override {
    ++reads;
    std::string why;
    auto read = CTitlePictures::Shared().Get(path, ImageAlpha::Keep, &why);
    if (!read) CopyFixed(message, FromUtf8(why), capacity);
    if (picture) *picture = read;
    return read ? S_OK : E_FAIL;
  }
  HRESULT StartWithoutStore() override { return S_OK; }
  HRESULT SetImageAlpha(std::int32_t) override { return S_OK; }
  HRESULT SetViewTurn(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return S_OK; }
  // Reports nothing on air: state, level and seconds left are all zero.
  HRESULT GetTally(std::int32_t* state, double* level, double* secondsLeft) override {
    *state = 0;
    *level = *secondsLeft = 0;
    return S_OK;
  }
  HRESULT GetOnAir(CSessionRecord*) override { return S_OK; }
  HRESULT GetLastDroppedTake(std::uint64_t* sequence, char16_t*, std::uint32_t) override {
    *sequence = 0;
    return S_OK;
  }
  HRESULT GetLastSessionChange(std::uint64_t* sequence, std::int32_t* action, char16_t*, std::uint32_t) override {
    *sequence = 0;
    *action = 0;
    return S_OK;
  }

  // Set by each test before any request; an index past its end is a title the session lacks.
  std::vector<std::string> paths;
  // Atomic so that tests can read it with load() after the requests have been handled.
  std::atomic<int> reads{0};
};

class DeskApiTest : public ::testing::Test {
 protected:
  // This thread is the interface's, as the program's main thread is.
  void SetUp() override {
    // The posted task sets the flag, and the loop runs until the flag is seen, so on return this
    // thread has served the UI queue once. The flag sits in a shared_ptr so that the task and the
    // predicate share it.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    PostUiTask([reached] { *reached = true; });
    RunUiLoop([reached] { return reached->load(); });
  }
  // A GET with an empty body, using the operator's token unless viewer is set.
  ConsoleApiResponse Get(const std::string& route, const std::string& query = "", bool viewer = false) {
    ConsoleApiResponse response;
    api.Handle({"GET", route, "", viewer, query}, response);
    return response;
  }

  PictureOverlay overlay;
  // Kept on the heap and handed to the service as a reference; like overlay it is declared before
  // api, so both exist when api is built.
  std::unique_ptr<CSessionRecord> properties = std::make_unique<CSessionRecord>();
  ApiService api{overlay, overlay, *properties, 64, 48, Rational{25, 1}};
};

// 200 x 100: the left half half-transparent red, the right half opaque blue.
void WriteTitle(const std::string& path) {
  // Drawn one pixel at a time into a new raster and saved as PNG; the ASSERTs end the helper
  // early, and the calling test fails.
  imaging::Raster r = imaging::Raster::Allocate(200, 100);
  ASSERT_FALSE(r.empty());
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) r.row(y)[x] = x < 100 ? 0x80FF0000u : 0xFF0000FFu;
  }
  std::string why;
  ASSERT_TRUE(imaging::WritePng(path, r, &why)) << why;
}

// With no width the picture comes at its own 200 x 100, and a width past that is not enlarged.
// Smaller widths keep the 2:1 shape: 50 gives 25, 16 gives 8, and 199 gives 100, since 100 x 199 /
// 200 = 99.5 becomes 100. The corner pixels must keep their alpha, half-transparent at the top
// left and opaque at the bottom right.
TEST_F(DeskApiTest, ATitlesPictureComesAsAPngOfAtMostTheWidthAskedWithItsAlpha) {
  test::TempDir dir;
  WriteTitle(dir.Path("lower third.png"));
  overlay.paths = {dir.Path("lower third.png"), dir.Path("missing.png")};
  struct Case {
    std::string query;
    int width, height;
  };
  for (const Case& c : {Case{"", 200, 100}, Case{"width=50", 50, 25}, Case{"width=16", 16, 8},
                        Case{"width=640", 200, 100}, Case{"width=199", 199, 100}}) {
    const ConsoleApiResponse r = Get("titles/0/picture", c.query, true);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    EXPECT_EQ(r.type, "image/png");
    std::string why;
    const imaging::Raster png =
        imaging::DecodeImageBytes(std::vector<unsigned char>(r.body.begin(), r.body.end()), &why);
    ASSERT_FALSE(png.empty()) << why;
    EXPECT_EQ(png.width(), c.width) << c.query;
    EXPECT_EQ(png.height(), c.height) << c.query;
    EXPECT_EQ(png.row(0)[0], 0x80FF0000u) << c.query;
    EXPECT_EQ(png.row(png.height() - 1)[png.width() - 1], 0xFF0000FFu) << c.query;
  }
  // What cannot be read says why, as does a title the session lacks.
  ConsoleApiResponse r = Get("titles/1/picture");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Error(r), "unreadable");
  EXPECT_NE(r.body.find("missing.png"), std::string::npos) << r.body;
  r = Get("titles/2/picture");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Error(r), "no-title");
  EXPECT_NE(r.body.find("it has 2"), std::string::npos) << r.body;
}

// Widths from 16 to 640 are taken, written as plain decimals without sign, exponent or leading
// zeros. A title index of one to three digits with no leading zero is a route, so 999 is
// "no-title" while 1000 and 00 are not found. Every case is refused before any picture is read.
TEST_F(DeskApiTest, APictureRequestIsCheckedBeforeAnyFileIsRead) {
  test::TempDir dir;
  WriteTitle(dir.Path("t.png"));
  overlay.paths = {dir.Path("t.png")};
  struct Case {
    std::string method, route, query;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"GET", "titles/0/picture", "width=15", 400, "width"},
      {"GET", "titles/0/picture", "width=641", 400, "width"},
      {"GET", "titles/0/picture", "width=", 400, "width"},
      {"GET", "titles/0/picture", "width=-20", 400, "width"},
      {"GET", "titles/0/picture", "width=1e2", 400, "width"},
      {"GET", "titles/0/picture", "width=0000000000100", 400, "width"},
      {"GET", "titles/0/picture", "width=100&width=100", 400, "query"},
      {"GET", "titles/0/picture", "height=100", 400, "query"},
      {"GET", "titles/0/picture", "width=%G0", 400, "query"},
      {"GET", "titles/0/picture", "a&b&c", 400, "query"},
      {"GET", "titles/0/picture", "width=" + std::string(300, '1'), 400, "query"},
      {"POST", "titles/0/picture", "", 405, "method"},
      {"GET", "titles/00/picture", "", 404, "not-found"},
      {"GET", "titles/-1/picture", "", 404, "not-found"},
      {"GET", "titles/1000/picture", "", 404, "not-found"},
      {"GET", "titles//picture", "", 404, "not-found"},
      {"GET", "titles/0", "", 404, "not-found"},
      {"GET", "titles/0/picture/", "", 404, "not-found"},
      {"GET", "titles/0/pictures", "", 404, "not-found"},
      {"GET", "titles/999/picture", "", 404, "no-title"},
  };
  // Refusals come as JSON even on the picture route, whose accepted answers are PNG.
  for (const Case& c : cases) {
    ConsoleApiResponse r;
    api.Handle({c.method, c.route, "", false, c.query}, r);
    EXPECT_EQ(r.status, c.status) << c.route << "?" << c.query << ": " << r.body;
    EXPECT_EQ(Error(r), c.error) << c.route << "?" << c.query;
    EXPECT_EQ(r.type, "application/json");
  }
  EXPECT_EQ(overlay.reads.load(), 0);
}

// The visit and the claim made through the API must each reach the event stream as one desk event,
// in that order.
TEST_F(DeskApiTest, DeskRequestsReachTheDeskAndItsChangesTheEventStream) {
  ConsoleApiResponse r = Get("desk", "client=operator-1&name=Anna");
  ASSERT_EQ(r.status, 200) << r.body;
  r = ConsoleApiResponse{};
  api.Handle({"POST", "desk/claim", R"({"client":"operator-1"})", false, ""}, r);
  ASSERT_EQ(r.status, 200) << r.body;
  std::uint64_t cursor = 0;
  std::vector<json> desk;
  // Starting from cursor 0 takes every event since the service began; only the "data: " lines
  // carry JSON, and events of other types are skipped.
  std::istringstream lines(api.Events(cursor, true));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("data: ", 0) != 0) continue;
    const json event = json::parse(line.substr(6));
    if (event["type"] == "desk") desk.push_back(event);
  }
  ASSERT_EQ(desk.size(), 2u);
  EXPECT_EQ(Ids(desk[0]), std::vector<std::string>{"operator-1"});
  EXPECT_EQ(desk[1]["driver"]["id"], "operator-1");
  EXPECT_FALSE(desk[1].contains("you"));
  // The rest of the API is as it was.
  EXPECT_EQ(Get("titles").status, 404);
  EXPECT_EQ(Get("desks").status, 404);
}

}  // namespace
}  // namespace vordic::host
