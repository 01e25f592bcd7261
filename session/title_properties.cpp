/*
 * Holds the one table of title properties and every conversion of their values: to and from flag
 * text, the session file's attribute text, and JSON. Each row names members of CSessionRecord
 * through member pointers, so each conversion switches on the row's kind and reads or writes
 * r.*p.integer[i], r.*p.color or r.*p.seconds without knowing which property it is. Table() builds
 * the rows once, and every other function walks it or finds a row by flag or key.
 * ReadTitlePropertiesJson stages every change on a copy and commits only when all keys pass, while
 * TitleOverrides keeps flag values in a record of its own and copies back just the rows that were
 * set.
 */
#include "session/title_properties.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/text/value_text.h"

namespace vordic {
namespace {

// Each entry is the stored value, the meaning that messages show, and the word that flags take.
// The corner row's min and max are the first and last values here, so a flag's number is checked
// by ParseInt against that span.
constexpr PropertyChoice kCorners[] = {{CornerTopLeft, "top left", "top-left"},
                                       {CornerTopRight, "top right", "top-right"},
                                       {CornerBottomLeft, "bottom left", "bottom-left"},
                                       {CornerBottomRight, "bottom right", "bottom-right"}};
// The render row's range runs from RenderAlphaBlend to RenderNone, and RenderNone is the one flags
// call "opaque".
constexpr PropertyChoice kRenders[] = {
    {RenderAlphaBlend, "alpha", "alpha"}, {RenderColorMask, "mask colour", "mask"}, {RenderNone, "opaque", "opaque"}};
constexpr PropertyChoice kOverflows[] = {{OverflowCrop, "crop", "crop"}, {OverflowScale, "scale", "scale"}};

// The longest fade an operator can set: one hour.
constexpr double kMaxFadeSeconds = 3600;
// The JSON path checks each offset coordinate against 0..kMaxOffset (1048576) through the row's
// min and max. The flag path goes through ParsePoint, which is not given this bound.
constexpr long long kMaxOffset = 1 << 20;

using R = CSessionRecord;

// Builds a row with one stored attribute and every other member zeroed by the `{}` initialiser, so
// parts() is 1, the member pointers are null, and timed and pagesOnly are false until the caller
// sets them.
TitleProperty Row(const char* name, const char* key, const char* flag, const char* hint, PropertyKind kind,
                  const char* stored, long long min, long long max, const char* help) {
  TitleProperty row{};
  row.name = name;
  row.key = key;
  row.flag = flag;
  row.valueHint = hint;
  row.kind = kind;
  row.stored[0] = stored;
  row.min = min;
  row.max = max;
  row.help = help;
  return row;
}

// Must equal the number of rows returned below. givenBy in ReadTitlePropertiesJson is also sized
// by it and indexed by row position.
constexpr std::size_t kRows = 10;

// The function-local static is built on the first call, and C++ makes that initialisation
// thread-safe. The rows point only at string literals and the constexpr choice arrays, so the
// spans and row pointers handed out stay valid for the whole program.
const std::array<TitleProperty, kRows>& Table() {
  static const std::array<TitleProperty, kRows> rows = [] {
    TitleProperty offset = Row("offset", "offset", "--offset", "X,Y", PropertyKind::Point, "X_Offset", 0, kMaxOffset,
                               "distance of the title from its corner, in pixels");
    // The offset is the only row with a second stored attribute, so it is the only one whose
    // parts() is 2 and whose JSON value is [X, Y].
    offset.stored[1] = "Y_Offset";
    offset.integer[0] = &R::X_Offset;
    offset.integer[1] = &R::Y_Offset;

    TitleProperty corner =
        Row("corner", "corner", "--corner", "top-left|top-right|bottom-left|bottom-right", PropertyKind::Choice,
            "corner", CornerTopLeft, CornerBottomRight, "the corner the title is placed from");
    corner.integer[0] = &R::corner;
    corner.choices = kCorners;

    TitleProperty render = Row("render", "render", "--render", "alpha|mask|opaque", PropertyKind::Choice, "render",
                               RenderAlphaBlend, RenderNone, "how the title's pixels cover the video");
    render.integer[0] = &R::render;
    render.choices = kRenders;

    TitleProperty overflow = Row("overflow", "overflow", "--overflow", "crop|scale", PropertyKind::Choice, "over_flow",
                                 OverflowCrop, OverflowScale, "what happens to a title larger than the video");
    overflow.integer[0] = &R::over_flow;
    overflow.choices = kOverflows;

    // No flag: FindTitlePropertyFlag never returns this row, and ParseTitlePropertyFlag names it
    // "auto center" in its messages.
    TitleProperty autoCenter = Row("auto center", "auto_center", nullptr, "0|1", PropertyKind::Integer, "auto_center",
                                   0, 1, "whether titles are centred across the video");
    autoCenter.integer[0] = &R::auto_center;
    autoCenter.pagesOnly = true;

    TitleProperty loadLast = Row("load last", "load_last", nullptr, "0|1", PropertyKind::Integer, "load_last", 0, 1,
                                 "whether the filter starts with the last session");
    loadLast.integer[0] = &R::load_last;
    loadLast.pagesOnly = true;

    // The maximum is a long long so that the whole unsigned 32-bit range fits the row's signed min
    // and max.
    TitleProperty mask = Row("mask", "mask", "--mask", "0xAARRGGBB", PropertyKind::Color, "maskColor", 0, 0xFFFFFFFFLL,
                             "the colour the mask-colour rendering leaves out");
    mask.color = &R::maskColor;

    // The 3600 here is what messages print as the range. The checks on seconds use kMaxFadeSeconds
    // instead.
    TitleProperty fadeIn = Row("fade-in", "fade_in", "--fade-in", "S", PropertyKind::Seconds, "fade_in", 0, 3600,
                               "seconds a title takes to come on air");
    fadeIn.seconds = &R::fade_in;
    fadeIn.timed = true;

    TitleProperty fadeOut = Row("fade-out", "fade_out", "--fade-out", "S", PropertyKind::Seconds, "fade_out", 0, 3600,
                                "seconds a title takes to go off air");
    fadeOut.seconds = &R::fade_out;
    fadeOut.timed = true;

    TitleProperty opacity = Row("opacity", "opacity", "--opacity", "0-255", PropertyKind::Integer, "graphic_opac", 0,
                                255, "the title's opacity, 255 fully opaque");
    opacity.integer[0] = &R::graphic_opac;

    // The order of the session file's property list.
    return std::array<TitleProperty, kRows>{offset,   corner, render, overflow, autoCenter,
                                            loadLast, mask,   fadeIn, fadeOut,  opacity};
  }();
  return rows;
}

std::string Quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

// Every message goes through here, so a null why drops only the text and never changes the result.
void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// A caller's text in a message: at most 40 bytes, cut between characters.
std::string Clipped(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return std::string(text);
  // When byte 40 is a UTF-8 continuation byte (10xxxxxx), end steps back to that character's lead
  // byte, so the character is dropped whole rather than split. Text of exactly 40 bytes is
  // returned as it is, without "...".
  std::size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

}  // namespace

std::span<const TitleProperty> TitleProperties() { return Table(); }

// Rows without a flag are skipped, and the match is exact: "--corner" finds the row but "corner"
// does not.
const TitleProperty* FindTitlePropertyFlag(std::string_view flag) {
  for (const TitleProperty& p : Table()) {
    if (p.flag && flag == p.flag) return &p;
  }
  return nullptr;
}

// With the render row and last "or", this gives "alpha, mask or opaque": before the final word it
// adds the given word, and before every earlier word except the first it adds ", ". One choice
// gives just its word, and none gives an empty string.
std::string ChoiceWords(const TitleProperty& p, std::string_view last) {
  std::string out;
  for (std::size_t i = 0; i < p.choices.size(); ++i) {
    if (i > 0) out += i + 1 == p.choices.size() ? " " + std::string(last) + " " : std::string(", ");
    out += p.choices[i].word;
  }
  return out;
}

// A choice whose value is none of the listed ones comes out as its number, which
// ParseTitlePropertyFlag takes back when it lies within the row's range. Colours print as eight
// hex digits, for example 0xFF00FF00. Seconds use %g, which keeps six significant digits, so
// 0.1234567 prints as 0.123457, and a value that is not finite prints as 0.
std::string TitlePropertyFlagText(const TitleProperty& p, const CSessionRecord& r) {
  switch (p.kind) {
    case PropertyKind::Choice:
      for (const PropertyChoice& c : p.choices) {
        if (c.value == r.*p.integer[0]) return c.word;
      }
      return std::to_string(r.*p.integer[0]);
    case PropertyKind::Point:
      return std::to_string(r.*p.integer[0]) + "," + std::to_string(r.*p.integer[1]);
    case PropertyKind::Color: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r.*p.color));
      return text;
    }
    case PropertyKind::Seconds: {
      char text[32];
      std::snprintf(text, sizeof text, "%g", std::isfinite(r.*p.seconds) ? r.*p.seconds : 0.0);
      return text;
    }
    case PropertyKind::Integer:
      break;
  }
  // Integer rows break out of the switch and land here.
  return std::to_string(r.*p.integer[0]);
}

bool ParseTitlePropertyFlag(const TitleProperty& p, std::string_view value, CSessionRecord& r, std::string* why) {
  // Rows without a flag are named in messages by their name, for example "auto center takes a
  // number from 0 to 1".
  const std::string flag = p.flag ? p.flag : p.name;
  switch (p.kind) {
    case PropertyKind::Choice: {
      // The word first: the GStreamer element's nick, so both sides take the same names.
      for (const PropertyChoice& c : p.choices) {
        if (value == c.word) {
          r.*p.integer[0] = c.value;
          return true;
        }
      }
      // Only when no word matches is the text read as a number between the row's min and max.
      long long v = 0;
      if (!ParseInt(value, p.min, p.max, v)) {
        SetWhy(why, flag + " takes " + ChoiceWords(p, "or") + " (or the numbers " + std::to_string(p.min) + " to " +
                        std::to_string(p.max) + "), not " + Quoted(Clipped(value)));
        return false;
      }
      r.*p.integer[0] = static_cast<std::int32_t>(v);
      return true;
    }
    case PropertyKind::Integer: {
      long long v = 0;
      if (!ParseInt(value, p.min, p.max, v)) {
        SetWhy(why, flag + " takes a number from " + std::to_string(p.min) + " to " + std::to_string(p.max) + ", not " +
                        Quoted(value));
        return false;
      }
      r.*p.integer[0] = static_cast<std::int32_t>(v);
      return true;
    }
    case PropertyKind::Point:
      if (!ParsePoint(value, r.*p.integer[0], r.*p.integer[1])) {
        SetWhy(why, flag + " takes X,Y with X and Y not negative, not " + Quoted(value));
        return false;
      }
      return true;
    case PropertyKind::Color:
      if (!ParseColor(value, r.*p.color)) {
        SetWhy(why, flag + " takes 0xAARRGGBB, not " + Quoted(value));
        return false;
      }
      return true;
    case PropertyKind::Seconds:
      // Fractional values are allowed, up to kMaxFadeSeconds, while the message spells out that
      // bound as 3600.
      if (!ParseSeconds(value, kMaxFadeSeconds, r.*p.seconds)) {
        SetWhy(why, flag + " takes seconds from 0 to 3600, not " + Quoted(value));
        return false;
      }
      return true;
  }
  // Reached only by a kind that has no case in the switch above.
  return false;
}

// Copies only the member pointers that are set, so each row copies exactly its own fields, and a
// point copies both coordinates.
void CopyTitleProperty(const TitleProperty& p, const CSessionRecord& from, CSessionRecord& to) {
  for (int i = 0; i < 2; ++i) {
    if (p.integer[i]) to.*p.integer[i] = from.*p.integer[i];
  }
  if (p.color) to.*p.color = from.*p.color;
  if (p.seconds) to.*p.seconds = from.*p.seconds;
}

// A colour is stored as the signed 32-bit number of its bits, so 0xFF000000 becomes "-16777216",
// and ReadStoredTitleText casts it back. part matters only for the integer kinds.
std::string StoredTitleText(const TitleProperty& p, int part, const CSessionRecord& r) {
  switch (p.kind) {
    case PropertyKind::Color:
      return std::to_string(static_cast<std::int32_t>(r.*p.color));
    case PropertyKind::Seconds:
      return FadeText(r.*p.seconds);
    default:
      return std::to_string(r.*p.integer[part]);
  }
}

void ReadStoredTitleText(const TitleProperty& p, int part, const char* text, CSessionRecord& r) {
  switch (p.kind) {
    case PropertyKind::Color:
      // Int32FromText clamps, so the text "99999999999" becomes 2147483647 rather than wrapping
      // around.
      r.*p.color = static_cast<std::uint32_t>(Int32FromText(text));
      break;
    case PropertyKind::Seconds:
      r.*p.seconds = FadeFromText(text);
      break;
    default:
      r.*p.integer[part] = Int32FromText(text);
  }
}

std::string TitleJsonNumber(const TitleProperty& p, int part, const CSessionRecord& r) {
  switch (p.kind) {
    case PropertyKind::Color:
      // In JSON a colour is written as its unsigned value, for example 4278190080, unlike the
      // signed text of the session file. The row's range of 0 to 0xFFFFFFFF takes it back.
      return std::to_string(r.*p.color);
    case PropertyKind::Seconds: {
      // A fade that is not finite is written as 0: JSON has no NaN or infinity.
      if (!std::isfinite(r.*p.seconds)) return "0";
      // Enough digits that the number reads back as the same double.
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", r.*p.seconds);
      return buf;
    }
    default:
      return std::to_string(r.*p.integer[part]);
  }
}

// The key of a point gives part -1, the key of a one-part row gives 0, and a stored attribute
// gives its own index, so "Y_Offset" gives the offset row with part 1. Under OnAir the pages-only
// rows are skipped entirely, so "auto_center" is not found there.
const TitleProperty* FindTitlePropertyKey(std::string_view key, TitlePropertySet set, int* part) {
  for (const TitleProperty& p : Table()) {
    if (set == TitlePropertySet::OnAir && p.pagesOnly) continue;
    if (key == p.key) {
      if (part) *part = p.parts() == 2 ? -1 : 0;
      return &p;
    }
    for (int i = 0; i < p.parts(); ++i) {
      if (key == p.stored[i]) {
        if (part) *part = i;
        return &p;
      }
    }
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> TitlePropertiesJsonMembers(const CSessionRecord& r,
                                                                            TitlePropertySet set) {
  std::vector<std::pair<std::string, std::string>> members;
  for (const TitleProperty& p : Table()) {
    if (set == TitlePropertySet::OnAir && p.pagesOnly) continue;
    // Members come out in table order. A point's value is the text "[X, Y]", and every other value
    // is a single number.
    members.emplace_back(p.key, p.parts() == 2 ? "[" + TitleJsonNumber(p, 0, r) + ", " + TitleJsonNumber(p, 1, r) + "]"
                                               : TitleJsonNumber(p, 0, r));
  }
  return members;
}

std::string TitlePropertiesJson(const CSessionRecord& r, TitlePropertySet set) {
  std::string out = "{";
  for (const auto& [key, value] : TitlePropertiesJsonMembers(r, set)) {
    // Once out holds more than "{", a member has already been written, so the next one is preceded
    // by a comma.
    out += (out.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  }
  return out + "}";
}

bool ReadTitlePropertiesJson(std::string_view json, CSessionRecord& record, std::string* why, TitlePropertySet set) {
  // A property object is a few hundred bytes.
  constexpr std::size_t kMaxJsonBytes = 64 * 1024;
  // The size is checked before parsing, so an oversized body is refused without being parsed.
  if (json.size() > kMaxJsonBytes) {
    SetWhy(why,
           "the properties are " + std::to_string(json.size()) + " bytes, more than " + std::to_string(kMaxJsonBytes));
    return false;
  }
  // The parser keeps its own stack, so nesting depth costs no call stack.
  const nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  // With allow_exceptions false, a parse error gives a discarded value instead of throwing.
  if (doc.is_discarded()) {
    SetWhy(why, "the properties are not valid JSON");
    return false;
  }
  if (!doc.is_object()) {
    SetWhy(why, "the properties are not a JSON object");
    return false;
  }
  // Checked whole into a copy of the properties, so a bad key changes nothing.
  auto staged = std::make_unique<CSessionRecord>();
  // Only this table's members are copied into staged, so the commit at the end copies back these
  // same members and touches nothing else in record.
  for (const TitleProperty& p : Table()) CopyTitleProperty(p, record, *staged);
  // One part's value into staged; false when the property does not take that value.
  const auto take = [&](const TitleProperty& row, int part, const nlohmann::json& value) {
    // A fade takes any JSON number, whole or not. Every other kind requires an integer, so a value
    // such as 1.5 is refused there.
    if (row.kind == PropertyKind::Seconds) {
      if (!value.is_number()) return false;
      const double v = value.get<double>();
      if (!std::isfinite(v) || v < 0 || v > kMaxFadeSeconds) return false;
      staged.get()->*row.seconds = v;
      return true;
    }
    if (!value.is_number_integer()) return false;
    // Unsigned above 2^63 and negative values both fall out of every range.
    const long long v = value.is_number_unsigned() && value.get<std::uint64_t>() > 0xFFFFFFFFull
                            ? std::numeric_limits<long long>::max()
                            : value.get<long long>();
    // Every row's min is 0, so negative values are refused. Pinning an unsigned value above 32
    // bits to the largest long long means it always fails max.
    if (v < row.min || v > row.max) return false;
    if (row.kind == PropertyKind::Color) {
      staged.get()->*row.color = static_cast<std::uint32_t>(v);
    } else {
      staged.get()->*row.integer[part] = static_cast<std::int32_t>(v);
    }
    return true;
  };
  // The key that gave each part: a part given twice, by its key and by its
  // attribute, is refused rather than one of them winning by the keys' order.
  std::array<std::array<std::string, 2>, kRows> givenBy;
  // nlohmann::json keeps an object's members in a sorted map, so the keys are visited in byte
  // order, whatever order the text gave them in.
  for (const auto& [key, value] : doc.items()) {
    int part = 0;
    const TitleProperty* row = FindTitlePropertyKey(key, set, &part);
    if (!row) {
      // Under OnAir, a key that only the session keeps gets its own message, so a caller can tell
      // a pages-only property from a misspelt one.
      SetWhy(why, set == TitlePropertySet::OnAir && FindTitlePropertyKey(key, TitlePropertySet::Session)
                      ? "\"" + key + "\" is kept for the pages; no title goes on air with it"
                      : "\"" + Clipped(key) + "\" is not a title property");
      return false;
    }
    // For the mask row this reads "0 to 4294967295".
    const std::string range = std::to_string(row->min) + " to " + std::to_string(row->max);
    if (part < 0) {
      // The whole point must be an array of exactly two values. take writes part 0 before part 1
      // is checked, but it writes only into staged, so record is unaffected on failure.
      if (!value.is_array() || value.size() != 2 || !take(*row, 0, value[0]) || !take(*row, 1, value[1])) {
        SetWhy(why, "\"" + key + "\" takes [X, Y], each a number from " + range + ", not " + Clipped(value.dump()));
        return false;
      }
    } else if (!take(*row, part, value)) {
      SetWhy(why, "\"" + key + "\" takes a number from " + range + ", not " + Clipped(value.dump()));
      return false;
    }
    // row points into the same static array that Table() returns, so the pointer difference is the
    // row's index into givenBy.
    auto& by = givenBy[static_cast<std::size_t>(row - Table().data())];
    // A whole point claims parts 0 and 1, and an attribute claims only its own part. For
    // {"offset": [1, 2], "X_Offset": 3}, "X_Offset" sorts first ('X' comes before 'o'), so it
    // claims part 0. "offset" then finds part 0 taken and is refused with "\"X_Offset\" and
    // \"offset\" both give the offset".
    for (int i = std::max(part, 0); i <= (part < 0 ? 1 : part); ++i) {
      if (!by[i].empty()) {
        SetWhy(why, "\"" + by[i] + "\" and \"" + key + "\" both give the " + row->name);
        return false;
      }
      by[i] = key;
    }
  }
  // Reached only when every key has passed, so record changes all at once or not at all.
  for (const TitleProperty& p : Table()) CopyTitleProperty(p, *staged, record);
  return true;
}

// values_ starts as a fresh record, and Set parses each flag into it. set_ keeps each row once, in
// the order it was first set, so a repeated flag overwrites the value but keeps its place. ApplyTo
// copies just those rows over the target record.
TitleOverrides::TitleOverrides() : values_(std::make_unique<CSessionRecord>()) {}
TitleOverrides::~TitleOverrides() = default;
TitleOverrides::TitleOverrides(TitleOverrides&&) noexcept = default;
TitleOverrides& TitleOverrides::operator=(TitleOverrides&&) noexcept = default;

bool TitleOverrides::Set(const TitleProperty& p, std::string_view value, std::string* why) {
  if (!ParseTitlePropertyFlag(p, value, *values_, why)) return false;
  if (std::find(set_.begin(), set_.end(), &p) == set_.end()) set_.push_back(&p);
  return true;
}

void TitleOverrides::ApplyTo(CSessionRecord& record) const {
  for (const TitleProperty* p : set_) CopyTitleProperty(*p, *values_, record);
}

std::string FadeText(double v) {
  // A fade that is not finite is written as 0.
  if (v == 0.0 || !std::isfinite(v)) return "0.";
  // Four significant digits, ties rounded away from zero (12345 is 1.235e+004):
  // the exact decimal expansion first, then the rounding by hand.
  char exact[64];
  // %.25e gives 26 significant digits, so digits always has a fifth digit to round on.
  std::snprintf(exact, sizeof exact, "%.25e", std::fabs(v));
  std::string digits;
  for (const char* p = exact; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  int e = std::atoi(std::strchr(exact, 'e') + 1);
  std::string kept = digits.substr(0, 4);
  // The fifth digit decides the rounding, and carries run through trailing nines. For 9999.5, kept
  // "9999" becomes "1000" with e raised to 4, which gives "1.e+004".
  if (digits[4] >= '5') {
    int i = 3;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i < 0) {
      kept = "1000";
      ++e;
    } else {
      ++kept[i];
    }
  }
  std::string out;
  // Exponents from -1 to 3 are written plainly. For 2.5 (e = 0, kept "2500") this makes "2.500"
  // and then "2.5"; for 2.0 it makes "2.", keeping the point just as zero does; for 0.1 (e = -1)
  // it makes "0.1". Other exponents use the form 1.e-002 for 0.01.
  if (e >= -1 && e <= 3) {
    out = e < 0 ? "0." + kept : kept.substr(0, e + 1) + "." + kept.substr(e + 1);
  } else {
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%03d", e < 0 ? '-' : '+', std::abs(e));
    out = kept.substr(0, 1) + "." + kept.substr(1);
    while (out.back() == '0') out.pop_back();
    return (v < 0 ? "-" : "") + out + exponent;
  }
  while (out.back() == '0') out.pop_back();
  return (v < 0 ? "-" : "") + out;
}

// Skips C whitespace (space and \t through \r), then an optional sign, then reads digits until the
// first character that is not one. Text with no digits gives 0, and "-12abc" gives -12.
long long IntegerFromText(const char* t) {
  while (*t == ' ' || (*t >= '\t' && *t <= '\r')) ++t;
  bool negative = false;
  if (*t == '+' || *t == '-') negative = *t++ == '-';
  long long v = 0;
  for (; *t >= '0' && *t <= '9'; ++t) {
    // Pinned rather than wrapped: ten digits already pass any field's range.
    v = std::min<long long>(v * 10 + (*t - '0'), 1LL << 40);
  }
  return negative ? -v : v;
}

std::int32_t Int32FromText(const char* text) {
  return static_cast<std::int32_t>(std::clamp<long long>(
      IntegerFromText(text), std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

double FadeFromText(const char* t) {
  while (*t == ' ' || (*t >= '\t' && *t <= '\r')) ++t;
  // std::from_chars takes a leading '-' but not a '+', so the plus is skipped here.
  if (*t == '+') ++t;
  // Parsing stops at the first character that does not fit, whatever the locale.
  double v = 0.0;
  const auto [end, ec] = std::from_chars(t, t + std::strlen(t), v);
  // An out-of-range result, a parse failure, or a parsed "inf" or "nan" all give 0.
  return ec == std::errc() && std::isfinite(v) ? v : 0.0;
}

std::vector<std::string> UnknownPropertyValues(const CSessionRecord& r) {
  std::vector<std::string> lines;
  for (const TitleProperty& p : Table()) {
    if (p.kind == PropertyKind::Seconds) {
      // A file may hold a fade no setting gives: one below zero runs as no
      // fade at all, and the pages offer at most an hour.
      const double v = r.*p.seconds;
      // Written as a negated range test so that NaN, for which both comparisons are false, is also
      // reported.
      if (!(v >= 0 && v <= kMaxFadeSeconds)) {
        char number[40];
        std::snprintf(number, sizeof number, "%g", v);
        lines.push_back(std::string(p.stored[0]) + " is " + number +
                        ", which no setting stands for: a fade lasts 0 to 3600 seconds");
      }
      continue;
    }
    // Integer, Point and Colour rows are not checked. Only fades and choices have values outside
    // what a setting gives.
    if (p.kind != PropertyKind::Choice) continue;
    const std::int32_t value = r.*p.integer[0];
    if (std::any_of(p.choices.begin(), p.choices.end(), [&](const PropertyChoice& c) { return c.value == value; })) {
      continue;
    }
    std::string line = std::string(p.stored[0]) + " is " + std::to_string(value) + ", which is none of ";
    for (std::size_t i = 0; i < p.choices.size(); ++i) {
      line += (i ? ", " : "") + std::to_string(p.choices[i].value) + " (" + p.choices[i].meaning + ")";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vordic
