// Feeds arbitrary bytes to the Targa reader: it must fail cleanly or give a
// raster whose every pixel can be read.

#include <cstddef>
#include <cstdint>

#include "overlay/title_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vordic::imaging::Raster r = vordic::DecodeTarga(data, size);
  if (!r.empty()) {
    std::uint32_t sum = 0;
    const std::size_t n = static_cast<std::size_t>(r.width()) * r.height();
    for (std::size_t i = 0; i < n; ++i) sum += r.pixels()[i];
    volatile std::uint32_t sink = sum;
    (void)sink;
  }
  return 0;
}
