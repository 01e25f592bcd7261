#pragma once
// Every instruction set, with a check that the overlay's kernels follow the switch.

#include "dsp/convert_kernels.h"
#include "tests/support/simd_targets.h"

namespace vordic::test {

template <typename Body>
void ForEachDispatchedTarget(Body body) {
  ForEachSimdTarget([&](std::int64_t target) {
    ASSERT_STREQ(kernels::SimdTargetName(), hwy::TargetName(target));
    body();
  });
}

}  // namespace vordic::test
