// Feeds arbitrary bytes to the Targa reader: it must fail cleanly or give a
// raster whose every pixel can be read.

#include <cstddef>
#include <cstdint>

#include "overlay/title_image.h"
#include "tests/fuzz/read_every_pixel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vordic::fuzz::ReadEveryPixel(vordic::DecodeTarga(data, size));
  return 0;
}
