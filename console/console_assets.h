#pragma once
// The page's files, compiled into the program.

#include <string_view>

namespace vordic::console {

struct Asset {
  std::string_view path;  // as requested, "/console.js"
  std::string_view mime;
  std::string_view bytes;
};

// The asset at path, or null.
const Asset* FindAsset(std::string_view path);

}  // namespace vordic::console
