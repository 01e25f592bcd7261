// Built per target like the kernels, so HWY_DYNAMIC_DISPATCH lands on the same
// target as theirs.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/simd_target.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "dsp/simd_target.h"

HWY_BEFORE_NAMESPACE();
namespace vordic::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::int64_t Target() { return HWY_TARGET; }

std::size_t VectorBytes() { return hn::Lanes(hn::ScalableTag<std::uint8_t>()); }

}  // namespace HWY_NAMESPACE
}  // namespace vordic::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vordic::kernels {

HWY_EXPORT(Target);
HWY_EXPORT(VectorBytes);

const char* SimdTargetName() { return hwy::TargetName(HWY_DYNAMIC_DISPATCH(Target)()); }

std::size_t SimdVectorBytes() { return HWY_DYNAMIC_DISPATCH(VectorBytes)(); }

}  // namespace vordic::kernels
#endif
