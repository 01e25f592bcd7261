// SIMD forms of the canvas conversion kernels, compiled once per instruction
// set and chosen at run time. 32-bit lanes keep every intermediate exact.

#undef HWY_TARGET_INCLUDE
// foreach_target includes this file again once for each enabled instruction set, and each pass
// compiles HWY_NAMESPACE for that target.
#define HWY_TARGET_INCLUDE "overlay/convert_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "overlay/convert_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace vordic::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DI = hn::ScalableTag<std::int32_t>;
using DU = hn::RebindToUnsigned<DI>;
using D8 = hn::Rebind<std::uint8_t, DI>;
using VI = hn::Vec<DI>;

struct Channels {
  VI r, g, b, a;
};

// A pixel holds B in its low byte, then G, R, and A at the top. Alpha is shifted as unsigned, so a
// set top bit gives 255 rather than a negative value.
HWY_INLINE Channels Split(DI d, VI p) {
  const DU du;
  const VI m = hn::Set(d, 0xFF);
  return {hn::And(hn::ShiftRight<16>(p), m), hn::And(hn::ShiftRight<8>(p), m), hn::And(p, m),
          hn::BitCast(d, hn::ShiftRight<24>(hn::BitCast(du, p)))};
}

HWY_INLINE VI Premultiply(DI d, VI c, VI a) {
  // (c * a + a + 128) >> 8 stands in for c * a / 255. c = a = 255 gives 65408 >> 8 = 255, and a =
  // 0 gives 0.
  return hn::ShiftRight<8>(hn::Add(hn::Mul(c, a), hn::Add(a, hn::Set(d, 128))));
}

// Squeezes 0..255 towards 128 by 115/128; signed shifts floor.
HWY_INLINE VI Squeeze(DI d, VI centred) {
  // For example, centred -128 gives 128 + (-14720 >> 7) = 13, and 127 gives 128 + 114 = 242.
  return hn::Add(hn::Set(d, 128), hn::ShiftRight<7>(hn::Mul(centred, hn::Set(d, 115))));
}

// Per-pixel chroma before the +128, floored: (k1 R + k2 G + k3 B) >> 15.
HWY_INLINE VI Weighted(DI d, const Channels& c, int kr, int kg, int kb) {
  const VI s = hn::Add(hn::Add(hn::Mul(c.r, hn::Set(d, kr)), hn::Mul(c.g, hn::Set(d, kg))),
                      hn::Mul(c.b, hn::Set(d, kb)));
  // With 8-bit channels these sums stay well inside 32 bits; the largest luma sum is 255 * 32769.
  // The arithmetic shift floors negative values.
  return hn::ShiftRight<15>(s);
}

void LumaRow(const std::uint32_t* HWY_RESTRICT px, std::uint8_t* HWY_RESTRICT y,
             std::uint8_t* HWY_RESTRICT a, std::size_t n) {
  const DI d;
  const DU du;
  const D8 d8;
  const std::size_t L = hn::Lanes(d);
  const VI k128 = hn::Set(d, 128);
  std::size_t i = 0;
  for (; i + L <= n; i += L) {
    const Channels c = Split(d, hn::BitCast(d, hn::LoadU(du, px + i)));
    const VI centred = hn::Sub(Weighted(d, c, 9798, 19235, 3736), k128);
    // Luma rounds towards 128 on both sides, so squeeze the magnitude.
    const VI t = hn::ShiftRight<7>(hn::Mul(hn::Abs(centred), hn::Set(d, 115)));
    // Example: centred -100 gives t = 11500 >> 7 = 89 and luma 39. Flooring the signed product
    // instead would give 38.
    const VI luma = hn::IfThenElse(hn::Lt(centred, hn::Zero(d)), hn::Sub(k128, t), hn::Add(k128, t));
    // Luma is premultiplied by its own pixel's alpha, and that alpha is stored unchanged.
    hn::StoreU(hn::DemoteTo(d8, Premultiply(d, luma, c.a)), d8, y + i);
    hn::StoreU(hn::DemoteTo(d8, c.a), d8, a + i);
  }
  // The fewer than L leftover pixels go to ConvertLumaRow_C.
  if (i < n) ConvertLumaRow_C(px + i, y + i, a + i, n - i);
}

void ChromaRow(const std::uint32_t* HWY_RESTRICT row0, const std::uint32_t* HWY_RESTRICT row1,
               std::uint8_t* HWY_RESTRICT u, std::uint8_t* HWY_RESTRICT v,
               std::uint8_t* HWY_RESTRICT a, std::size_t blocks) {
#if HWY_TARGET == HWY_SCALAR
  // One lane has no neighbour to pair with.
  ConvertChromaRow_C(row0, row1, u, v, a, blocks);
#else
  const DI d;
  const DU du;
  const D8 d8;
  const std::size_t L = hn::Lanes(d);
  std::size_t b = 0;
  for (; b + L <= blocks; b += L) {
    // 2L pixels from each row give L blocks; sum the rows, then adjacent lanes.
    const Channels c0 = Split(d, hn::BitCast(d, hn::LoadU(du, row0 + 2 * b)));
    const Channels c1 = Split(d, hn::BitCast(d, hn::LoadU(du, row0 + 2 * b + L)));
    const Channels c2 = Split(d, hn::BitCast(d, hn::LoadU(du, row1 + 2 * b)));
    const Channels c3 = Split(d, hn::BitCast(d, hn::LoadU(du, row1 + 2 * b + L)));
    auto blockSum = [&](VI lo, VI hi) {
      // ConcatEven and ConcatOdd gather lanes 0, 2, 4… and 1, 3, 5… of lo followed by hi. Their
      // sum adds horizontal neighbours, so lane j holds block j.
      return hn::Add(hn::ConcatEven(d, hi, lo), hn::ConcatOdd(d, hi, lo));
    };
    // Each block sums four per-pixel floored terms. The U weights total zero, so a grey pixel adds
    // 0.
    const VI uLo = hn::Add(Weighted(d, c0, -5538, -10879, 16417), Weighted(d, c2, -5538, -10879, 16417));
    const VI uHi = hn::Add(Weighted(d, c1, -5538, -10879, 16417), Weighted(d, c3, -5538, -10879, 16417));
    const VI vLo = hn::Add(Weighted(d, c0, 16384, -13729, -2654), Weighted(d, c2, 16384, -13729, -2654));
    const VI vHi = hn::Add(Weighted(d, c1, 16384, -13729, -2654), Weighted(d, c3, 16384, -13729, -2654));
    // A block's alpha is the floored mean of its four pixels' alpha.
    const VI alpha = hn::ShiftRight<2>(blockSum(hn::Add(c0.a, c2.a), hn::Add(c1.a, c3.a)));
    // The four +128 terms add 512, which the floored /4 turns back into 128.
    const VI uu = Squeeze(d, hn::ShiftRight<2>(blockSum(uLo, uHi)));
    const VI vv = Squeeze(d, hn::ShiftRight<2>(blockSum(vLo, vHi)));
    // U and V are premultiplied by the block's mean alpha, the same value stored in a.
    hn::StoreU(hn::DemoteTo(d8, Premultiply(d, uu, alpha)), d8, u + b);
    hn::StoreU(hn::DemoteTo(d8, Premultiply(d, vv, alpha)), d8, v + b);
    hn::StoreU(hn::DemoteTo(d8, alpha), d8, a + b);
  }
  // The leftover blocks, fewer than L, go to the scalar kernel.
  if (b < blocks) {
    ConvertChromaRow_C(row0 + 2 * b, row1 + 2 * b, u + b, v + b, a + b, blocks - b);
  }
#endif
}

// Reports the target the dispatcher chose; SimdTargetName turns it into a name.
std::int64_t Target() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace vordic::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vordic::kernels {

// HWY_EXPORT builds a table of each function's per-target forms, and HWY_DYNAMIC_DISPATCH picks
// the best one the CPU supports.
HWY_EXPORT(LumaRow);
HWY_EXPORT(ChromaRow);
HWY_EXPORT(Target);

void ConvertLumaRow(const std::uint32_t* px, std::uint8_t* y, std::uint8_t* a, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(LumaRow)(px, y, a, n);
}

void ConvertChromaRow(const std::uint32_t* row0, const std::uint32_t* row1, std::uint8_t* u,
                      std::uint8_t* v, std::uint8_t* a, std::size_t blocks) {
  HWY_DYNAMIC_DISPATCH(ChromaRow)(row0, row1, u, v, a, blocks);
}

const char* SimdTargetName() { return hwy::TargetName(HWY_DYNAMIC_DISPATCH(Target)()); }

}  // namespace vordic::kernels
#endif
