/*
 * Tests how session record fields move between the caller's record, the filter's record and the
 * pending preferences. `Distinct` builds a record whose every field differs from a freshly made
 * one, and `kFields` renders each field as text. Together they let a table state, for each
 * movement, which fields arrive in the target and which keep the fresh values. The remaining tests
 * cover the title on air, choices held as pending until applied or reset, the mapping between
 * corners and sides, and termination of an over-long string.
 */
#include "session/session_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vordic {
namespace {

// Reads only up to the fixed string's own length, so the result never includes the terminator or
// whatever follows it.
std::u16string Str(const char16_t* s) { return std::u16string(s, FixedLength(s)); }

// Records are large; keep them off the stack.
std::unique_ptr<CSessionRecord> Fresh() { return std::make_unique<CSessionRecord>(); }

// Each value is chosen to differ from `Fresh`'s default; the test below checks this for every
// field, which the movement table depends on.
std::unique_ptr<CSessionRecord> Distinct() {
  auto r = Fresh();
  CopyFixed(r->currentPath, u"/titles/asked.tga");
  r->count = 3;
  // Fills slots 0 to 2, giving paths such as "/titles/t2.tga" for i = 2; slot 3 keeps its fresh,
  // empty value.
  for (int i = 0; i < 3; ++i) {
    CopyFixed(r->paths[i], u"/titles/t" + std::u16string(1, char16_t(u'0' + i)) + u".tga");
    CopyFixed(r->titles[i], u"Title " + std::u16string(1, char16_t(u'0' + i)));
  }
  // With `program_file` at 2, the title on air is `paths[2]`, not `currentPath`.
  r->open_file = 1;
  r->program_file = 2;
  r->X_Offset = 11;
  r->Y_Offset = 22;
  r->maskColor = 0xFF00FF00;
  r->corner = CornerTopLeft;
  r->render = RenderColorMask;
  r->over_flow = OverflowScale;
  r->auto_center = 1;
  r->fade_in = 1.5;
  r->fade_out = 2.5;
  r->graphic_opac = 100;
  r->load_last = 0;
  r->mainWindow = HWND{7};
  r->preferencesWindow = HWND{8};
  CopyFixed(r->sessionPath, u"/sessions/news.qxs");
  CopyFixed(r->sessionName, u"news.qxs");
  r->moduleInstance = HINSTANCE{9};
  return r;
}

// The corner, render and overflow defaults are compared as raw numbers, so a change to the named
// constants cannot hide a change in the defaults.
TEST(SessionRecord, DefaultsAreTheDocumentedOnes) {
  auto r = Fresh();
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(r->open_file, -1);
  EXPECT_EQ(r->program_file, -1);
  EXPECT_EQ(r->X_Offset, 0);
  EXPECT_EQ(r->Y_Offset, 0);
  EXPECT_EQ(r->maskColor, 0xFF000000u);
  EXPECT_EQ(r->corner, 1014);
  EXPECT_EQ(r->render, 1015);
  EXPECT_EQ(r->over_flow, 1019);
  EXPECT_EQ(r->auto_center, 0);
  EXPECT_EQ(r->graphic_opac, 255);
  EXPECT_EQ(r->load_last, 1);
  EXPECT_EQ(r->fade_in, 0.0);
  EXPECT_EQ(r->fade_out, 0.0);
  EXPECT_TRUE(r->mainWindow.IsNull());
  EXPECT_TRUE(r->preferencesWindow.IsNull());
  EXPECT_TRUE(r->moduleInstance.IsNull());
  EXPECT_EQ(Str(r->currentPath), u"");
  EXPECT_EQ(Str(r->sessionPath), u"");
  EXPECT_EQ(Str(r->sessionName), u"");
}

// Because `program_file` is 2, `GetSessionFields` reports "/titles/t2.tga". Once `program_file` is
// -1, nothing is on air and the filter's own `currentPath` comes back instead.
TEST(SessionRecord, GetSessionGivesThePathOnAirNotTheOneAskedFor) {
  auto filter = Distinct();
  auto caller = Fresh();
  GetSessionFields(*filter, *caller);
  EXPECT_EQ(Str(caller->currentPath), u"/titles/t2.tga");

  filter->program_file = -1;
  GetSessionFields(*filter, *caller);
  EXPECT_EQ(Str(caller->currentPath), u"/titles/asked.tga");
}

// Each field of the record as text, so that a table can say which ones a
// movement carries and which it leaves.
struct Field {
  const char* name;
  std::string (*value)(const CSessionRecord&);
};

// Turns each UTF-16 unit into one char, enough for the test's strings so that values compare as
// `std::string`.
std::string Utf8(const char16_t* s) {
  const std::u16string text = Str(s);
  return std::string(text.begin(), text.end());
}

const Field kFields[] = {
    {"currentPath", [](const CSessionRecord& r) { return Utf8(r.currentPath); }},
    {"list",
     [](const CSessionRecord& r) {
       // Slot 3 is included although `Distinct` counts only 3 entries, so a movement that writes
       // beyond the count changes this text too. For `Distinct` the text begins
       // "3|/titles/t0.tga=Title 0".
       std::string text = std::to_string(r.count);
       for (int i = 0; i < 4; ++i) text += "|" + Utf8(r.paths[i]) + "=" + Utf8(r.titles[i]);
       return text;
     }},
    {"open_file", [](const CSessionRecord& r) { return std::to_string(r.open_file); }},
    {"program_file", [](const CSessionRecord& r) { return std::to_string(r.program_file); }},
    {"X_Offset", [](const CSessionRecord& r) { return std::to_string(r.X_Offset); }},
    {"Y_Offset", [](const CSessionRecord& r) { return std::to_string(r.Y_Offset); }},
    {"maskColor", [](const CSessionRecord& r) { return std::to_string(r.maskColor); }},
    {"corner", [](const CSessionRecord& r) { return std::to_string(r.corner); }},
    {"render", [](const CSessionRecord& r) { return std::to_string(r.render); }},
    {"over_flow", [](const CSessionRecord& r) { return std::to_string(r.over_flow); }},
    {"auto_center", [](const CSessionRecord& r) { return std::to_string(r.auto_center); }},
    {"fade_in", [](const CSessionRecord& r) { return std::to_string(r.fade_in); }},
    {"fade_out", [](const CSessionRecord& r) { return std::to_string(r.fade_out); }},
    {"graphic_opac", [](const CSessionRecord& r) { return std::to_string(r.graphic_opac); }},
    {"load_last", [](const CSessionRecord& r) { return std::to_string(r.load_last); }},
    {"mainWindow", [](const CSessionRecord& r) { return std::to_string(r.mainWindow.value); }},
    {"preferencesWindow", [](const CSessionRecord& r) { return std::to_string(r.preferencesWindow.value); }},
    {"sessionPath", [](const CSessionRecord& r) { return Utf8(r.sessionPath); }},
    {"sessionName", [](const CSessionRecord& r) { return Utf8(r.sessionName); }},
    {"moduleInstance", [](const CSessionRecord& r) { return std::to_string(r.moduleInstance.value); }},
};

// A movement from a record with every field distinct into a fresh one, and
// the fields it carries; every other field keeps the fresh record's value.
// Get's currentPath is the title on air, tested on its own above.
TEST(SessionRecord, EachMovementCarriesItsFieldsAndNoOthers) {
  struct Movement {
    const char* name;
    void (*move)(const CSessionRecord& from, CSessionRecord& to);
    std::vector<std::string> carried;
    std::string skipped;
  };
  const std::vector<std::string> placement = {"X_Offset",     "Y_Offset",    "maskColor",  "fade_in",
                                              "fade_out",     "graphic_opac", "sessionPath", "sessionName"};
  const std::vector<std::string> choices = {"corner", "render", "over_flow", "auto_center"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The lambdas name their records after roles: for `SetSession` and `ApplyTitle` the source is
  // the caller and the target is the filter. For `GetSession` the direction is reversed.
  const Movement movements[] = {
      {"GetSession", [](const CSessionRecord& f, CSessionRecord& c) { GetSessionFields(f, c); },
       join({"list", "open_file", "program_file", "moduleInstance"}, placement), "currentPath"},
      {"SetSession",
       [](const CSessionRecord& c, CSessionRecord& f) {
         PendingPreferences pending;
         // The pending choices are discarded here; the test after this one checks them.
         SetSessionFields(f, pending, c);
       },
       join(join({"list", "open_file", "program_file", "load_last"}, placement), choices), ""},
      {"ApplyTitle", [](const CSessionRecord& c, CSessionRecord& f) { ApplyTitleFields(f, c); },
       join(join({"currentPath"}, placement), choices), ""},
  };
  for (const Movement& m : movements) {
    auto from = Distinct();
    auto to = Fresh();
    // A second fresh record supplies the value each field must keep when it is not carried, since
    // `to` has been changed by the time it is compared.
    const auto before = Fresh();
    m.move(*from, *to);
    for (const Field& f : kFields) {
      // The field `GetSession` skips is `currentPath`, whose value depends on `program_file` and
      // is tested on its own.
      if (f.name == m.skipped) continue;
      const bool carried = std::find(m.carried.begin(), m.carried.end(), f.name) != m.carried.end();
      EXPECT_EQ(f.value(*to), f.value(carried ? *from : *before))
          << m.name << " " << (carried ? "carries " : "leaves ") << f.name;
    }
  }
}

// Every field differs between the two records the table above moves
// between, or a field carried would look left.
TEST(SessionRecord, TheMovementTableSeesEveryFieldChange) {
  auto distinct = Distinct();
  auto fresh = Fresh();
  // If any field were equal in both records, carrying it would look the same as leaving it, and
  // the table above could not tell the difference.
  for (const Field& f : kFields) EXPECT_NE(f.value(*distinct), f.value(*fresh)) << f.name;
}

TEST(SessionRecord, SetSessionHoldsTheChoicesAsPending) {
  auto filter = Fresh();
  PendingPreferences pending;
  auto caller = Distinct();
  SetSessionFields(*filter, pending, *caller);
  // The caller's choices reach `pending` as well as the filter, as the movement table shows.
  EXPECT_EQ(pending.corner, CornerTopLeft);
  EXPECT_EQ(pending.render, RenderColorMask);
  EXPECT_EQ(pending.over_flow, OverflowScale);
  EXPECT_EQ(pending.auto_center, 1);
}

TEST(SessionRecord, CornersMeasureFromTheirSides) {
  struct Case {
    std::int32_t corner;
    bool known, right, bottom;
  };
  for (const Case& c : {Case{CornerTopLeft, true, false, false}, Case{CornerTopRight, true, true, false},
                        Case{CornerBottomLeft, true, false, true}, Case{CornerBottomRight, true, true, true},
                        Case{1010, false}, Case{RenderAlphaBlend, false}, Case{0, false}}) {
    // The sides start as true so that a known corner must actively clear them; for example,
    // `CornerTopLeft` has to set both to false. Unknown values return false, and their sides are
    // not checked.
    CornerSides sides{true, true};
    EXPECT_EQ(SidesOfCorner(c.corner, sides), c.known) << c.corner;
    if (!c.known) continue;
    EXPECT_EQ(sides.right, c.right) << c.corner;
    EXPECT_EQ(sides.bottom, c.bottom) << c.corner;
    // Converting back from sides must return the same corner, so both mappings agree.
    EXPECT_EQ(CornerOfSides(sides), c.corner);
  }
}

TEST(SessionRecord, PreferencesWaitInPendingUntilTheNextSetOrApply) {
  auto filter = Fresh();
  PendingPreferences pending;
  auto page = Distinct();
  SetPreferencesFields(pending, *filter, *page);
  // The corner stays at its default, while `load_last` already shows the page's 0. Only the
  // choices wait in `pending`.
  EXPECT_EQ(filter->corner, 1014);
  EXPECT_EQ(filter->load_last, 0);

  auto main = Fresh();
  main->corner = CornerTopRight;
  // `GetSessionFields` does not carry the choices, so the main record keeps `CornerTopRight`.
  GetSessionFields(*filter, *main);
  EXPECT_EQ(main->corner, CornerTopRight);

  auto prefs = Fresh();
  // Preferences report the pending choices over the filter's, together with the filter's
  // `load_last`.
  GetPreferencesFields(pending, *filter, *prefs);
  EXPECT_EQ(prefs->corner, CornerTopLeft);
  EXPECT_EQ(prefs->render, RenderColorMask);
  EXPECT_EQ(prefs->over_flow, OverflowScale);
  EXPECT_EQ(prefs->auto_center, 1);
  EXPECT_EQ(prefs->load_last, 0);

  // After a reset, `pending` no longer overrides the filter, so its defaults are reported again.
  ResetPreferencesFields(pending, *filter);
  GetPreferencesFields(pending, *filter, *prefs);
  EXPECT_EQ(prefs->corner, 1014);
  EXPECT_EQ(prefs->render, 1015);
  EXPECT_EQ(prefs->over_flow, 1019);
  EXPECT_EQ(prefs->auto_center, 0);
}

TEST(SessionRecord, AnUnterminatedStringArrivesTerminated) {
  auto caller = Fresh();
  // Fills every unit, leaving no terminator within `kMaxPath`; the copy keeps `kMaxPath - 1` units
  // and terminates the string in the last one.
  std::fill_n(caller->currentPath, kMaxPath, u'x');
  auto filter = Fresh();
  ApplyTitleFields(*filter, *caller);
  EXPECT_EQ(FixedLength(filter->currentPath), kMaxPath - 1);
}

}  // namespace
}  // namespace vordic
