#include "pages/main_page_edits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/fixed_string.h"
#include "session/session_record.h"

namespace vordic {
namespace {

std::u16string_view Head(std::u16string_view text) { return text.substr(0, std::min(text.size(), kEditReadLength)); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Blanks and a sign, as the C library's readers take them.
std::size_t SkipBlanksAndSign(std::u16string_view s, bool* negative) {
  std::size_t i = 0;
  while (i < s.size() &&
         (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r' || s[i] == u'\v' || s[i] == u'\f')) {
    ++i;
  }
  *negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    *negative = s[i] == u'-';
    ++i;
  }
  return i;
}

}  // namespace

int ReadLeadingInteger(std::u16string_view text) {
  const std::u16string_view s = Head(text);
  bool negative = false;
  int value = 0;
  for (std::size_t i = SkipBlanksAndSign(s, &negative); i < s.size() && IsDigit(s[i]); ++i) {
    value = value * 10 + (s[i] - u'0');
  }
  return negative ? -value : value;
}

double ReadLeadingNumber(std::u16string_view text) {
  const std::u16string_view s = Head(text);
  bool negative = false;
  // Only digits and one point go to the C library, which rounds correctly.
  std::string number = "0";
  std::size_t i = SkipBlanksAndSign(s, &negative);
  for (; i < s.size() && IsDigit(s[i]); ++i) number += static_cast<char>(s[i]);
  if (i < s.size() && s[i] == u'.') {
    number += '.';
    for (++i; i < s.size() && IsDigit(s[i]); ++i) number += static_cast<char>(s[i]);
  }
  const double value = std::strtod(number.c_str(), nullptr);
  return negative ? -value : value;
}

std::u16string FadeEditText(double seconds) {
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return u"0";
  char text[64];
  // %g turns to exponent form below 0.0001 and from 10000 on; the edit would
  // read "1e-0" back as 1 second, so those are written out plainly.
  if (seconds < 0.0001) return u"0";
  if (seconds >= 9999.5) {
    std::snprintf(text, sizeof text, "%.0f", std::min(seconds, 1e15));
  } else {
    std::snprintf(text, sizeof text, "%.4g", seconds);
  }
  return FromUtf8(text);
}

void NudgeOffsets(int corner, Nudge direction, int& xOffset, int& yOffset) {
  CornerSides sides;  // an unknown corner value nudges as the top left does
  SidesOfCorner(corner, sides);
  const bool bottom = sides.bottom, right = sides.right;
  auto step = [](int& offset, bool grow) {
    if (grow) {
      if (offset < 0x7FFFFFFF) ++offset;
    } else {
      offset = offset > 0 ? offset - 1 : 0;
    }
  };
  switch (direction) {
    case Nudge::Up:
      step(yOffset, bottom);
      break;
    case Nudge::Down:
      step(yOffset, !bottom);
      break;
    case Nudge::Left:
      step(xOffset, right);
      break;
    case Nudge::Right:
      step(xOffset, !right);
      break;
  }
}

int CenteredOffset(int titleSize, int videoSize) {
  const double title = titleSize, video = videoSize;
  const double centred = titleSize <= videoSize ? video * 0.5 - title * 0.5 : title * 0.5 - video * 0.5;
  const int offset = static_cast<int>(std::trunc(centred));
  return offset < 0 ? 0 : offset;
}

std::vector<std::u16string> ChosenFiles(const char16_t* buffer, std::size_t capacity) {
  std::vector<std::u16string> out;
  if (!buffer || capacity == 0) return out;
  // Strings up to each NUL; an unterminated tail is ignored.
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < capacity; ++i) {
    if (buffer[i] != u'\0') continue;
    if (i == start) break;  // the empty string that ends the list
    parts.emplace_back(buffer + start, i - start);
    start = i + 1;
  }
  if (parts.empty()) return out;
  if (parts.size() == 1) {
    if (parts[0].size() < kMaxPath) out.emplace_back(parts[0]);
    return out;
  }
  const std::u16string folder(parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::u16string path = folder + u"/" + std::u16string(parts[i]);
    if (path.size() < kMaxPath) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace vordic
