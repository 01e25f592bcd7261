#pragma once
// Touches every pixel of a decoded raster, so that the sanitizers see a
// raster whose size and memory disagree.

#include <cstddef>
#include <cstdint>

#include "platform/imaging/raster.h"

namespace vordic::fuzz {

inline void ReadEveryPixel(const imaging::Raster& r) {
  if (r.empty()) return;
  std::uint32_t sum = 0;
  const std::size_t n = static_cast<std::size_t>(r.width()) * r.height();
  for (std::size_t i = 0; i < n; ++i) sum += r.pixels()[i];
  volatile std::uint32_t sink = sum;
  (void)sink;
}

}  // namespace vordic::fuzz
