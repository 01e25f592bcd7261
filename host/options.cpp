#include "host/options.h"

#include <charconv>
#include <cmath>
#include <string>

#include "session/session_record.h"
#include "platform/com/fixed_string.h"

namespace vordic::host {

bool ParseInt(std::string_view text, long long min, long long max, long long& out) {
  long long v = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v < min || v > max) return false;
  out = v;
  return true;
}

namespace {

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

bool ParsePoint(std::string_view text, int& x, int& y) {
  return ParsePair(text, ',', 0, 1 << 20, x, y);
}

bool ParseColor(std::string_view text, std::uint32_t& color) {
  if (text.size() != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  std::uint32_t v = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + 2, end, v, 16);
  if (ec != std::errc() || ptr != end) return false;
  color = v;
  return true;
}

std::u16string RecordPath(std::string_view what, std::string_view path) {
  const std::string shown = std::string(what) + " '" + std::string(path) + "'";
  if (!IsUtf8(path)) throw UsageError{shown + ": the name is not valid UTF-8, which titles and sessions must be"};
  std::u16string wide = FromUtf8(path);
  if (wide.empty() || wide.size() >= kMaxPath) {
    throw UsageError{shown + ": it must be 1 to " + std::to_string(kMaxPath - 1) + " characters long"};
  }
  return wide;
}

long long IntFlag(std::string_view flag, std::string_view value, long long min, long long max) {
  long long v = 0;
  if (!ParseInt(value, min, max, v)) {
    throw UsageError{std::string(flag) + " takes a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + std::string(value) + "'"};
  }
  return v;
}

double SecondsFlag(std::string_view flag, std::string_view value) {
  double v = 0;
  const auto* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, v);
  if (value.empty() || ec != std::errc() || ptr != end || !std::isfinite(v) || v < 0 || v > 3600) {
    throw UsageError{std::string(flag) + " takes seconds from 0 to 3600, not '" + std::string(value) + "'"};
  }
  return v;
}

bool TitlePropertyFlag(std::string_view flag, std::string_view value, CSessionRecord& r) {
  if (flag == "--corner") {
    r.corner = static_cast<int>(IntFlag(flag, value, CornerTopLeft, CornerBottomRight));
  } else if (flag == "--offset") {
    if (!ParsePoint(value, r.X_Offset, r.Y_Offset)) {
      throw UsageError{"--offset takes X,Y with X and Y not negative, not '" + std::string(value) + "'"};
    }
  } else if (flag == "--render") {
    r.render = static_cast<int>(IntFlag(flag, value, RenderAlphaBlend, RenderNone));
  } else if (flag == "--overflow") {
    r.over_flow = static_cast<int>(IntFlag(flag, value, OverflowCrop, OverflowScale));
  } else if (flag == "--mask") {
    if (!ParseColor(value, r.maskColor)) throw UsageError{"--mask takes 0xAARRGGBB, not '" + std::string(value) + "'"};
  } else if (flag == "--opacity") {
    r.graphic_opac = static_cast<int>(IntFlag(flag, value, 0, 255));
  } else {
    return false;
  }
  return true;
}

}  // namespace vordic::host
