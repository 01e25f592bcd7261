#pragma once
// Runs a test body once for every instruction set this machine and build offer,
// with the dispatched kernels switched to it.

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vordic::test {

template <typename Body>
void ForEachSimdTarget(Body body) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    body(target);
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace vordic::test
