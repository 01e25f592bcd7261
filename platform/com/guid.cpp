/*
 * Converts GUIDs to their upper-case braced text and back, parsing through MakeGuid's own checks.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace vordic {

std::string GuidToString(const GUID& g) {
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string GuidToString16(const GUID& g) {
  const std::string s = GuidToString(g);
  return std::u16string(s.begin(), s.end());
}

std::optional<GUID> GuidFromString(std::string_view t) {
  if (t.size() != 38) return std::nullopt;
  char buf[39];
  // MakeGuid takes exactly a 39-char array, so the text is copied and terminated; its throws on a
  // bad digit, dash or brace are caught as a failed parse.
  t.copy(buf, 38);
  buf[38] = '\0';
  try {
    return MakeGuid(buf);
  } catch (const char*) {
    return std::nullopt;
  }
}

}  // namespace vordic
