// SIMD forms of the per-frame blends, compiled once per instruction set and
// chosen at run time. Everything fits 16-bit lanes: the cross-fade is written
// as the non-negative mix (c (256 - k) + c0 k) >> 8, which equals
// c + floor((c0 - c) k / 256) for integers.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/blend_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "dsp/blend_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace vordic::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<std::uint16_t>;
using D8 = hn::Rebind<std::uint8_t, D16>;
using V16 = hn::Vec<D16>;

HWY_INLINE V16 Load(const std::uint8_t* HWY_RESTRICT p) {
  const D16 d16;
  const D8 d8;
  return hn::PromoteTo(d16, hn::LoadU(d8, p));
}

// min(255, (((256 - a) f + 128) >> 8) + c); the demotion saturates.
HWY_INLINE void StoreOver(V16 f, V16 c, V16 a, std::uint8_t* HWY_RESTRICT out) {
  const D16 d16;
  const D8 d8;
  const V16 under = hn::ShiftRight<8>(hn::Add(hn::Mul(hn::Sub(hn::Set(d16, 256), a), f), hn::Set(d16, 128)));
  // At most 510, so the signed demotion saturates it to a byte.
  const hn::RebindToSigned<D16> di16;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, hn::Add(under, c))), d8, out);
}

void NoFade(std::uint8_t* HWY_RESTRICT frame, const std::uint8_t* HWY_RESTRICT color,
            const std::uint8_t* HWY_RESTRICT alpha, std::size_t n) {
  const std::size_t L = hn::Lanes(D16());
  std::size_t q = 0;
  for (; q + L <= n; q += L) StoreOver(Load(frame + q), Load(color + q), Load(alpha + q), frame + q);
  if (q < n) BlendNoFade_C(frame + q, color + q, alpha + q, n - q);
}

void FadeOut(std::uint8_t* HWY_RESTRICT frame, const std::uint8_t* HWY_RESTRICT color,
             const std::uint8_t* HWY_RESTRICT alpha, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  const D16 d16;
  const std::size_t L = hn::Lanes(d16);
  const V16 vk = hn::Set(d16, static_cast<std::uint16_t>(k));
  const V16 vk1 = hn::Set(d16, static_cast<std::uint16_t>(k + 1));
  const V16 k128 = hn::Set(d16, 128);
  std::size_t q = 0;
  for (; q + L <= n; q += L) {
    const V16 a = hn::ShiftRight<8>(hn::Mul(Load(alpha + q), vk));
    const V16 c = hn::ShiftRight<8>(hn::Add(hn::Mul(Load(color + q), vk1), k128));
    StoreOver(Load(frame + q), c, a, frame + q);
  }
  if (q < n) BlendFadeOut_C(frame + q, color + q, alpha + q, n - q, k);
}

void CrossFade(std::uint8_t* HWY_RESTRICT frame, const std::uint8_t* HWY_RESTRICT color,
               const std::uint8_t* HWY_RESTRICT alpha, const std::uint8_t* HWY_RESTRICT color0,
               const std::uint8_t* HWY_RESTRICT alpha0, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  const D16 d16;
  const std::size_t L = hn::Lanes(d16);
  const V16 vk = hn::Set(d16, static_cast<std::uint16_t>(k));
  const V16 vnk = hn::Set(d16, static_cast<std::uint16_t>(256 - k));
  auto mix = [&](V16 now, V16 old) { return hn::ShiftRight<8>(hn::Add(hn::Mul(now, vnk), hn::Mul(old, vk))); };
  std::size_t q = 0;
  for (; q + L <= n; q += L) {
    const V16 c = mix(Load(color + q), Load(color0 + q));
    const V16 a = mix(Load(alpha + q), Load(alpha0 + q));
    StoreOver(Load(frame + q), c, a, frame + q);
  }
  if (q < n) BlendCrossFade_C(frame + q, color + q, alpha + q, color0 + q, alpha0 + q, n - q, k);
}

}  // namespace HWY_NAMESPACE
}  // namespace vordic::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vordic::kernels {

HWY_EXPORT(NoFade);
HWY_EXPORT(FadeOut);
HWY_EXPORT(CrossFade);

void BlendNoFade(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(NoFade)(frame, color, alpha, n);
}

void BlendFadeOut(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha, std::size_t n, int k) {
  HWY_DYNAMIC_DISPATCH(FadeOut)(frame, color, alpha, n, k);
}

void BlendCrossFade(std::uint8_t* frame, const std::uint8_t* color, const std::uint8_t* alpha,
                    const std::uint8_t* color0, const std::uint8_t* alpha0, std::size_t n, int k) {
  HWY_DYNAMIC_DISPATCH(CrossFade)(frame, color, alpha, color0, alpha0, n, k);
}

}  // namespace vordic::kernels
#endif
