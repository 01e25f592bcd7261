// SIMD forms of the per-frame blends, compiled once per instruction set and
// chosen at run time. Everything fits 16-bit lanes: the cross-fade is written
// as the non-negative mix (c (256 - k) + c0 k) >> 8, which equals
// c + floor((c0 - c) k / 256) for integers. The interleaved (NV12) forms read
// one vector of U,V pairs as 16-bit lanes, U in the low byte.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/blend_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "dsp/blend_kernels.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the U,V pair lanes take U from the low byte");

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

// ((256 - a) f + 128) >> 8: the frame under the title.
HWY_INLINE V16 Under(V16 f, V16 a) {
  const D16 d16;
  return hn::ShiftRight<8>(hn::Add(hn::Mul(hn::Sub(hn::Set(d16, 256), a), f), hn::Set(d16, 128)));
}

// min(255, under + c); the demotion saturates.
HWY_INLINE void StoreOver(V16 f, V16 c, V16 a, std::uint8_t* HWY_RESTRICT out) {
  const D8 d8;
  // At most 510, so the signed demotion saturates it to a byte.
  const hn::RebindToSigned<D16> di16;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, hn::Add(Under(f, a), c))), d8, out);
}

// The fade-out's weakened title: c' = ((k + 1) c + 128) >> 8, a' = (a k) >> 8.
HWY_INLINE V16 WeakColor(V16 c, V16 k1) { return hn::ShiftRight<8>(hn::Add(hn::Mul(c, k1), hn::Set(D16(), 128))); }
HWY_INLINE V16 WeakAlpha(V16 a, V16 k) { return hn::ShiftRight<8>(hn::Mul(a, k)); }

// The cross-fade's mix of the new overlay and the old: (now (256 - k) + old k) >> 8.
HWY_INLINE V16 Mix(V16 now, V16 old, V16 k, V16 nk) {
  return hn::ShiftRight<8>(hn::Add(hn::Mul(now, nk), hn::Mul(old, k)));
}

HWY_INLINE V16 Level(int k) { return hn::Set(D16(), static_cast<std::uint16_t>(k)); }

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
  const std::size_t L = hn::Lanes(D16());
  const V16 vk = Level(k), vk1 = Level(k + 1);
  std::size_t q = 0;
  for (; q + L <= n; q += L) {
    StoreOver(Load(frame + q), WeakColor(Load(color + q), vk1), WeakAlpha(Load(alpha + q), vk), frame + q);
  }
  if (q < n) BlendFadeOut_C(frame + q, color + q, alpha + q, n - q, k);
}

void CrossFade(std::uint8_t* HWY_RESTRICT frame, const std::uint8_t* HWY_RESTRICT color,
               const std::uint8_t* HWY_RESTRICT alpha, const std::uint8_t* HWY_RESTRICT color0,
               const std::uint8_t* HWY_RESTRICT alpha0, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  const std::size_t L = hn::Lanes(D16());
  const V16 vk = Level(k), vnk = Level(256 - k);
  std::size_t q = 0;
  for (; q + L <= n; q += L) {
    const V16 c = Mix(Load(color + q), Load(color0 + q), vk, vnk);
    const V16 a = Mix(Load(alpha + q), Load(alpha0 + q), vk, vnk);
    StoreOver(Load(frame + q), c, a, frame + q);
  }
  if (q < n) BlendCrossFade_C(frame + q, color + q, alpha + q, color0 + q, alpha0 + q, n - q, k);
}

#if HWY_TARGET == HWY_SCALAR
// A pair of bytes is two lanes, which one lane cannot hold.
void NoFadeUV(std::uint8_t* HWY_RESTRICT uv, const ChromaOverlay& o, std::size_t n) { BlendNoFadeUV_C(uv, o, n); }

void FadeOutUV(std::uint8_t* HWY_RESTRICT uv, const ChromaOverlay& o, std::size_t n, int k) {
  BlendFadeOutUV_C(uv, o, n, k);
}

void CrossFadeUV(std::uint8_t* HWY_RESTRICT uv, const ChromaOverlay& o, const ChromaOverlay& old, std::size_t n,
                 int k) {
  BlendCrossFadeUV_C(uv, o, old, n, k);
}
#else
// min(255, under + c), kept in 16-bit lanes.
HWY_INLINE V16 Over(V16 f, V16 c, V16 a) { return hn::Min(hn::Add(Under(f, a), c), hn::Set(D16(), 255)); }

// 2L interleaved bytes as L pairs: U in the low byte of each lane, V in the high.
using D8Pairs = hn::Repartition<std::uint8_t, D16>;

HWY_INLINE void LoadPairs(const std::uint8_t* HWY_RESTRICT p, V16& u, V16& v) {
  const D16 d16;
  const V16 both = hn::BitCast(d16, hn::LoadU(D8Pairs(), p));
  u = hn::And(both, hn::Set(d16, 0xFF));
  v = hn::ShiftRight<8>(both);
}

// u and v at most 255.
HWY_INLINE void StorePairs(V16 u, V16 v, std::uint8_t* HWY_RESTRICT p) {
  const D8Pairs d8;
  hn::StoreU(hn::BitCast(d8, hn::Or(u, hn::ShiftLeft<8>(v))), d8, p);
}

void NoFadeUV(std::uint8_t* HWY_RESTRICT uv, const ChromaOverlay& o, std::size_t n) {
  const std::size_t L = hn::Lanes(D16());
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    V16 fu, fv;
    LoadPairs(uv + 2 * i, fu, fv);
    StorePairs(Over(fu, Load(o.colorU + i), Load(o.alphaU + i)), Over(fv, Load(o.colorV + i), Load(o.alphaV + i)),
               uv + 2 * i);
  }
  if (i < n) BlendNoFadeUV_C(uv + 2 * i, {o.colorU + i, o.alphaU + i, o.colorV + i, o.alphaV + i}, n - i);
}

void FadeOutUV(std::uint8_t* HWY_RESTRICT uv, const ChromaOverlay& o, std::size_t n, int k) {
  k = std::clamp(k, 0, 255);
  const std::size_t L = hn::Lanes(D16());
  const V16 vk = Level(k), vk1 = Level(k + 1);
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    V16 fu, fv;
    LoadPairs(uv + 2 * i, fu, fv);
    StorePairs(Over(fu, WeakColor(Load(o.colorU + i), vk1), WeakAlpha(Load(o.alphaU + i), vk)),
               Over(fv, WeakColor(Load(o.colorV + i), vk1), WeakAlpha(Load(o.alphaV + i), vk)), uv + 2 * i);
  }
  if (i < n) BlendFadeOutUV_C(uv + 2 * i, {o.colorU + i, o.alphaU + i, o.colorV + i, o.alphaV + i}, n - i, k);
}

void CrossFadeUV(std::uint8_t* HWY_RESTRICT uv, const ChromaOverlay& o, const ChromaOverlay& old, std::size_t n,
                 int k) {
  k = std::clamp(k, 0, 255);
  const std::size_t L = hn::Lanes(D16());
  const V16 vk = Level(k), vnk = Level(256 - k);
  auto mix = [&](const std::uint8_t* now, const std::uint8_t* was) { return Mix(Load(now), Load(was), vk, vnk); };
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    V16 fu, fv;
    LoadPairs(uv + 2 * i, fu, fv);
    const V16 cu = mix(o.colorU + i, old.colorU + i), au = mix(o.alphaU + i, old.alphaU + i);
    const V16 cv = mix(o.colorV + i, old.colorV + i), av = mix(o.alphaV + i, old.alphaV + i);
    StorePairs(Over(fu, cu, au), Over(fv, cv, av), uv + 2 * i);
  }
  if (i < n) {
    BlendCrossFadeUV_C(uv + 2 * i, {o.colorU + i, o.alphaU + i, o.colorV + i, o.alphaV + i},
                       {old.colorU + i, old.alphaU + i, old.colorV + i, old.alphaV + i}, n - i, k);
  }
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace vordic::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vordic::kernels {

HWY_EXPORT(NoFade);
HWY_EXPORT(FadeOut);
HWY_EXPORT(CrossFade);
HWY_EXPORT(NoFadeUV);
HWY_EXPORT(FadeOutUV);
HWY_EXPORT(CrossFadeUV);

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

void BlendNoFadeUV(std::uint8_t* uv, const ChromaOverlay& overlay, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(NoFadeUV)(uv, overlay, n);
}

void BlendFadeOutUV(std::uint8_t* uv, const ChromaOverlay& overlay, std::size_t n, int k) {
  HWY_DYNAMIC_DISPATCH(FadeOutUV)(uv, overlay, n, k);
}

void BlendCrossFadeUV(std::uint8_t* uv, const ChromaOverlay& overlay, const ChromaOverlay& old, std::size_t n, int k) {
  HWY_DYNAMIC_DISPATCH(CrossFadeUV)(uv, overlay, old, n, k);
}

}  // namespace vordic::kernels
#endif
