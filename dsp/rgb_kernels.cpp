// SIMD forms of the RGB conversion, compiled once per instruction set and
// chosen at run time. A pixel read as 32-bit lanes splits into the 16-bit
// pairs (blue, red) and (green, 0); one multiply-add per pair gives the sum.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/rgb_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "dsp/bt601.h"
#include "dsp/dot_pairs-inl.h"

#include "dsp/rgb_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace vordic::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The pairs need two 16-bit halves per lane, which one lane cannot hold.
void RowPair(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
             std::uint8_t* v, std::size_t w) {
  RgbToYuvRowPair_C(row0, row1, y0, y1, u, v, w);
}
#else
using simd::HWY_NAMESPACE::DotPairs;
using simd::HWY_NAMESPACE::Pair;
using DI = hn::ScalableTag<std::int32_t>;
using DU = hn::RebindToUnsigned<DI>;
using D8 = hn::Rebind<std::uint8_t, DI>;
using VI = hn::Vec<DI>;

// (kb B + kg G + kr R) >> 15 for pixels held as 32-bit lanes; the fourth byte drops out.
HWY_INLINE VI Weighted(DI d, VI px, int kb, int kg, int kr) {
  const VI m = hn::Set(d, 0x00FF00FF);
  const VI br = hn::And(px, m);
  // Green and the ignored byte as one pair, the ignored byte weighted 0.
  const VI gx = hn::And(hn::ShiftRight<8>(px), m);
  return hn::ShiftRight<15>(hn::Add(DotPairs(d, br, Pair(d, kb, kr)), DotPairs(d, gx, Pair(d, kg, 0))));
}

// Each pixel of the first row is loaded once for its luma and its block's chroma.
void RowPair(const std::uint8_t* HWY_RESTRICT row0, const std::uint8_t* HWY_RESTRICT row1,
             std::uint8_t* HWY_RESTRICT y0, std::uint8_t* HWY_RESTRICT y1, std::uint8_t* HWY_RESTRICT u,
             std::uint8_t* HWY_RESTRICT v, std::size_t w) {
  const DI d;
  const DU du;
  const D8 d8;
  const std::size_t L = hn::Lanes(d);
  const auto* p0 = reinterpret_cast<const std::uint32_t*>(row0);
  const auto* p1 = reinterpret_cast<const std::uint32_t*>(row1);
  const VI k128 = hn::Set(d, 128);
  auto bytes = [&](VI x) { return hn::TruncateTo(d8, hn::BitCast(du, x)); };
  std::size_t x = 0;
  for (; x + 2 * L <= w; x += 2 * L) {
    const VI a = hn::BitCast(d, hn::LoadU(du, p0 + x));
    const VI b = hn::BitCast(d, hn::LoadU(du, p0 + x + L));
    const VI c = hn::BitCast(d, hn::LoadU(du, p1 + x));
    const VI e = hn::BitCast(d, hn::LoadU(du, p1 + x + L));
    hn::StoreU(bytes(Weighted(d, a, bt601::kYb, bt601::kYg, bt601::kYr)), d8, y0 + x);
    hn::StoreU(bytes(Weighted(d, b, bt601::kYb, bt601::kYg, bt601::kYr)), d8, y0 + x + L);
    hn::StoreU(bytes(Weighted(d, c, bt601::kYb, bt601::kYg, bt601::kYr)), d8, y1 + x);
    hn::StoreU(bytes(Weighted(d, e, bt601::kYb, bt601::kYg, bt601::kYr)), d8, y1 + x + L);
    const VI first = hn::ConcatEven(d, b, a);
    hn::StoreU(bytes(hn::Add(Weighted(d, first, bt601::kUb, bt601::kUg, bt601::kUr), k128)), d8, u + x / 2);
    hn::StoreU(bytes(hn::Add(Weighted(d, first, bt601::kVb, bt601::kVg, bt601::kVr), k128)), d8, v + x / 2);
  }
  if (x < w) RgbToYuvRowPair_C(row0 + 4 * x, row1 + 4 * x, y0 + x, y1 + x, u + x / 2, v + x / 2, w - x);
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace vordic::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vordic::kernels {

HWY_EXPORT(RowPair);

void RgbToYuvRowPair(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* y0, std::uint8_t* y1,
                     std::uint8_t* u, std::uint8_t* v, std::size_t w) {
  HWY_DYNAMIC_DISPATCH(RowPair)(row0, row1, y0, y1, u, v, w);
}

}  // namespace vordic::kernels
#endif
