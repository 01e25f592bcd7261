/*
 * Bounded lengths and copies for fixed UTF-16 buffers, and hand-written conversion between UTF-16
 * and UTF-8 that puts U+FFFD in place of malformed input instead of failing. The pointer overloads
 * measure with FixedLength first, so they never read past capacity units.
 */
#include "platform/com/fixed_string.h"

#include <algorithm>

namespace vordic {

std::size_t FixedLength(const char16_t* s, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && s[n] != u'\0') ++n;
  return n;
}

bool CopyFixed(char16_t* dst, std::u16string_view src, std::size_t capacity) {
  if (capacity == 0) return src.empty();
  // Room is kept for the terminator: with capacity 4 and source "hello", three units are copied,
  // dst[3] is NUL and the result is false.
  const std::size_t n = std::min(src.size(), capacity - 1);
  std::copy_n(src.data(), n, dst);
  std::fill(dst + n, dst + capacity, u'\0');
  return n == src.size();
}

bool CopyFixed(char16_t* dst, const char16_t* src, std::size_t capacity) {
  return CopyFixed(dst, std::u16string_view(src, FixedLength(src, capacity)), capacity);
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + 0xF400 + 0x200
    // = 0x1F600, and the low unit is skipped.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ToUtf8(const char16_t* s, std::size_t capacity) {
  return ToUtf8(std::u16string_view(s, FixedLength(s, capacity)));
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else {
      // Lead bytes C2–DF start two-byte sequences, F0–F4 four-byte ones, and other bytes from E0
      // up three-byte ones; 80–C1 get zero and become U+FFFD.
      std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
      if (need && i + need <= s.size()) {
        char32_t v = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        bool ok = true;
        for (std::size_t k = 1; k < need; ++k) {
          const auto cb = static_cast<unsigned char>(s[i + k]);
          if ((cb & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (cb & 0x3F);
        }
        const char32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        // Overlong forms, values past U+10FFFF and encoded surrogates are rejected; len stays 1,
        // so only the lead byte is replaced and the next byte is examined afresh.
        if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          c = v;
          len = need;
        }
      }
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

// A replaced byte comes back as EF BF BD, so any replacement makes the round trip differ.
bool IsUtf8(std::string_view s) { return ToUtf8(FromUtf8(s)) == s; }

}  // namespace vordic
