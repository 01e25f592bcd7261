/*
 * Per-pixel reference for the RGB to YUV conversion. Each pixel is four bytes read as blue, green
 * and red, with the fourth ignored; it is weighted by the bt601 constants and shifted down by
 * kShift. The row pair writes luma for both rows and chroma from every second pixel of the first
 * row, so w = 6 gives six Y bytes per row and three U and three V.
 */
#include "dsp/rgb_kernels.h"

#include "dsp/bt601.h"

namespace vordic::kernels {

void RgbToLumaRow_C(const std::uint8_t* rgb, std::uint8_t* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, rgb += 4) {
    y[i] =
        static_cast<std::uint8_t>((bt601::kYb * rgb[0] + bt601::kYg * rgb[1] + bt601::kYr * rgb[2]) >> bt601::kShift);
  }
}

void RgbToChromaRow_C(const std::uint8_t* rgb, std::uint8_t* u, std::uint8_t* v, std::size_t blocks) {
  // rgb advances eight bytes, two pixels, per block, so only the left pixel of each pair is
  // sampled.
  for (std::size_t j = 0; j < blocks; ++j, rgb += 8) {
    const int b = rgb[0], g = rgb[1], r = rgb[2];
    // Signed shifts floor; the sums stay within -128..127 after the shift.
    u[j] = static_cast<std::uint8_t>(((bt601::kUb * b + bt601::kUg * g + bt601::kUr * r) >> bt601::kShift) +
                                     bt601::kChromaZero);
    v[j] = static_cast<std::uint8_t>(((bt601::kVb * b + bt601::kVg * g + bt601::kVr * r) >> bt601::kShift) +
                                     bt601::kChromaZero);
  }
}

void RgbToYuvRowPair_C(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0, std::uint8_t* y1,
                       std::uint8_t* u, std::uint8_t* v, std::size_t w) {
  RgbToLumaRow_C(row0, y0, w);
  RgbToLumaRow_C(row1, y1, w);
  // w / 2 rounds down, so an odd last pixel gets luma but no chroma.
  RgbToChromaRow_C(row0, u, v, w / 2);
}

}  // namespace vordic::kernels
