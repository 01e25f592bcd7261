#include <algorithm>

#include "dsp/blend_kernels.h"

namespace vordic::kernels {
namespace {

inline std::uint8_t Over(int f, int c, int a) {
  return static_cast<std::uint8_t>(std::min(255, (((256 - a) * f + 128) >> 8) + c));
}

// floor(x / 256) for the signed differences of the cross-fade.
inline int FloorDiv256(int x) { return x >= 0 ? x / 256 : -((-x + 255) / 256); }

}  // namespace

void BlendNoFade_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n) {
  for (std::size_t q = 0; q < n; ++q) frame[q] = Over(frame[q], color[q], alpha[q]);
}

void BlendFadeOut_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  for (std::size_t q = 0; q < n; ++q) {
    const int a = (alpha[q] * k) >> 8;
    const int c = ((k + 1) * color[q] + 128) >> 8;
    frame[q] = Over(frame[q], c, a);
  }
}

void BlendCrossFade_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha,
                      const std::uint8_t* color0, const std::uint8_t* alpha0, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  for (std::size_t q = 0; q < n; ++q) {
    const int c = color[q] + FloorDiv256((color0[q] - color[q]) * k);
    const int a = alpha[q] + FloorDiv256((alpha0[q] - alpha[q]) * k);
    frame[q] = Over(frame[q], c, a);
  }
}

}  // namespace vordic::kernels
