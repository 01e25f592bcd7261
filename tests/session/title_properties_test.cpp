/*
 * Tests the title property table and the functions around it: reporting stored values that no
 * setting stands for, parsing command-line flags into a CSessionRecord, writing a record to a
 * session file and reading it back, and writing and reading JSON both under each property's key
 * and under the session file's attribute names. Each test builds records with std::make_unique,
 * sets members directly or through the functions under test, and compares whole records through
 * Members, so that a change to any member other than the intended one shows up. Failing reads are
 * checked to leave the record exactly as it was.
 */
#include "session/title_properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "session/session_document.h"

namespace vordic {
namespace {

// Tails that each line about an unknown corner, render or over_flow ends with; the tests add them
// to "name is value" to build the exact lines UnknownPropertyValues must give.
constexpr const char* kCorners =
    ", which is none of 1011 (top left), 1012 (top right), 1013 (bottom left), 1014 (bottom right)";
constexpr const char* kRenders = ", which is none of 1015 (alpha), 1016 (mask colour), 1017 (opaque)";
constexpr const char* kOverflows = ", which is none of 1019 (crop), 1020 (scale)";

// Every combination of the known choices, 4 corners by 3 renders by 2 overflows, 24 records in
// all, must give no line, as must a record left at its defaults.
TEST(PropertyValues, EveryKnownValueIsQuiet) {
  auto r = std::make_unique<CSessionRecord>();
  EXPECT_TRUE(UnknownPropertyValues(*r).empty());  // the defaults
  for (const std::int32_t corner : {CornerTopLeft, CornerTopRight, CornerBottomLeft, CornerBottomRight}) {
    for (const std::int32_t render : {RenderAlphaBlend, RenderColorMask, RenderNone}) {
      for (const std::int32_t overflow : {OverflowCrop, OverflowScale}) {
        r->corner = corner;
        r->render = render;
        r->over_flow = overflow;
        EXPECT_TRUE(UnknownPropertyValues(*r).empty()) << corner << " " << render << " " << overflow;
      }
    }
  }
}

// Each member that holds no known choice gives one line, in the order corner, render, over_flow,
// as the last case with all three unknown shows. Values next to a range (1010, 1018, 1021), a
// value from another property's range (1015 as a corner) and both int32 extremes are covered.
TEST(PropertyValues, EachUnknownValueGetsALine) {
  struct Case {
    std::int32_t corner, render, over_flow;
    std::vector<std::string> lines;
  };
  // Known values for the members a case does not test, so that every case but the last expects
  // exactly one line.
  const std::int32_t C = CornerBottomRight, R = RenderAlphaBlend, O = OverflowCrop;
  // The lowest int32 is written -2147483647 - 1 because 2147483648 alone does not fit in an int;
  // its line must still print -2147483648.
  const Case cases[] = {
      {7, R, O, {std::string("corner is 7") + kCorners}},
      {1010, R, O, {std::string("corner is 1010") + kCorners}},
      {1015, R, O, {std::string("corner is 1015") + kCorners}},  // a render value is no corner
      {0, R, O, {std::string("corner is 0") + kCorners}},
      {-1, R, O, {std::string("corner is -1") + kCorners}},
      {C, 1014, O, {std::string("render is 1014") + kRenders}},
      {C, 1018, O, {std::string("render is 1018") + kRenders}},
      {C, 2147483647, O, {std::string("render is 2147483647") + kRenders}},
      {C, R, 1018, {std::string("over_flow is 1018") + kOverflows}},
      {C, R, 1021, {std::string("over_flow is 1021") + kOverflows}},
      {C, R, -2147483647 - 1, {std::string("over_flow is -2147483648") + kOverflows}},
      {7,
       8,
       9,
       {std::string("corner is 7") + kCorners, std::string("render is 8") + kRenders,
        std::string("over_flow is 9") + kOverflows}},
  };
  // A fresh record per case, so a value from one case cannot leak into the next.
  for (const Case& c : cases) {
    auto r = std::make_unique<CSessionRecord>();
    r->corner = c.corner;
    r->render = c.render;
    r->over_flow = c.over_flow;
    EXPECT_EQ(UnknownPropertyValues(*r), c.lines) << c.corner << " " << c.render << " " << c.over_flow;
    // Reported, never changed.
    EXPECT_EQ(r->corner, c.corner);
    EXPECT_EQ(r->render, c.render);
    EXPECT_EQ(r->over_flow, c.over_flow);
  }
}

// Fades are kept as seconds from 0 to 3600 inclusive: 0 and 3600 are quiet, and a value past
// either end gives one line per fade, fade_in before fade_out.
TEST(PropertyValues, FadesNoSettingGivesAreReportedToo) {
  struct Case {
    double fade_in, fade_out;
    std::vector<std::string> lines;
  };
  const std::string range = ", which no setting stands for: a fade lasts 0 to 3600 seconds";
  const Case cases[] = {
      {0, 3600, {}},
      {2.5, 0.04, {}},
      {-2, 0, {"fade_in is -2" + range}},
      {0, -0.5, {"fade_out is -0.5" + range}},
      {3600.5, -1, {"fade_in is 3600.5" + range, "fade_out is -1" + range}},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<CSessionRecord>();
    r->fade_in = c.fade_in;
    r->fade_out = c.fade_out;
    EXPECT_EQ(UnknownPropertyValues(*r), c.lines) << c.fade_in << " " << c.fade_out;
    EXPECT_EQ(r->fade_in, c.fade_in);  // reported, never changed
  }
}

// Every property's members, as a text that shows which one differs.
std::string Members(const CSessionRecord& r) {
  // Doubles are printed with %.17g, enough digits to tell any two doubles apart, so fades that
  // differ in the last bit still give different texts; the mask is printed as eight hex digits.
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "offset %d,%d corner %d render %d over_flow %d auto_center %d load_last %d mask %08x fades %.17g %.17g "
                "opacity %d",
                r.X_Offset, r.Y_Offset, r.corner, r.render, r.over_flow, r.auto_center, r.load_last, r.maskColor,
                r.fade_in, r.fade_out, r.graphic_opac);
  return buf;
}

// One stored attribute of a property: its name in the session file and JSON, and the text expected
// for it in each.
struct Stored {
  const char* key;   // the attribute, which JSON also takes
  const char* xml;   // the attribute's text
  const char* json;  // the JSON number; null where only its value is checked
};

// One row of the round trip test: how to set the property, what the record must then hold, and how
// it must look once stored.
struct PropertyCase {
  const char* flag;                             // null for a property no flag sets
  const char* value;                            // the flag's value
  std::function<void(CSessionRecord&)> expect;  // what the flag sets
  std::vector<Stored> stored;
  const char* keyed;  // the JSON member under the property's key; null where only its value is checked
  // Applied to the expected record only after the file has been read, for values the file rounds;
  // the flag check before it still sees the full value.
  std::function<void(CSessionRecord&)> afterFile = nullptr;  // where the file keeps less than the flag gave
};

// Each property from its flag to the record, to a session file, back to a
// record, to JSON under its key and under its attributes and back, against
// texts written out by hand.
TEST(TitleProperties, EveryPropertyFromFlagToFileToJsonAndBack) {
  // Offsets including 0 and 1048576, every choice by number and by word, the two properties no
  // flag sets, a mask with the top bit set and one without, and fades that the file keeps whole or
  // rounds.
  const std::vector<PropertyCase> cases = {
      {"--offset",
       "30,2",
       [](CSessionRecord& r) {
         r.X_Offset = 30;
         r.Y_Offset = 2;
       },
       {{"X_Offset", "30", "30"}, {"Y_Offset", "2", "2"}},
       "\"offset\": [30, 2]"},
      {"--offset",
       "0,1048576",
       [](CSessionRecord& r) {
         r.X_Offset = 0;
         r.Y_Offset = 1 << 20;
       },
       {{"X_Offset", "0", "0"}, {"Y_Offset", "1048576", "1048576"}},
       "\"offset\": [0, 1048576]"},
      {"--corner",
       "1011",
       [](CSessionRecord& r) { r.corner = CornerTopLeft; },
       {{"corner", "1011", "1011"}},
       "\"corner\": 1011"},
      {"--render",
       "1016",
       [](CSessionRecord& r) { r.render = RenderColorMask; },
       {{"render", "1016", "1016"}},
       "\"render\": 1016"},
      {"--overflow",
       "1020",
       [](CSessionRecord& r) { r.over_flow = OverflowScale; },
       {{"over_flow", "1020", "1020"}},
       "\"overflow\": 1020"},
      // A choice by its word: the file and JSON still hold the number.
      {"--corner",
       "top-left",
       [](CSessionRecord& r) { r.corner = CornerTopLeft; },
       {{"corner", "1011", "1011"}},
       "\"corner\": 1011"},
      {"--corner",
       "top-right",
       [](CSessionRecord& r) { r.corner = CornerTopRight; },
       {{"corner", "1012", "1012"}},
       "\"corner\": 1012"},
      {"--corner",
       "bottom-left",
       [](CSessionRecord& r) { r.corner = CornerBottomLeft; },
       {{"corner", "1013", "1013"}},
       "\"corner\": 1013"},
      {"--corner",
       "bottom-right",
       [](CSessionRecord& r) { r.corner = CornerBottomRight; },
       {{"corner", "1014", "1014"}},
       "\"corner\": 1014"},
      {"--render",
       "alpha",
       [](CSessionRecord& r) { r.render = RenderAlphaBlend; },
       {{"render", "1015", "1015"}},
       "\"render\": 1015"},
      {"--render",
       "mask",
       [](CSessionRecord& r) { r.render = RenderColorMask; },
       {{"render", "1016", "1016"}},
       "\"render\": 1016"},
      {"--render",
       "opaque",
       [](CSessionRecord& r) { r.render = RenderNone; },
       {{"render", "1017", "1017"}},
       "\"render\": 1017"},
      {"--overflow",
       "crop",
       [](CSessionRecord& r) { r.over_flow = OverflowCrop; },
       {{"over_flow", "1019", "1019"}},
       "\"overflow\": 1019"},
      {"--overflow",
       "scale",
       [](CSessionRecord& r) { r.over_flow = OverflowScale; },
       {{"over_flow", "1020", "1020"}},
       "\"overflow\": 1020"},
      {nullptr,
       nullptr,
       [](CSessionRecord& r) { r.auto_center = 1; },
       {{"auto_center", "1", "1"}},
       "\"auto_center\": 1"},
      {nullptr, nullptr, [](CSessionRecord& r) { r.load_last = 0; }, {{"load_last", "0", "0"}}, "\"load_last\": 0"},
      // The file keeps the colour's bits as a signed number, JSON as unsigned.
      {"--mask",
       "0xFF00FF00",
       [](CSessionRecord& r) { r.maskColor = 0xFF00FF00u; },
       {{"maskColor", "-16711936", "4278255360"}},
       "\"mask\": 4278255360"},
      {"--mask",
       "0x7FFFFFFF",
       [](CSessionRecord& r) { r.maskColor = 0x7FFFFFFFu; },
       {{"maskColor", "2147483647", "2147483647"}},
       "\"mask\": 2147483647"},
      {"--fade-in",
       "0.25",
       [](CSessionRecord& r) { r.fade_in = 0.25; },
       {{"fade_in", "0.25", "0.25"}},
       "\"fade_in\": 0.25"},
      {"--fade-in", "0", [](CSessionRecord& r) { r.fade_in = 0; }, {{"fade_in", "0.", "0"}}, "\"fade_in\": 0"},
      {"--fade-out",
       "3600",
       [](CSessionRecord& r) { r.fade_out = 3600; },
       {{"fade_out", "3600.", "3600"}},
       "\"fade_out\": 3600"},
      // Four significant digits in the file.
      {"--fade-out",
       "0.123456",
       [](CSessionRecord& r) { r.fade_out = 0.123456; },
       {{"fade_out", "0.1235", nullptr}},
       nullptr,
       [](CSessionRecord& r) { r.fade_out = 0.1235; }},
      {"--opacity",
       "128",
       [](CSessionRecord& r) { r.graphic_opac = 128; },
       {{"graphic_opac", "128", "128"}},
       "\"opacity\": 128"},
      {"--opacity", "0", [](CSessionRecord& r) { r.graphic_opac = 0; }, {{"graphic_opac", "0", "0"}}, "\"opacity\": 0"},
  };
  for (const PropertyCase& c : cases) {
    // The trace label is the flag and its value, or, for a property no flag sets, its first stored
    // attribute.
    const std::string label = c.flag ? std::string(c.flag) + " " + c.value : c.stored[0].key;
    SCOPED_TRACE(label);
    // expected starts from the defaults and gets only what c.expect sets, so comparing whole
    // records also catches a flag that changes some other member.
    auto expected = std::make_unique<CSessionRecord>();
    c.expect(*expected);

    // Flag to record; a property no flag sets is set by hand.
    auto record = std::make_unique<CSessionRecord>();
    if (c.flag) {
      const TitleProperty* p = FindTitlePropertyFlag(c.flag);
      ASSERT_NE(p, nullptr);
      std::string why;
      // ParseTitlePropertyFlag returns false and puts its reason in why when it refuses a value.
      ASSERT_TRUE(ParseTitlePropertyFlag(*p, c.value, *record, &why)) << why;
    } else {
      c.expect(*record);
    }
    EXPECT_EQ(Members(*record), Members(*expected));

    // Record to file: the attributes as written out above.
    record->count = 1;
    const std::string text = SessionDocumentText(*WriteSessionDocument(*record));
    for (const Stored& s : c.stored) {
      // The leading space and the quotes make the match a whole attribute, so a name that only
      // ends in the key, or a value that only starts with the expected text, does not pass; for a
      // mask of 0xFF00FF00 this looks for maskColor="-16711936".
      EXPECT_NE(text.find(std::string(" ") + s.key + "=\"" + s.xml + "\""), std::string::npos) << text;
    }

    // File to a fresh record.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    auto fromFile = std::make_unique<CSessionRecord>();
    // ReadSessionDocument fills a record that still has its defaults, so every member in the
    // comparison comes from the file or from the default.
    ASSERT_TRUE(ReadSessionDocument(doc, *fromFile));
    // From here on expected holds what the file keeps, e.g. fade_out 0.1235 for a flag of
    // 0.123456, and the JSON checks below compare against that.
    if (c.afterFile) c.afterFile(*expected);
    EXPECT_EQ(Members(*fromFile), Members(*expected));

    // Record to JSON, and JSON back into a record that had the defaults.
    std::string json = "{";
    // Every part of every property is written under its stored attribute name, with the number
    // TitleJsonNumber gives for the record read from the file; where a case gives a JSON number
    // for that attribute it must match exactly, so a mask of 0xFF00FF00 must come out as
    // 4278255360.
    for (const TitleProperty& p : TitleProperties()) {
      for (int i = 0; i < p.parts(); ++i) {
        const std::string number = TitleJsonNumber(p, i, *fromFile);
        for (const Stored& s : c.stored) {
          if (s.json && std::string(s.key) == p.stored[i]) {
            EXPECT_EQ(number, s.json) << s.key;
          }
        }
        // A separator goes before every member but the first: the text is just "{" until one is
        // added, so size() > 1 tells them apart.
        json += std::string(json.size() > 1 ? ", " : "") + "\"" + p.stored[i] + "\": " + number;
      }
    }
    json += "}";
    auto fromJson = std::make_unique<CSessionRecord>();
    std::string why;
    // Read into a record with the defaults, the attribute-named JSON must rebuild the same record
    // the file gave.
    ASSERT_TRUE(ReadTitlePropertiesJson(json, *fromJson, &why)) << why << "\n" << json;
    EXPECT_EQ(Members(*fromJson), Members(*expected)) << json;

    // The same under the keys, as the API and tavrin session show write them.
    const std::string keyed = TitlePropertiesJson(*fromFile, TitlePropertySet::Session);
    if (c.keyed) {
      EXPECT_NE(keyed.find(c.keyed), std::string::npos) << keyed;
    }
    auto fromKeys = std::make_unique<CSessionRecord>();
    ASSERT_TRUE(ReadTitlePropertiesJson(keyed, *fromKeys, &why)) << why << "\n" << keyed;
    EXPECT_EQ(Members(*fromKeys), Members(*expected)) << keyed;
  }
}

// A row's part set to value, whatever its kind.
void SetPart(const TitleProperty& p, int part, long long value, CSessionRecord& r) {
  // The row's kind picks which member pointer it uses: seconds and colour rows have one member and
  // ignore part, other rows an integer array indexed by part. A colour value is cut modulo 2^32 by
  // the cast.
  if (p.kind == PropertyKind::Seconds) {
    r.*p.seconds = static_cast<double>(value);
  } else if (p.kind == PropertyKind::Color) {
    r.*p.color = static_cast<std::uint32_t>(value);
  } else {
    r.*p.integer[part] = static_cast<std::int32_t>(value);
  }
}

// Every row, so that a new one is held to the same: one key of its own that
// the GStreamer element can also take as a name, written once under it, read
// back from it and from the session file's names, and a value out of range
// refused by that key.
TEST(TitleProperties, EveryRowHasOneKeyWrittenAndReadBack) {
  // keys gathers every row's key in table order; onAir only those of rows not marked pagesOnly,
  // the ones the OnAir set must write.
  std::vector<std::string> keys, onAir;
  for (const TitleProperty& p : TitleProperties()) {
    SCOPED_TRACE(p.name);
    ASSERT_NE(p.key, nullptr);
    const std::string key = p.key;
    ASSERT_FALSE(key.empty());
    // A key starts with a lower-case letter and holds only lower-case letters, digits and
    // underscores.
    EXPECT_TRUE(key[0] >= 'a' && key[0] <= 'z') << key;
    EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << key;
    keys.push_back(key);
    if (!p.pagesOnly) onAir.push_back(key);
    // The key finds its own row and no other row's attribute is the key.
    int part = 0;
    // Looked up by its key, a two-part row gives part -1, meaning both parts at once, and a
    // one-part row gives 0; looked up by a stored attribute name, the part is that attribute's
    // index.
    EXPECT_EQ(FindTitlePropertyKey(key, TitlePropertySet::Session, &part), &p);
    EXPECT_EQ(part, p.parts() == 2 ? -1 : 0);
    for (int i = 0; i < p.parts(); ++i) {
      EXPECT_EQ(FindTitlePropertyKey(p.stored[i], TitlePropertySet::Session, &part), &p) << p.stored[i];
      EXPECT_EQ(part, i);
    }
    // The OnAir set finds no row kept only for the pages.
    EXPECT_EQ(FindTitlePropertyKey(key, TitlePropertySet::OnAir), p.pagesOnly ? nullptr : &p);

    // Each end of the range, under the key and under the attributes; the
    // other properties keep their values.
    for (const long long value : {p.max, p.min}) {
      auto expected = std::make_unique<CSessionRecord>();
      for (int i = 0; i < p.parts(); ++i) SetPart(p, i, value, *expected);
      // All parts hold the same value, so part 0's number serves for each; for the offset row at
      // its max this makes "offset": [1048576, 1048576], which must appear as is in the Session
      // JSON.
      const std::string number = TitleJsonNumber(p, 0, *expected);
      const std::string written = p.parts() == 2 ? "[" + number + ", " + number + "]" : number;
      const std::string member = "\"" + key + "\": " + written;
      EXPECT_NE(TitlePropertiesJson(*expected, TitlePropertySet::Session).find(member), std::string::npos) << member;
      std::string byAttribute = "{";
      for (int i = 0; i < p.parts(); ++i)
        byAttribute += (i ? ", \"" : "\"") + std::string(p.stored[i]) + "\": " + number;
      byAttribute += "}";
      // Both the keyed member alone and the attribute-named form must read into a default record
      // and give the same result.
      for (const std::string& json : {"{" + member + "}", byAttribute}) {
        auto record = std::make_unique<CSessionRecord>();
        std::string why;
        ASSERT_TRUE(ReadTitlePropertiesJson(json, *record, &why)) << why << " " << json;
        EXPECT_EQ(Members(*record), Members(*expected)) << json;
      }
    }
    // One above max must be refused under the key, for a pair in its second part with the first at
    // 0; the reason must begin with the quoted key and " takes ", and the record must stay at its
    // defaults. For opacity this sends {"opacity": 256}.
    const std::string above = std::to_string(p.max + 1);
    const std::string bad = "{\"" + key + "\": " + (p.parts() == 2 ? "[0, " + above + "]" : above) + "}";
    auto record = std::make_unique<CSessionRecord>();
    const std::string before = Members(*record);
    std::string why;
    EXPECT_FALSE(ReadTitlePropertiesJson(bad, *record, &why)) << bad;
    EXPECT_EQ(why.rfind("\"" + key + "\" takes ", 0), 0u) << why;
    EXPECT_EQ(Members(*record), before);
  }
  // Written once each, in the table's order; the API's properties leave out
  // the pages' own.
  const auto keysOf = [](TitlePropertySet set) {
    std::vector<std::string> out;
    for (const auto& member : TitlePropertiesJsonMembers(CSessionRecord(), set)) out.push_back(member.first);
    return out;
  };
  // The Session set writes each row's key once, in table order; the OnAir set writes the same keys
  // minus the pagesOnly rows.
  EXPECT_EQ(keysOf(TitlePropertySet::Session), keys);
  EXPECT_EQ(keysOf(TitlePropertySet::OnAir), onAir);
  // Sorted, any two equal keys sit next to each other, so adjacent_find finds a shared key.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two rows share a key";
}

// Each refusal names the flag, what it takes and the value as given in quotes, even an empty one
// or one with a trailing space, and leaves the record unchanged. Words are matched exactly, so
// "Top-Left" and "top left" are refused, as is a number with anything after it. A mask needs the
// 0xAARRGGBB form; six hex digits, or the same bits in decimal, are refused.
TEST(TitleProperties, BadFlagValuesAreRefusedByName) {
  const struct {
    const char* flag;
    const char* value;
    const char* message;
  } cases[] = {
      {"--corner", "1010",
       "--corner takes top-left, top-right, bottom-left or bottom-right (or the numbers 1011 to 1014), not '1010'"},
      {"--corner", "1011x",
       "--corner takes top-left, top-right, bottom-left or bottom-right (or the numbers 1011 to 1014), not '1011x'"},
      {"--corner", "Top-Left",
       "--corner takes top-left, top-right, bottom-left or bottom-right (or the numbers 1011 to 1014), not "
       "'Top-Left'"},
      {"--corner", "top left",
       "--corner takes top-left, top-right, bottom-left or bottom-right (or the numbers 1011 to 1014), not "
       "'top left'"},
      {"--render", "", "--render takes alpha, mask or opaque (or the numbers 1015 to 1017), not ''"},
      {"--render", "1018", "--render takes alpha, mask or opaque (or the numbers 1015 to 1017), not '1018'"},
      {"--overflow", "1018", "--overflow takes crop or scale (or the numbers 1019 to 1020), not '1018'"},
      {"--overflow", "scale ", "--overflow takes crop or scale (or the numbers 1019 to 1020), not 'scale '"},
      {"--offset", "-1,2", "--offset takes X,Y with X and Y not negative, not '-1,2'"},
      {"--offset", "1048577,0", "--offset takes X,Y with X and Y not negative, not '1048577,0'"},
      {"--mask", "0xFF00FF", "--mask takes 0xAARRGGBB, not '0xFF00FF'"},
      {"--mask", "4278255360", "--mask takes 0xAARRGGBB, not '4278255360'"},
      {"--opacity", "256", "--opacity takes a number from 0 to 255, not '256'"},
      {"--fade-in", "-0.5", "--fade-in takes seconds from 0 to 3600, not '-0.5'"},
      {"--fade-in", "nan", "--fade-in takes seconds from 0 to 3600, not 'nan'"},
      {"--fade-out", "3600.5", "--fade-out takes seconds from 0 to 3600, not '3600.5'"},
  };
  for (const auto& c : cases) {
    const TitleProperty* p = FindTitlePropertyFlag(c.flag);
    ASSERT_NE(p, nullptr) << c.flag;
    auto record = std::make_unique<CSessionRecord>();
    const std::string before = Members(*record);
    std::string why;
    EXPECT_FALSE(ParseTitlePropertyFlag(*p, c.value, *record, &why)) << c.flag << " " << c.value;
    EXPECT_EQ(why, c.message);
    EXPECT_EQ(Members(*record), before) << c.flag << " " << c.value;
  }
  // auto_center has no flag, and a flag is found only with its leading dashes.
  EXPECT_EQ(FindTitlePropertyFlag("--auto-center"), nullptr);
  EXPECT_EQ(FindTitlePropertyFlag("corner"), nullptr);
}

// What help says a value is reads back through the flag: the defaults, every
// choice (by its word, which is the GStreamer element's nick), each end of a
// range.
TEST(TitleProperties, FlagTextReadsBackThroughItsFlag) {
  // For each row with a flag, help's text for the defaults, for every choice and for both ends of
  // the range must parse back through the flag into the same record.
  for (const TitleProperty& p : TitleProperties()) {
    if (!p.flag) continue;
    SCOPED_TRACE(p.flag);
    std::vector<std::unique_ptr<CSessionRecord>> records;
    records.push_back(std::make_unique<CSessionRecord>());
    for (const PropertyChoice& c : p.choices) {
      records.push_back(std::make_unique<CSessionRecord>());
      records.back().get()->*p.integer[0] = c.value;
    }
    for (const long long v : {p.min, p.max}) {
      records.push_back(std::make_unique<CSessionRecord>());
      for (int i = 0; i < p.parts(); ++i) SetPart(p, i, v, *records.back());
    }
    for (const auto& r : records) {
      const std::string text = TitlePropertyFlagText(p, *r);
      // For a choice row the text must be the word of the choice the record holds, not its number.
      if (p.kind == PropertyKind::Choice) {
        const auto c = std::find_if(p.choices.begin(), p.choices.end(),
                                    [&](const PropertyChoice& c) { return c.value == r.get()->*p.integer[0]; });
        ASSERT_NE(c, p.choices.end());
        EXPECT_EQ(text, c->word);
      }
      auto back = std::make_unique<CSessionRecord>();
      // Away from the value first, so that reading it back has to set it.
      for (int i = 0; i < p.parts(); ++i) SetPart(p, i, p.min, *back);
      if (Members(*back) == Members(*r)) {
        for (int i = 0; i < p.parts(); ++i) SetPart(p, i, p.max, *back);
      }
      std::string why;
      ASSERT_TRUE(ParseTitlePropertyFlag(p, text, *back, &why)) << text << ": " << why;
      EXPECT_EQ(Members(*back), Members(*r)) << text;
    }
  }
  // The defaults as help gives them.
  const auto record = std::make_unique<CSessionRecord>();
  const struct {
    const char* flag;
    const char* text;
  } defaults[] = {{"--offset", "0,0"},      {"--corner", "bottom-right"}, {"--render", "alpha"}, {"--overflow", "crop"},
                  {"--mask", "0xFF000000"}, {"--fade-in", "0"},           {"--fade-out", "0"},   {"--opacity", "255"}};
  for (const auto& d : defaults) {
    // Help gives the defaults in the flags' own forms: the corner as a word, the mask as
    // 0xAARRGGBB, fades as plain seconds.
    EXPECT_EQ(TitlePropertyFlagText(*FindTitlePropertyFlag(d.flag), *record), d.text) << d.flag;
  }
}

TEST(TitleProperties, BadJsonChangesNothing) {
  // Each case must be refused with exactly this reason and leave the record as it was: a body that
  // is not an object or not valid JSON, an unknown key, a value of the wrong shape, type or range,
  // and a part given both by key and by attribute name. A quoted string is refused even where its
  // text is a valid number, as is 12.5 for a whole-number property and 1e999, which no double
  // holds.
  const struct {
    // What the caller sent is quoted at most 40 bytes long, then "...": a 100-byte key shows 40
    // k's; a string value of 38 a's is 40 bytes with its opening and closing quotes and shows
    // whole, one of 50 shows its opening quote and 39 a's. The cut backs off rather than split the
    // two UTF-8 bytes of é, so 38 a's then é show only the opening quote and the a's.
    std::string json;
    // A body over 65536 bytes is refused by its length, given in the reason, whether its brackets
    // balance or not; 60000 bytes of nested brackets, under the limit, are reported only as not an
    // object.
    std::string message;
  } cases[] = {
      {"[1]", "the properties are not a JSON object"},
      {"{\"corner\": 1011", "the properties are not valid JSON"},
      {"{\"corner\": 1011, \"frobs\": 1}", "\"frobs\" is not a title property"},
      {"{\"offset\": 3}", "\"offset\" takes [X, Y], each a number from 0 to 1048576, not 3"},
      {"{\"offset\": [1]}", "\"offset\" takes [X, Y], each a number from 0 to 1048576, not [1]"},
      {"{\"offset\": [1, 2, 3]}", "\"offset\" takes [X, Y], each a number from 0 to 1048576, not [1,2,3]"},
      {"{\"offset\": [1, -1]}", "\"offset\" takes [X, Y], each a number from 0 to 1048576, not [1,-1]"},
      {"{\"offset\": [1048577, 0]}", "\"offset\" takes [X, Y], each a number from 0 to 1048576, not [1048577,0]"},
      {"{\"offset\": \"1,2\"}", "\"offset\" takes [X, Y], each a number from 0 to 1048576, not \"1,2\""},
      {"{\"opacity\": 256}", "\"opacity\" takes a number from 0 to 255, not 256"},
      {"{\"mask\": 4294967296}", "\"mask\" takes a number from 0 to 4294967295, not 4294967296"},
      {"{\"overflow\": 1018}", "\"overflow\" takes a number from 1019 to 1020, not 1018"},
      {"{\"fade_out\": 3600.5}", "\"fade_out\" takes a number from 0 to 3600, not 3600.5"},
      // A part given twice, by the key and by the session file's name.
      {"{\"offset\": [1, 2], \"X_Offset\": 1}", "\"X_Offset\" and \"offset\" both give the offset"},
      {"{\"graphic_opac\": 1, \"opacity\": 1}", "\"graphic_opac\" and \"opacity\" both give the opacity"},
      // What the caller sent is shown cut short.
      {"{\"" + std::string(100, 'k') + "\": 1}", "\"" + std::string(40, 'k') + "...\" is not a title property"},
      {"{\"corner\": \"" + std::string(38, 'a') + "\"}",
       "\"corner\" takes a number from 1011 to 1014, not \"" + std::string(38, 'a') + "\""},
      {"{\"corner\": \"" + std::string(50, 'a') + "\"}",
       "\"corner\" takes a number from 1011 to 1014, not \"" + std::string(39, 'a') + "..."},
      {"{\"corner\": \"" + std::string(38, 'a') + "\u00e9\"}",
       "\"corner\" takes a number from 1011 to 1014, not \"" + std::string(38, 'a') + "..."},
      {"{\"" + std::string(39, 'k') + "\u00e9\": 1}", "\"" + std::string(39, 'k') + "...\" is not a title property"},
      {"{\"corner\": 1011, \"render\": 1014}", "\"render\" takes a number from 1015 to 1017, not 1014"},
      {"{\"corner\": \"1011\"}", "\"corner\" takes a number from 1011 to 1014, not \"1011\""},
      {"{\"graphic_opac\": 12.5}", "\"graphic_opac\" takes a number from 0 to 255, not 12.5"},
      {"{\"maskColor\": -1}", "\"maskColor\" takes a number from 0 to 4294967295, not -1"},
      {"{\"maskColor\": 18446744073709551615}",
       "\"maskColor\" takes a number from 0 to 4294967295, not 18446744073709551615"},
      {"{\"fade_in\": 1e999}", "the properties are not valid JSON"},
      {"{\"fade_in\": -1}", "\"fade_in\" takes a number from 0 to 3600, not -1"},
      {"{\"fade_in\": null}", "\"fade_in\" takes a number from 0 to 3600, not null"},
      {std::string(100000, '['), "the properties are 100000 bytes, more than 65536"},
      {std::string(60000, '[') + std::string(60000, ']'), "the properties are 120000 bytes, more than 65536"},
      {std::string(30000, '[') + std::string(30000, ']'), "the properties are not a JSON object"},
  };
  // The JSON is cut to 80 characters in failure output, since some cases are 120000 bytes long.
  for (const auto& c : cases) {
    auto record = std::make_unique<CSessionRecord>();
    const std::string before = Members(*record);
    std::string why;
    EXPECT_FALSE(ReadTitlePropertiesJson(c.json, *record, &why)) << c.json.substr(0, 80);
    EXPECT_EQ(why, c.message);
    EXPECT_EQ(Members(*record), before) << c.json.substr(0, 80);
  }
  // The properties a title goes on air with leave out the pages' own.
  for (const char* json : {"{\"load_last\": 0}", "{\"auto_center\": 1, \"opacity\": 3}"}) {
    auto record = std::make_unique<CSessionRecord>();
    const std::string before = Members(*record);
    std::string why;
    // With the OnAir set a key kept only for the pages is refused, and the whole object with it:
    // opacity, valid alone, is not applied either.
    EXPECT_FALSE(ReadTitlePropertiesJson(json, *record, &why, TitlePropertySet::OnAir)) << json;
    EXPECT_NE(why.find("is kept for the pages; no title goes on air with it"), std::string::npos) << why;
    EXPECT_EQ(Members(*record), before) << json;
  }
  // Keys left out keep their values.
  auto record = std::make_unique<CSessionRecord>();
  // Reading only Y_Offset by its attribute name sets that part alone; X_Offset keeps the 7 set
  // here.
  record->X_Offset = 7;
  std::string why;
  ASSERT_TRUE(ReadTitlePropertiesJson("{\"Y_Offset\": 9, \"fade_in\": 1}", *record, &why)) << why;
  EXPECT_EQ(record->X_Offset, 7);
  EXPECT_EQ(record->Y_Offset, 9);
  EXPECT_EQ(record->fade_in, 1.0);
}

}  // namespace
}  // namespace vordic
