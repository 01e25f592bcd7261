#pragma once
// Per-frame blend kernels: n frame bytes f changed in place with the prepared
// overlay's colour c and alpha a at the same offsets. Each has a plain
// reference (_C) and a SIMD version chosen at run time; both give the same bytes.
// k outside 0..255 is clamped: the 16-bit lanes hold no more.

#include <cstddef>
#include <cstdint>

namespace vordic::kernels {

// f := min(255, (((256 - a) f + 128) >> 8) + c)
void BlendNoFade_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n);
void BlendNoFade(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n);

// The title weakened by k/256: a' = (a k) >> 8, c' = ((k + 1) c + 128) >> 8.
void BlendFadeOut_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n, int k);
void BlendFadeOut(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n, int k);

// From the old overlay (color0, alpha0) at k = 255 to the new one at k = 0:
// c' = c + floor((c0 - c) k / 256), a' likewise.
void BlendCrossFade_C(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha,
                      const std::uint8_t* color0, const std::uint8_t* alpha0, std::size_t n, int k);
void BlendCrossFade(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha,
                    const std::uint8_t* color0, const std::uint8_t* alpha0, std::size_t n, int k);

// The overlay's two chroma planes (colour and alpha of U, of V) at one offset.
struct ChromaOverlay {
  const std::uint8_t* colorU;
  const std::uint8_t* alphaU;
  const std::uint8_t* colorV;
  const std::uint8_t* alphaV;
};

// The same three blends over n interleaved U,V byte pairs (an NV12 chroma
// plane, 2n bytes) from the overlay's separate U and V planes: each byte
// comes out exactly as the planar kernel above makes it in its own plane.
void BlendNoFadeUV_C(std::uint8_t* uv, const ChromaOverlay& overlay, std::size_t n);
void BlendNoFadeUV(std::uint8_t* uv, const ChromaOverlay& overlay, std::size_t n);
void BlendFadeOutUV_C(std::uint8_t* uv, const ChromaOverlay& overlay, std::size_t n, int k);
void BlendFadeOutUV(std::uint8_t* uv, const ChromaOverlay& overlay, std::size_t n, int k);
void BlendCrossFadeUV_C(std::uint8_t* uv, const ChromaOverlay& overlay, const ChromaOverlay& old, std::size_t n, int k);
void BlendCrossFadeUV(std::uint8_t* uv, const ChromaOverlay& overlay, const ChromaOverlay& old, std::size_t n, int k);

}  // namespace vordic::kernels
