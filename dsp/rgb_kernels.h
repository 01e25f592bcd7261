#pragma once
// 32-bit RGB (bytes blue, green, red, ignored) to full-range BT.601 YUV in
// 15-bit fixed point. The row-pair kernel has a plain reference (_C), built
// from the two row functions, and a SIMD version chosen at run time; both give
// the same bytes.

#include <cstddef>
#include <cstdint>

namespace vordic::kernels {

// y[i] = (3736 B + 19235 G + 9798 R) >> 15 for n pixels.
void RgbToLumaRow_C(const std::uint8_t* rgb, std::uint8_t* y, std::size_t n);

// One U and one V from every second pixel of a row (pixels 0, 2, 4, ...):
// u = ((16417 B - 10879 G - 5538 R) >> 15) + 128, v = ((-2654 B - 13729 G + 16384 R) >> 15) + 128.
void RgbToChromaRow_C(const std::uint8_t* rgb, std::uint8_t* u, std::uint8_t* v, std::size_t blocks);

// A pair of rows of w pixels (w even): luma of both, chroma from the first.
void RgbToYuvRowPair_C(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0, std::uint8_t* y1,
                       std::uint8_t* u, std::uint8_t* v, std::size_t w);
void RgbToYuvRowPair(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0, std::uint8_t* y1,
                     std::uint8_t* u, std::uint8_t* v, std::size_t w);

}  // namespace vordic::kernels
