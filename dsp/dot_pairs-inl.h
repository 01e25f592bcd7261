// Multiply-add over 16-bit pairs for the SIMD kernels, included once per
// instruction set from their foreach_target sources. Each 32-bit lane is read
// as two 16-bit halves (low, high) and weighted by (klo, khi): one
// multiply-add instruction instead of two 32-bit multiplies.

#if defined(VORDIC_PLATFORM_SIMD_DOT_PAIRS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VORDIC_PLATFORM_SIMD_DOT_PAIRS_INL_H_
#undef VORDIC_PLATFORM_SIMD_DOT_PAIRS_INL_H_
#else
#define VORDIC_PLATFORM_SIMD_DOT_PAIRS_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vordic::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Pairs need two 16-bit halves in a lane, which the one-lane target lacks.
#if HWY_TARGET != HWY_SCALAR
template <class DI>
HWY_INLINE hn::Vec<DI> DotPairs(DI d, hn::Vec<DI> pairs, hn::Vec<DI> k) {
  const hn::Repartition<std::int16_t, DI> d16;
  hn::Vec<DI> odd = hn::Zero(d);
  const hn::Vec<DI> even =
      hn::ReorderWidenMulAccumulate(d, hn::BitCast(d16, pairs), hn::BitCast(d16, k), hn::Zero(d), odd);
  return hn::RearrangeToOddPlusEven(even, odd);
}

// The weights (lo, hi) as one 32-bit lane.
template <class DI>
HWY_INLINE hn::Vec<DI> Pair(DI d, int lo, int hi) {
  return hn::Set(d, static_cast<std::int32_t>(static_cast<std::uint32_t>(hi & 0xFFFF) << 16 |
                                              static_cast<std::uint32_t>(lo & 0xFFFF)));
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace vordic::simd
HWY_AFTER_NAMESPACE();

#endif
