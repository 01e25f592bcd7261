/*
 * Checks that the vector luma and chroma row converters give byte-for-byte the same output as
 * their scalar `_C` references on every Highway target this build and CPU offer. `ForEachTarget`
 * pins dispatch to one target at a time and then restores the default. The rows come in two kinds:
 * random rows of every short length plus one long row, and rows built from the channel values
 * where rounding and clamping turn. Each output buffer carries one sentinel byte past its end, so
 * a kernel that writes too far fails the comparison.
 */
#include "overlay/convert_kernels.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <random>
#include <string>
#include <vector>

namespace vordic::kernels {
namespace {

// Runs body once for every instruction set this machine and build offer.
template <typename Body>
void ForEachTarget(Body body) {
  // Only targets that are both compiled in and runnable here are listed, so each one can actually
  // be selected.
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    // Proves the library's own dispatch picked this target, rather than the test silently running
    // one path repeatedly.
    ASSERT_STREQ(SimdTargetName(), hwy::TargetName(target));
    body();
  }
  // Zero hands target choice back to Highway, so later tests see the CPU's normal dispatch.
  hwy::SetSupportedTargetsForTest(0);
}

std::vector<std::uint32_t> RandomPixels(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> px(n);
  for (auto& p : px) p = rng();
  return px;
}

// Every pixel made of the values where arithmetic turns: ends, middle, near them.
std::vector<std::uint32_t> ExtremePixels() {
  // Nine values per channel give 9^4 = 6561 pixels, covering every combination of alpha, red,
  // green and blue.
  const std::uint32_t v[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  std::vector<std::uint32_t> px;
  for (auto a : v)
    for (auto r : v)
      for (auto g : v)
        for (auto b : v) px.push_back(a << 24 | r << 16 | g << 8 | b);
  return px;
}

void ExpectLumaMatches(const std::vector<std::uint32_t>& px) {
  const std::size_t n = px.size();
  // The extra byte, preset to 0xAB in both outputs, stays equal only if neither kernel writes past
  // n; n = 0 checks that nothing is written at all.
  std::vector<std::uint8_t> y0(n + 1, 0xAB), a0(n + 1, 0xAB), y1(n + 1, 0xAB), a1(n + 1, 0xAB);
  ConvertLumaRow_C(px.data(), y0.data(), a0.data(), n);
  ConvertLumaRow(px.data(), y1.data(), a1.data(), n);
  ASSERT_EQ(y0, y1) << "n=" << n;
  ASSERT_EQ(a0, a1) << "n=" << n;
}

void ExpectChromaMatches(const std::vector<std::uint32_t>& r0, const std::vector<std::uint32_t>& r1) {
  // A block pairs two pixels of each row, so an odd last pixel is ignored. The three output planes
  // share one buffer of blocks + 1 bytes each; for blocks = 3 they start at 0, 4 and 8, each
  // ending in a sentinel.
  const std::size_t blocks = r0.size() / 2;
  std::vector<std::uint8_t> ref(3 * (blocks + 1), 0xAB), simd(3 * (blocks + 1), 0xAB);
  auto run = [&](auto fn, std::vector<std::uint8_t>& out) {
    fn(r0.data(), r1.data(), out.data(), out.data() + blocks + 1, out.data() + 2 * (blocks + 1), blocks);
  };
  run(ConvertChromaRow_C, ref);
  run(ConvertChromaRow, simd);
  ASSERT_EQ(ref, simd) << "blocks=" << blocks;
}

TEST(ConvertKernels, LumaMatchesReferenceOnRandomRowsOfEveryLength) {
  ForEachTarget([] {
    // Every length from 0 to 70 meets every remainder against the vector widths; 3840 is a long
    // row.
    for (std::size_t n = 0; n <= 70; ++n) ExpectLumaMatches(RandomPixels(n, 1000 + n));
    ExpectLumaMatches(RandomPixels(3840, 7));
  });
}

TEST(ConvertKernels, LumaMatchesReferenceOnExtremes) {
  ForEachTarget([] { ExpectLumaMatches(ExtremePixels()); });
}

TEST(ConvertKernels, ChromaMatchesReferenceOnRandomRowsOfEveryLength) {
  ForEachTarget([] {
    for (std::size_t blocks = 0; blocks <= 40; ++blocks) {
      ExpectChromaMatches(RandomPixels(2 * blocks, 1 + blocks), RandomPixels(2 * blocks, 500 + blocks));
    }
    ExpectChromaMatches(RandomPixels(3840, 3), RandomPixels(3840, 4));
  });
}

// The rows are built once, outside `ForEachTarget`, with a fixed seed, so every target sees
// identical input; 6561 pixels give 3280 blocks.
TEST(ConvertKernels, ChromaMatchesReferenceOnExtremes) {
  const auto ext = ExtremePixels();
  std::mt19937 rng(42);
  std::vector<std::uint32_t> r0(ext.size()), r1(ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    r0[i] = ext[i];
    r1[i] = ext[rng() % ext.size()];
  }
  ForEachTarget([&] {
    ExpectChromaMatches(r0, r1);
    // Swapping the rows checks that both inputs are weighted alike.
    ExpectChromaMatches(r1, r0);
  });
}

}  // namespace
}  // namespace vordic::kernels
