#pragma once
// Class and interface identifiers and their braced text form
// ("{B916C550-725A-415F-895F-76D94C85DAF1}").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vordic {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const GUID& a, const GUID& b) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr GUID GUID_NULL{};
inline constexpr GUID CLSID_NULL{};

// Upper-case braced form.
std::string GuidToString(const GUID& g);
std::u16string GuidToString16(const GUID& g);
// Accepts the braced form in either case; nothing else.
std::optional<GUID> GuidFromString(std::string_view text);

// An identifier written as its braced text, checked when compiled.
constexpr GUID MakeGuid(const char (&s)[39]) {
  auto hex = [](char c) -> std::uint32_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw "not a hex digit";
  };
  auto field = [&](int at, int digits) {
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) v = v << 4 | hex(s[at + i]);
    return v;
  };
  if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}') {
    throw "not a braced GUID";
  }
  GUID g{field(1, 8), static_cast<std::uint16_t>(field(10, 4)), static_cast<std::uint16_t>(field(15, 4)), {}};
  g.Data4[0] = static_cast<std::uint8_t>(field(20, 2));
  g.Data4[1] = static_cast<std::uint8_t>(field(22, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(field(25 + 2 * i, 2));
  return g;
}

}  // namespace vordic
