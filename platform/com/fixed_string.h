#pragma once
// Paths and names are fixed arrays of 260 UTF-16 code units, NUL-terminated.
// Every copy is bounded; text is converted to UTF-8 only at the file-system edge.

#include <cstddef>
#include <string>
#include <string_view>

namespace vordic {

inline constexpr std::size_t kMaxPath = 260;
using FixedString = char16_t[kMaxPath];

// Length up to the first NUL, never reading past kMaxPath units.
std::size_t FixedLength(const char16_t* s, std::size_t capacity = kMaxPath);

// Copies at most capacity - 1 units and always terminates. Returns false when
// the source had to be cut.
bool CopyFixed(char16_t* dst, std::u16string_view src, std::size_t capacity = kMaxPath);
bool CopyFixed(char16_t* dst, const char16_t* src, std::size_t capacity = kMaxPath);

std::string ToUtf8(std::u16string_view s);
std::string ToUtf8(const char16_t* s, std::size_t capacity = kMaxPath);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string FromUtf8(std::string_view s);
// True when s is valid UTF-8, and so comes back from UTF-16 as the same bytes.
bool IsUtf8(std::string_view s);

}  // namespace vordic
