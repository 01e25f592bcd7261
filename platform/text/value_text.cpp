/*
 * Parses user-typed values with std::from_chars, which takes no leading spaces or '+' sign, and
 * each parser checks that the whole text was consumed and the value is in range before it writes
 * its output.
 */
#include "platform/text/value_text.h"

#include <charconv>
#include <cmath>

namespace vordic {

bool ParseInt(std::string_view text, long long min, long long max, long long& out) {
  long long v = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // "42" in 1..100 passes; "42 ", "+42" and "" fail, and out keeps its old value.
  if (text.empty() || ec != std::errc() || ptr != end || v < min || v > max) return false;
  out = v;
  return true;
}

namespace {

// Splits at the first separator: "640x480" gives 640 and 480, while "1x2x3" fails because "2x3" is
// not wholly a number.
bool ParsePair(std::string_view text, char sep, long long min, long long max, int& a, int& b) {
  const auto at = text.find(sep);
  if (at == std::string_view::npos) return false;
  long long x = 0, y = 0;
  if (!ParseInt(text.substr(0, at), min, max, x) || !ParseInt(text.substr(at + 1), min, max, y)) {
    return false;
  }
  a = static_cast<int>(x);
  b = static_cast<int>(y);
  return true;
}

}  // namespace

bool ParseSize(std::string_view text, int& width, int& height) {
  return ParsePair(text, 'x', 1, 1 << 20, width, height);
}

bool ParsePoint(std::string_view text, int& x, int& y) { return ParsePair(text, ',', 0, 1 << 20, x, y); }

bool ParseColor(std::string_view text, std::uint32_t& color) {
  // Exactly "0x" or "0X" and eight hex digits: "0xFF336699" passes, "0xFFF" does not.
  if (text.size() != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  std::uint32_t v = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + 2, end, v, 16);
  if (ec != std::errc() || ptr != end) return false;
  color = v;
  return true;
}

bool ParseSeconds(std::string_view text, double maxSeconds, double& out) {
  double v = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // "1.5" and "2e1" pass if within maxSeconds; "inf" and "nan" parse but fail the finite check.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v) || v < 0 || v > maxSeconds) return false;
  out = v;
  return true;
}

}  // namespace vordic
