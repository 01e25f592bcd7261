#include "dsp/rgb_kernels.h"

namespace vordic::kernels {

void RgbToLumaRow_C(const std::uint8_t* rgb, std::uint8_t* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, rgb += 4) {
    y[i] = static_cast<std::uint8_t>((3736 * rgb[0] + 19235 * rgb[1] + 9798 * rgb[2]) >> 15);
  }
}

void RgbToChromaRow_C(const std::uint8_t* rgb, std::uint8_t* u, std::uint8_t* v, std::size_t blocks) {
  for (std::size_t j = 0; j < blocks; ++j, rgb += 8) {
    const int b = rgb[0], g = rgb[1], r = rgb[2];
    // Signed shifts floor; the sums stay within -128..127 after the shift.
    u[j] = static_cast<std::uint8_t>(((16417 * b - 10879 * g - 5538 * r) >> 15) + 128);
    v[j] = static_cast<std::uint8_t>(((-2654 * b - 13729 * g + 16384 * r) >> 15) + 128);
  }
}

void RgbToYuvRowPair_C(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0, std::uint8_t* y1,
                       std::uint8_t* u, std::uint8_t* v, std::size_t w) {
  RgbToLumaRow_C(row0, y0, w);
  RgbToLumaRow_C(row1, y1, w);
  RgbToChromaRow_C(row0, u, v, w / 2);
}

}  // namespace vordic::kernels
