#include "dsp/blend_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/dsp/kernel_harness.h"

namespace vordic::kernels {
namespace {

using test::Bytes;
using test::Fill;
using test::GuardedOutputs;

struct Inputs {
  Bytes frame, color, alpha, color0, alpha0;
};

// Colours and frame filled one way, both alphas another.
Inputs Make(std::size_t n, Fill colours, Fill alphas, std::uint32_t seed) {
  return {test::MakeBytes(colours, n, seed), test::MakeBytes(colours, n, seed + 1),
          test::MakeBytes(alphas, n, seed + 2), test::MakeBytes(colours, n, seed + 3),
          test::MakeBytes(alphas, n, seed + 4)};
}

// Every combination of the turning values over the five inputs.
Inputs Extremes() {
  auto s = test::EveryTurningCombination(5);
  return {s[0], s[1], s[2], s[3], s[4]};
}

// All three blends, reference against dispatched, each on its own fenced copy
// of the frame.
void ExpectAllMatch(const Inputs& in, int k) {
  const std::size_t n = in.frame.size();
  const GuardedOutputs frame({in.frame});
  const auto* c = in.color.data();
  const auto* a = in.alpha.data();
  const auto* c0 = in.color0.data();
  const auto* a0 = in.alpha0.data();
  ASSERT_TRUE(
      test::TwinsAgree(BlendNoFade_C, BlendNoFade, frame, [&](auto blend, GuardedOutputs& f) { blend(f[0], c, a, n); }))
      << "no fade, n=" << n;
  ASSERT_TRUE(test::TwinsAgree(BlendFadeOut_C, BlendFadeOut, frame,
                               [&](auto blend, GuardedOutputs& f) { blend(f[0], c, a, n, k); }))
      << "fade-out, n=" << n << " k=" << k;
  ASSERT_TRUE(test::TwinsAgree(BlendCrossFade_C, BlendCrossFade, frame,
                               [&](auto blend, GuardedOutputs& f) { blend(f[0], c, a, c0, a0, n, k); }))
      << "cross-fade, n=" << n << " k=" << k;
}

TEST(BlendKernels, MatchReferenceOnRandomBytesForEveryK) {
  const Inputs in = Make(1000, Fill::kRandom, Fill::kRandom, 7);
  test::ForEachDispatchedTarget([&] {
    for (int k = 0; k <= 255; ++k) ExpectAllMatch(in, k);
  });
}

TEST(BlendKernels, MatchReferenceAtEveryLength) {
  struct Case {
    Fill colours, alphas;
  };
  const Case cases[] = {
      {Fill::kRandom, Fill::kRandom},
      {Fill::kTurning, Fill::kTurning},
      {Fill::kRandom, Fill::kZeroOr255},  // a title's opaque and clear pixels side by side
  };
  test::ForEachDispatchedTarget([&] {
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string("colours ") + test::FillName(t.colours) + ", alphas " + test::FillName(t.alphas));
      for (std::size_t n : test::Lengths()) {
        const Inputs in = Make(n, t.colours, t.alphas, 100 + static_cast<std::uint32_t>(n));
        for (int k : {0, 77, 255}) ExpectAllMatch(in, k);
      }
    }
  });
}

TEST(BlendKernels, MatchReferenceOnExtremes) {
  const Inputs in = Extremes();
  test::ForEachDispatchedTarget([&] {
    for (int k : {0, 1, 2, 127, 128, 129, 254, 255}) ExpectAllMatch(in, k);
  });
}

TEST(BlendKernels, LevelsOutsideTheByteAreClampedAlike) {
  const Inputs in = Make(200, Fill::kRandom, Fill::kRandom, 9);
  test::ForEachDispatchedTarget([&] {
    for (int k : {-1000, -1, 256, 257, 1 << 20}) ExpectAllMatch(in, k);
  });
  // Clamped, not wrapped: 256 blends like 255.
  Bytes a = in.frame, b = in.frame;
  BlendFadeOut_C(a.data(), in.color.data(), in.alpha.data(), a.size(), 256);
  BlendFadeOut_C(b.data(), in.color.data(), in.alpha.data(), b.size(), 255);
  EXPECT_EQ(a, b);
}

TEST(BlendKernels, KnownValues) {
  struct Case {
    std::uint8_t f, c, a, expected;
  };
  for (const Case t : {Case{100, 242, 255, 242}, Case{200, 242, 255, 243}, Case{100, 122, 128, 172}, Case{77, 0, 0, 77},
                       Case{255, 255, 0, 255}}) {
    std::uint8_t f = t.f;
    BlendNoFade_C(&f, &t.c, &t.a, 1);
    EXPECT_EQ(f, t.expected) << int(t.f) << " " << int(t.c) << " " << int(t.a);
  }
}

}  // namespace
}  // namespace vordic::kernels
