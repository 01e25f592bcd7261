/*
 * Reference conversion of canvas pixels, with alpha in the top byte and then red, green and blue.
 * Luma is made per pixel and chroma per 2x2 block, each premultiplied and stored with its alpha.
 * ConvertRowPair_C runs the luma row on both rows and the chroma row once. The SIMD kernel hands
 * its tail columns here and must produce the same bytes.
 */
#include "dsp/convert_kernels.h"

#include "dsp/bt601.h"

#include <cstring>

namespace vordic::kernels {
namespace {

// Alpha 0 gives 0 and alpha 255 keeps c: for c = 200, (51000 + 255 + 128) >> 8 = 200.
inline int Premultiply(int c, int a) { return (c * a + a + 128) >> 8; }

// Studio-range squeeze towards 128; luma rounds towards 128 on both sides.
inline int Luma(int r, int g, int b) {
  const int y = (bt601::kYr * r + bt601::kYg * g + bt601::kYb * b) >> bt601::kShift;
  // y = 255 gives 128 + ((127 * 115) >> 7) = 242, and y = 0 gives 128 - ((128 * 115) >> 7) = 13.
  return y >= 128 ? 128 + (((y - 128) * 115) >> 7) : 128 - (((128 - y) * 115) >> 7);
}

// Shifts of negative values floor, as the chroma arithmetic wants.
inline int UOf(int r, int g, int b) {
  return ((bt601::kUr * r + bt601::kUg * g + bt601::kUb * b) >> bt601::kShift) + bt601::kChromaZero;
}
inline int VOf(int r, int g, int b) {
  return ((bt601::kVr * r + bt601::kVg * g + bt601::kVb * b) >> bt601::kShift) + bt601::kChromaZero;
}

inline int R(std::uint32_t p) { return (p >> 16) & 0xFF; }
inline int G(std::uint32_t p) { return (p >> 8) & 0xFF; }
inline int B(std::uint32_t p) { return p & 0xFF; }
inline int A(std::uint32_t p) { return p >> 24; }

}  // namespace

void ConvertLumaRow_C(const std::uint32_t* px, std::uint8_t* y, std::uint8_t* a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t p = px[i];
    y[i] = static_cast<std::uint8_t>(Premultiply(Luma(R(p), G(p), B(p)), A(p)));
    a[i] = static_cast<std::uint8_t>(A(p));
  }
}

void ConvertChromaRow_C(const std::uint32_t* row0, const std::uint32_t* row1, std::uint8_t* u, std::uint8_t* v,
                        std::uint8_t* a, std::size_t blocks) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint32_t q[4] = {row0[2 * b], row0[2 * b + 1], row1[2 * b], row1[2 * b + 1]};
    int uSum = 0, vSum = 0, aSum = 0;
    for (std::uint32_t p : q) {
      uSum += UOf(R(p), G(p), B(p));
      vSum += VOf(R(p), G(p), B(p));
      aSum += A(p);
    }
    const int uAvg = uSum >> 2;
    const int vAvg = vSum >> 2;
    const int alpha = aSum >> 2;
    // Unlike luma, this shifts the signed difference, which floors. uAvg = 0 gives 128 - 115 = 13,
    // and uAvg = 255 gives 128 + 114 = 242.
    const int uu = 128 + (((uAvg - 128) * 115) >> 7);
    const int vv = 128 + (((vAvg - 128) * 115) >> 7);
    u[b] = static_cast<std::uint8_t>(Premultiply(uu, alpha));
    v[b] = static_cast<std::uint8_t>(Premultiply(vv, alpha));
    a[b] = static_cast<std::uint8_t>(alpha);
  }
}

void ConvertRowPair_C(const std::uint32_t* row0, const std::uint32_t* row1, const RowPairOut& out, std::size_t width) {
  ConvertLumaRow_C(row0, out.y0, out.ya0, width);
  ConvertLumaRow_C(row1, out.y1, out.ya1, width);
  // width / 2 blocks, each covering two columns of both rows.
  ConvertChromaRow_C(row0, row1, out.u, out.v, out.ca1, width / 2);
  // Both chroma alpha planes get the same block alpha.
  std::memcpy(out.ca2, out.ca1, width / 2);
}

}  // namespace vordic::kernels
