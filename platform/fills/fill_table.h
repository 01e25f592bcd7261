#pragma once
// The filled templates this process knows, by the path that names each. One
// shared library holds the table, so that the program, every module and the
// GStreamer plugin see the same fills whichever of them made one.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vordic::fills {

using Fields = std::map<std::string, std::string>;

// The path naming templatePath filled with fields: templatePath, marker and
// sixteen hex digits of hash, or of the next value when another fill holds
// that one. At most a few thousand are kept; the oldest goes first.
std::u16string Keep(const std::u16string& templatePath, std::u16string_view marker, std::uint64_t hash,
                    const Fields& fields);
// The template and fields path names; false when the table has no such path.
bool Find(std::u16string_view path, std::u16string& templatePath, Fields& fields);

}  // namespace vordic::fills
