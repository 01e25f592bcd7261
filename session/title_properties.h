#pragma once
// Every title property once, as a row: its flag, its attributes in a session
// file, its key in JSON, its members of the record, its kind and range. The
// command-line flags, the session file's property list, `tavrin session`, the
// API, the GStreamer element's properties, the usage texts and the help all
// read this table, so a new property is one row.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/session_record.h"

namespace vordic {

enum class PropertyKind {
  Integer,  // a number within min..max
  Choice,   // one of the listed values; flags take its word or its number
  Point,    // two numbers, given as X,Y
  Color,    // 0xAARRGGBB, stored as the signed 32-bit number of those bits
  Seconds,  // a duration in seconds, fractional
};

struct PropertyChoice {
  std::int32_t value;
  const char* meaning;
  // The value as the GStreamer element names it, and as flags take it.
  const char* word;
};

struct TitleProperty {
  const char* name;  // as messages call it
  // Its one name in JSON, a point's value being [X, Y]; with '-' for '_' the
  // GStreamer element's property, a point's as key-x and key-y.
  const char* key;
  const char* flag;       // null when no flag sets it
  const char* valueHint;  // the flag's value in usage texts
  PropertyKind kind;
  // Attribute in the session file's property list, also taken in JSON for
  // the key; a point has one for each coordinate, everything else only the
  // first.
  const char* stored[2];
  std::int32_t CSessionRecord::*integer[2];  // Integer, Choice and Point
  std::uint32_t CSessionRecord::*color;      // Color
  double CSessionRecord::*seconds;           // Seconds
  long long min, max;                        // what a flag or JSON may set
  std::span<const PropertyChoice> choices;   // Choice
  bool timed;                                // a fade: no meaning for a still
  // Kept for the pages alone: no title goes on air with it, so the API's
  // properties and the GStreamer element leave it out.
  bool pagesOnly;
  const char* help;

  int parts() const { return stored[1] ? 2 : 1; }
};

// The rows in the order of the session file's property list.
std::span<const TitleProperty> TitleProperties();
// The row a flag such as "--corner" sets, or null.
const TitleProperty* FindTitlePropertyFlag(std::string_view flag);

// A choice's words as a list, "top-left, top-right, bottom-left or
// bottom-right" with last "or".
std::string ChoiceWords(const TitleProperty& p, std::string_view last);
// The property's value in record as its flag takes it: a choice's word, X,Y,
// 0xAARRGGBB or seconds.
std::string TitlePropertyFlagText(const TitleProperty& p, const CSessionRecord& record);

// Parses a flag's value into record: a choice by its word or its number. False, leaving record as it was, with a
// message naming the flag and the value.
bool ParseTitlePropertyFlag(const TitleProperty& p, std::string_view value, CSessionRecord& record, std::string* why);
// Copies one property's members.
void CopyTitleProperty(const TitleProperty& p, const CSessionRecord& from, CSessionRecord& to);

// A part's value as the session file stores it, and back. Reading is as
// lenient as the file format always was: leading spaces, trailing text and
// out-of-range numbers are taken as C's conversions take them.
std::string StoredTitleText(const TitleProperty& p, int part, const CSessionRecord& record);
void ReadStoredTitleText(const TitleProperty& p, int part, const char* text, CSessionRecord& record);

// Which properties a JSON object holds: those a title goes on air with, as
// the API's status and PATCH have them, or all a session keeps.
enum class TitlePropertySet { OnAir, Session };

// The row whose key, or whose stored attribute, is key, with the part it
// names (-1: the whole point); null when none of set has it.
const TitleProperty* FindTitlePropertyKey(std::string_view key, TitlePropertySet set, int* part = nullptr);

// A part's value as a JSON number.
std::string TitleJsonNumber(const TitleProperty& p, int part, const CSessionRecord& record);
// The properties of set as JSON members, key and value text, in the table's
// order; and the same as one JSON object.
std::vector<std::pair<std::string, std::string>> TitlePropertiesJsonMembers(const CSessionRecord& record,
                                                                            TitlePropertySet set);
std::string TitlePropertiesJson(const CSessionRecord& record, TitlePropertySet set);
// The properties of a JSON object into record: every key one of set's (its
// key, or a stored attribute as older callers send), every value a number in
// the property's range, a point's [X, Y]. Keys not present keep their value.
// False, leaving record as it was, with a message naming the key.
bool ReadTitlePropertiesJson(std::string_view json, CSessionRecord& record, std::string* why,
                             TitlePropertySet set = TitlePropertySet::Session);

// The properties set by flags, parsed once and applied later over a record,
// such as one read from a session file afterwards.
class TitleOverrides {
 public:
  TitleOverrides();
  ~TitleOverrides();
  TitleOverrides(TitleOverrides&&) noexcept;
  TitleOverrides& operator=(TitleOverrides&&) noexcept;

  // False with a message when the value is not one the property takes; a
  // later flag for the same property wins.
  bool Set(const TitleProperty& p, std::string_view value, std::string* why);
  void ApplyTo(CSessionRecord& record) const;
  bool empty() const { return set_.empty(); }

 private:
  std::unique_ptr<CSessionRecord> values_;
  std::vector<const TitleProperty*> set_;
};

// Value texts of the session file: four significant digits for fades,
// integers as C reads them.
std::string FadeText(double seconds);
long long IntegerFromText(const char* text);
// IntegerFromText pinned to the 32-bit range of the record's fields.
std::int32_t Int32FromText(const char* text);
double FadeFromText(const char* text);

// One line per property whose value is none of its known ones, for example
// "corner is 7, which is none of 1011 (top left), 1012 (top right), 1013
// (bottom left), 1014 (bottom right)". Empty when every value is known.
std::vector<std::string> UnknownPropertyValues(const CSessionRecord& record);

}  // namespace vordic
