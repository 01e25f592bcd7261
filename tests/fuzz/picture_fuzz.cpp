// Feeds arbitrary bytes down the picture path a non-Targa title takes: our
// format check, then the image library told that format. It must fail cleanly
// or give a raster within the size limit whose every pixel can be read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/imaging/raster.h"
#include "tests/fuzz/read_every_pixel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  const vordic::imaging::Raster r = vordic::imaging::DecodeImageBytes(bytes);
  if (r.width() > vordic::imaging::kMaxTitleSide || r.height() > vordic::imaging::kMaxTitleSide) std::abort();
  vordic::fuzz::ReadEveryPixel(r);
  return 0;
}
