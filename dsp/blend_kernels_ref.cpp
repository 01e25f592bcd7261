/*
 * Plain one-byte-at-a-time forms of the frame blends. Over does the composite itself. FadedOut and
 * CrossFaded first weaken or mix the overlay's colour and alpha, then call Over. The planar and
 * interleaved loops share these helpers, and the SIMD kernels hand their leftover tail here, so
 * both must keep giving the same bytes.
 */
#include <algorithm>

#include "dsp/blend_kernels.h"

namespace vordic::kernels {
namespace {

// Example: f = 100, a = 128, c = 50 gives (128 * 100 + 128) >> 8 = 50, plus 50 makes 100; a = 0
// keeps f before c is added, and the min caps the sum at 255.
inline std::uint8_t Over(int f, int c, int a) {
  return static_cast<std::uint8_t>(std::min(255, (((256 - a) * f + 128) >> 8) + c));
}

// floor(x / 256) for the signed differences of the cross-fade.
inline int FloorDiv256(int x) { return x >= 0 ? x / 256 : -((-x + 255) / 256); }

// One byte of each blend; the planar and the interleaved kernels share them.
inline std::uint8_t FadedOut(int f, int c, int a, int k) { return Over(f, ((k + 1) * c + 128) >> 8, (a * k) >> 8); }

// Plain / truncates towards zero, so FloorDiv256 is needed to match the floor of the SIMD mix.
// Example: c = 200, c0 = 0, k = 128 gives (0 - 200) * 128 = -25600, floored over 256 to -100, so
// c' = 100.
inline std::uint8_t CrossFaded(int f, int c, int a, int c0, int a0, int k) {
  return Over(f, c + FloorDiv256((c0 - c) * k), a + FloorDiv256((a0 - a) * k));
}

}  // namespace

void BlendNoFade_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n) {
  for (std::size_t q = 0; q < n; ++q) frame[q] = Over(frame[q], color[q], alpha[q]);
}

// At k = 255 the colour stays c, since (256 c + 128) >> 8 = c, while alpha drops to (255 a) >> 8.
void BlendFadeOut_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  for (std::size_t q = 0; q < n; ++q) frame[q] = FadedOut(frame[q], color[q], alpha[q], k);
}

void BlendCrossFade_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha,
                      const std::uint8_t* color0, const std::uint8_t* alpha0, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  for (std::size_t q = 0; q < n; ++q) frame[q] = CrossFaded(frame[q], color[q], alpha[q], color0[q], alpha0[q], k);
}

// uv holds 2n bytes with U at even offsets and V at odd ones, while each overlay plane is read at
// i.
void BlendNoFadeUV_C(std::uint8_t* uv, const ChromaOverlay& o, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    uv[2 * i] = Over(uv[2 * i], o.colorU[i], o.alphaU[i]);
    uv[2 * i + 1] = Over(uv[2 * i + 1], o.colorV[i], o.alphaV[i]);
  }
}

void BlendFadeOutUV_C(std::uint8_t* uv, const ChromaOverlay& o, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  for (std::size_t i = 0; i < n; ++i) {
    uv[2 * i] = FadedOut(uv[2 * i], o.colorU[i], o.alphaU[i], k);
    uv[2 * i + 1] = FadedOut(uv[2 * i + 1], o.colorV[i], o.alphaV[i], k);
  }
}

void BlendCrossFadeUV_C(std::uint8_t* uv, const ChromaOverlay& o, const ChromaOverlay& old, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  for (std::size_t i = 0; i < n; ++i) {
    uv[2 * i] = CrossFaded(uv[2 * i], o.colorU[i], o.alphaU[i], old.colorU[i], old.alphaU[i], k);
    uv[2 * i + 1] = CrossFaded(uv[2 * i + 1], o.colorV[i], o.alphaV[i], old.colorV[i], old.alphaV[i], k);
  }
}

}  // namespace vordic::kernels
