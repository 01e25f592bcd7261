#pragma once
// Row kernels that turn canvas pixels (0xAARRGGBB) into premultiplied YUV 4:2:0
// planes and their alpha. Each has a plain reference (_C) and a SIMD version
// chosen at run time; both give the same bytes.

#include <cstddef>
#include <cstdint>

namespace vordic::kernels {

// Reference pieces. n pixels of one row: y[i] is luma premultiplied by the
// pixel's alpha, a[i] the alpha.
void ConvertLumaRow_C(const std::uint32_t* px, std::uint8_t* y, std::uint8_t* a, std::size_t n);

// blocks 2x2 blocks from two rows of 2 x blocks pixels: averaged U and V,
// premultiplied by the block's averaged alpha, which goes to a.
void ConvertChromaRow_C(const std::uint32_t* row0, const std::uint32_t* row1, std::uint8_t* u, std::uint8_t* v,
                        std::uint8_t* a, std::size_t blocks);

// Where one pair of canvas rows lands: two luma rows and their alpha, one row
// of each chroma plane and the block alpha, written to both chroma alpha planes.
struct RowPairOut {
  std::uint8_t* y0;
  std::uint8_t* y1;
  std::uint8_t* ya0;
  std::uint8_t* ya1;
  std::uint8_t* u;
  std::uint8_t* v;
  std::uint8_t* ca1;
  std::uint8_t* ca2;
};

// Two rows of width pixels (width even) into their planes.
void ConvertRowPair_C(const std::uint32_t* row0, const std::uint32_t* row1, const RowPairOut& out, std::size_t width);
void ConvertRowPair(const std::uint32_t* row0, const std::uint32_t* row1, const RowPairOut& out, std::size_t width);

}  // namespace vordic::kernels
