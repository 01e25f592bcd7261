#include "dsp/blend_kernels.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <random>
#include <vector>

#include "dsp/convert_kernels.h"
#include "tests/dsp/dispatched_targets.h"

namespace vordic::kernels {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Inputs {
  Bytes frame, color, alpha, color0, alpha0;
};

Inputs Random(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto bytes = [&] {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
  };
  return {bytes(), bytes(), bytes(), bytes(), bytes()};
}

// Every combination of the values where byte arithmetic turns.
Inputs Extremes() {
  const std::uint8_t v[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  Inputs in;
  for (auto f : v)
    for (auto c : v)
      for (auto a : v)
        for (auto c0 : v)
          for (auto a0 : v) {
            in.frame.push_back(f);
            in.color.push_back(c);
            in.alpha.push_back(a);
            in.color0.push_back(c0);
            in.alpha0.push_back(a0);
          }
  return in;
}

// All three blends, reference against dispatched, one frame copy each, with a
// guard byte after the frame.
void ExpectAllMatch(const Inputs& in, int k) {
  const std::size_t n = in.frame.size();
  auto run = [&](auto blend) {
    Bytes f = in.frame;
    f.push_back(0xAB);
    blend(f.data());
    return f;
  };
  const auto* c = in.color.data();
  const auto* a = in.alpha.data();
  ASSERT_EQ(run([&](std::uint8_t* f) { BlendNoFade_C(f, c, a, n); }),
            run([&](std::uint8_t* f) { BlendNoFade(f, c, a, n); }))
      << "no fade, n=" << n;
  ASSERT_EQ(run([&](std::uint8_t* f) { BlendFadeOut_C(f, c, a, n, k); }),
            run([&](std::uint8_t* f) { BlendFadeOut(f, c, a, n, k); }))
      << "fade-out, n=" << n << " k=" << k;
  const auto* c0 = in.color0.data();
  const auto* a0 = in.alpha0.data();
  ASSERT_EQ(run([&](std::uint8_t* f) { BlendCrossFade_C(f, c, a, c0, a0, n, k); }),
            run([&](std::uint8_t* f) { BlendCrossFade(f, c, a, c0, a0, n, k); }))
      << "cross-fade, n=" << n << " k=" << k;
}

TEST(BlendKernels, MatchReferenceOnRandomBytesForEveryK) {
  test::ForEachDispatchedTarget([] {
    const Inputs in = Random(1000, 7);
    for (int k = 0; k <= 255; ++k) ExpectAllMatch(in, k);
  });
}

TEST(BlendKernels, MatchReferenceAtEveryLength) {
  test::ForEachDispatchedTarget([] {
    for (std::size_t n = 0; n <= 130; ++n) ExpectAllMatch(Random(n, 100 + static_cast<std::uint32_t>(n)), 77);
  });
}

TEST(BlendKernels, MatchReferenceOnExtremes) {
  const Inputs in = Extremes();
  test::ForEachDispatchedTarget([&] {
    for (int k : {0, 1, 2, 127, 128, 129, 254, 255}) ExpectAllMatch(in, k);
  });
}

TEST(BlendKernels, LevelsOutsideTheByteAreClampedAlike) {
  const Inputs in = Random(200, 9);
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
  for (const Case t : {Case{100, 242, 255, 242}, Case{200, 242, 255, 243}, Case{100, 122, 128, 172},
                       Case{77, 0, 0, 77}, Case{255, 255, 0, 255}}) {
    std::uint8_t f = t.f;
    BlendNoFade_C(&f, &t.c, &t.a, 1);
    EXPECT_EQ(f, t.expected) << int(t.f) << " " << int(t.c) << " " << int(t.a);
  }
}

}  // namespace
}  // namespace vordic::kernels
