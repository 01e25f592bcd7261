/*
 * Checks command-line values, throwing a UsageError whose message names the flag or path and the
 * accepted range. Title property flags are looked up in the shared property table; timed ones (the
 * fades) count only when withFades is set. Usage builds a usage line from items, wrapping whole
 * items at 100 columns.
 */
#include "host/options.h"

#include <algorithm>
#include <string>

#include "platform/com/fixed_string.h"
#include "session/session_record.h"
#include "session/title_properties.h"

namespace vordic::host {

std::u16string RecordPath(std::string_view what, std::string_view path) {
  const std::string shown = std::string(what) + " '" + std::string(path) + "'";
  if (!IsUtf8(path)) throw UsageError{shown + ": the name is not valid UTF-8, which titles and sessions must be"};
  std::u16string wide = FromUtf8(path);
  // The length is counted in UTF-16 units after conversion, so an empty path and one of kMaxPath
  // units or more are both refused.
  if (wide.empty() || wide.size() >= kMaxPath) {
    throw UsageError{shown + ": it must be 1 to " + std::to_string(kMaxPath - 1) + " characters long"};
  }
  return wide;
}

long long IntFlag(std::string_view flag, std::string_view value, long long min, long long max) {
  long long v = 0;
  if (!ParseInt(value, min, max, v)) {
    throw UsageError{std::string(flag) + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) +
                     ", not '" + std::string(value) + "'"};
  }
  return v;
}

double SecondsFlag(std::string_view flag, std::string_view value) {
  double v = 0;
  // The range is fixed at 0 to 3600 seconds for every seconds flag.
  if (!ParseSeconds(value, 3600, v)) {
    throw UsageError{std::string(flag) + " takes seconds from 0 to 3600, not '" + std::string(value) + "'"};
  }
  return v;
}

bool TitlePropertyFlag(std::string_view flag, std::string_view value, CSessionRecord& record, bool withFades) {
  const TitleProperty* p = FindTitlePropertyFlag(flag);
  // False lets the caller try its other flags: an unknown flag, and a timed one without fades, are
  // not errors here. A known flag with a bad value throws instead.
  if (!p || (p->timed && !withFades)) return false;
  std::string why;
  if (!ParseTitlePropertyFlag(*p, value, record, &why)) throw UsageError{why};
  return true;
}

std::vector<std::string> TitlePropertyUsage(bool withFades) {
  std::vector<std::string> items;
  for (const TitleProperty& p : TitleProperties()) {
    if (p.flag && (withFades || !p.timed)) items.push_back("[" + std::string(p.flag) + " " + p.valueHint + "]");
  }
  return items;
}

// Items are never split, and the first item never wraps. For example, with a head 10 wide and
// items 40 wide: the first ends at column 51 and the second at 92. The third would reach 133, so
// it starts a new line at column 11 and ends at 51.
std::string Usage(std::string_view head, const std::vector<std::string>& items) {
  constexpr std::size_t kWidth = 100;
  std::string out(head);
  std::size_t column = out.size();
  const std::string indent(head.size() + 1, ' ');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && column + 1 + items[i].size() > kWidth) {
      out += "\n" + indent + items[i];
      column = indent.size() + items[i].size();
    } else {
      out += " " + items[i];
      column += 1 + items[i].size();
    }
  }
  return out;
}

}  // namespace vordic::host
