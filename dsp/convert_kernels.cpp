// SIMD forms of the canvas conversion kernels, compiled once per instruction
// set and chosen at run time. 32-bit lanes keep every intermediate exact.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/convert_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "dsp/bt601.h"
#include "dsp/dot_pairs-inl.h"

#include "dsp/convert_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace vordic::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The kernel pairs neighbouring lanes, which one lane cannot do.
void RowPair(const std::uint32_t* row0, const std::uint32_t* row1, const RowPairOut& out, std::size_t width) {
  ConvertRowPair_C(row0, row1, out, width);
}
#else
using simd::HWY_NAMESPACE::DotPairs;
using simd::HWY_NAMESPACE::Pair;
using DI = hn::ScalableTag<std::int32_t>;
using DU = hn::RebindToUnsigned<DI>;
using D8 = hn::Rebind<std::uint8_t, DI>;
using VI = hn::Vec<DI>;

// A pixel as the 16-bit pairs (blue, red) and (green, alpha).
struct Pixels {
  VI br, ga;
};

HWY_INLINE Pixels Split(DI d, VI p) {
  const VI m = hn::Set(d, 0x00FF00FF);
  return {hn::And(p, m), hn::And(hn::ShiftRight<8>(p), m)};
}

HWY_INLINE VI AlphaOf(DI d, const Pixels& p) { return hn::ShiftRight<16>(p.ga); }

// (k_r R + k_g G + k_b B) >> 15, floored.
HWY_INLINE VI Weighted(DI d, const Pixels& p, int kr, int kg, int kb) {
  return hn::ShiftRight<15>(hn::Add(DotPairs(d, p.br, Pair(d, kb, kr)), DotPairs(d, p.ga, Pair(d, kg, 0))));
}

// (c a + a + 128) >> 8 as (c + 1, 128) . (a, 1).
HWY_INLINE VI Premultiply(DI d, VI c, VI a) {
  const VI lhs = hn::Or(hn::Add(c, hn::Set(d, 1)), hn::Set(d, 128 << 16));
  const VI rhs = hn::Or(a, hn::Set(d, 1 << 16));
  return hn::ShiftRight<8>(DotPairs(d, lhs, rhs));
}

// 128 + floor(centred x 115 / 128); centred lies in -128..127.
HWY_INLINE VI Squeeze(DI d, VI centred) {
  return hn::Add(hn::Set(d, 128), hn::ShiftRight<7>(DotPairs(d, centred, hn::Set(d, 115))));
}

HWY_INLINE VI PremultipliedLuma(DI d, const Pixels& p, VI alpha) {
  const VI k128 = hn::Set(d, 128);
  const VI centred = hn::Sub(Weighted(d, p, bt601::kYr, bt601::kYg, bt601::kYb), k128);
  // Luma rounds towards 128 on both sides, so squeeze the magnitude.
  const VI t = hn::ShiftRight<7>(DotPairs(d, hn::Abs(centred), hn::Set(d, 115)));
  const VI luma = hn::IfThenElse(hn::Lt(centred, hn::Zero(d)), hn::Sub(k128, t), hn::Add(k128, t));
  return Premultiply(d, luma, alpha);
}

HWY_INLINE void StoreLuma(DI d, const Pixels& p, std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT a) {
  const D8 d8;
  const VI alpha = AlphaOf(d, p);
  hn::StoreU(hn::DemoteTo(d8, PremultipliedLuma(d, p, alpha)), d8, y);
  hn::StoreU(hn::DemoteTo(d8, alpha), d8, a);
}

// Each canvas pixel is loaded once and feeds both its luma and its block's chroma.
void RowPair(const std::uint32_t* HWY_RESTRICT row0, const std::uint32_t* HWY_RESTRICT row1, const RowPairOut& out,
             std::size_t width) {
  const DI d;
  const DU du;
  const D8 d8;
  const std::size_t L = hn::Lanes(d);
  const std::size_t blocks = width / 2;
  std::size_t b = 0;
  auto blockSum = [&](VI lo, VI hi) { return hn::Add(hn::ConcatEven(d, hi, lo), hn::ConcatOdd(d, hi, lo)); };
  for (; b + L <= blocks; b += L) {
    const std::size_t x = 2 * b;
    const Pixels c0 = Split(d, hn::BitCast(d, hn::LoadU(du, row0 + x)));
    const Pixels c1 = Split(d, hn::BitCast(d, hn::LoadU(du, row0 + x + L)));
    const Pixels c2 = Split(d, hn::BitCast(d, hn::LoadU(du, row1 + x)));
    const Pixels c3 = Split(d, hn::BitCast(d, hn::LoadU(du, row1 + x + L)));
    StoreLuma(d, c0, out.y0 + x, out.ya0 + x);
    StoreLuma(d, c1, out.y0 + x + L, out.ya0 + x + L);
    StoreLuma(d, c2, out.y1 + x, out.ya1 + x);
    StoreLuma(d, c3, out.y1 + x + L, out.ya1 + x + L);

    // 2L pixels of each row make L blocks: add the rows, then adjacent lanes.
    const VI uLo = hn::Add(Weighted(d, c0, bt601::kUr, bt601::kUg, bt601::kUb),
                           Weighted(d, c2, bt601::kUr, bt601::kUg, bt601::kUb));
    const VI uHi = hn::Add(Weighted(d, c1, bt601::kUr, bt601::kUg, bt601::kUb),
                           Weighted(d, c3, bt601::kUr, bt601::kUg, bt601::kUb));
    const VI vLo = hn::Add(Weighted(d, c0, bt601::kVr, bt601::kVg, bt601::kVb),
                           Weighted(d, c2, bt601::kVr, bt601::kVg, bt601::kVb));
    const VI vHi = hn::Add(Weighted(d, c1, bt601::kVr, bt601::kVg, bt601::kVb),
                           Weighted(d, c3, bt601::kVr, bt601::kVg, bt601::kVb));
    const VI alpha =
        hn::ShiftRight<2>(blockSum(hn::Add(AlphaOf(d, c0), AlphaOf(d, c2)), hn::Add(AlphaOf(d, c1), AlphaOf(d, c3))));
    // The four +128 terms add 512, which the floored /4 turns back into 128.
    const VI uu = Squeeze(d, hn::ShiftRight<2>(blockSum(uLo, uHi)));
    const VI vv = Squeeze(d, hn::ShiftRight<2>(blockSum(vLo, vHi)));
    hn::StoreU(hn::DemoteTo(d8, Premultiply(d, uu, alpha)), d8, out.u + b);
    hn::StoreU(hn::DemoteTo(d8, Premultiply(d, vv, alpha)), d8, out.v + b);
    const auto a8 = hn::DemoteTo(d8, alpha);
    hn::StoreU(a8, d8, out.ca1 + b);
    hn::StoreU(a8, d8, out.ca2 + b);
  }
  if (2 * b < width) {
    const std::size_t x = 2 * b;
    ConvertRowPair_C(row0 + x, row1 + x,
                     {out.y0 + x, out.y1 + x, out.ya0 + x, out.ya1 + x, out.u + b, out.v + b, out.ca1 + b, out.ca2 + b},
                     width - x);
  }
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace vordic::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vordic::kernels {

HWY_EXPORT(RowPair);

void ConvertRowPair(const std::uint32_t* row0, const std::uint32_t* row1, const RowPairOut& out, std::size_t width) {
  HWY_DYNAMIC_DISPATCH(RowPair)(row0, row1, out, width);
}

}  // namespace vordic::kernels
#endif
