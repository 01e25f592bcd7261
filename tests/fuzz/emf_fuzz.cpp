// Feeds arbitrary bytes down the EMF path: our header and record checks, then
// libemf2svg and librsvg. It must fail cleanly with a reason, or give a raster
// at the size the header gives, within the limit, with straight alpha.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/imaging/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vordic::imaging;
  const std::vector<unsigned char> bytes(data, data + size);
  EmfSize header;
  const bool sized = ReadEmfSize(bytes, header);
  std::string why;
  const Raster r = DecodeEmf(bytes, &why);
  if (r.empty()) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (!sized || r.width() != header.width || r.height() != header.height) std::abort();
  if (r.width() > kMaxTitleSide || r.height() > kMaxTitleSide) std::abort();
  const std::size_t n = static_cast<std::size_t>(r.width()) * r.height();
  for (std::size_t i = 0; i < n; ++i) {
    if (r.pixels()[i] >> 24 == 0 && r.pixels()[i] != 0) std::abort();  // alpha 0 gives 0
  }
  return 0;
}
