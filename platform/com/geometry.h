#pragma once
// Rectangles and sizes, as video formats and windows both use them.

#include <cstdint>

namespace vordic {

struct RECT {
  std::int32_t left, top, right, bottom;
};

struct SIZE {
  std::int32_t cx, cy;
};

}  // namespace vordic
