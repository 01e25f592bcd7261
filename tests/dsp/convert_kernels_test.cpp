/*
 * Checks that the dispatched ConvertRowPair leaves exactly the bytes ConvertRowPair_C leaves, on
 * every dispatched target. The input is two rows of 0xAARRGGBB pixels, written into eight fenced
 * buffers: four a row wide and four half as wide. Rows come from seeded fills per channel or from
 * every combination of turning values, always at even widths.
 */
#include "dsp/convert_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/dsp/kernel_harness.h"

namespace vordic::kernels {
namespace {

using test::Bytes;
using test::Fill;
using test::GuardedOutputs;
using Pixels = std::vector<std::uint32_t>;

// Canvas pixels 0xAARRGGBB from one byte stream per channel.
Pixels Combine(const Bytes& a, const Bytes& r, const Bytes& g, const Bytes& b) {
  Pixels px(a.size());
  for (std::size_t i = 0; i < px.size(); ++i) {
    // Widening each byte before shifting keeps an alpha of 128 or more from shifting into the sign
    // bit of a promoted int.
    px[i] = std::uint32_t{a[i]} << 24 | std::uint32_t{r[i]} << 16 | std::uint32_t{g[i]} << 8 | b[i];
  }
  return px;
}

Pixels MakePixels(std::size_t n, Fill alpha, Fill colour, std::uint32_t seed) {
  return Combine(test::MakeBytes(alpha, n, seed), test::MakeBytes(colour, n, seed + 1),
                 test::MakeBytes(colour, n, seed + 2), test::MakeBytes(colour, n, seed + 3));
}

// Every pixel made of turning values, alpha varying slowest.
Pixels ExtremePixels() {
  // Four streams give 9^4 = 6561 pixels.
  const auto s = test::EveryTurningCombination(4);
  return Combine(s[0], s[1], s[2], s[3]);
}

// The two rows into eight fenced buffers laid out like the overlay planes.
void ExpectRowPairMatches(const Pixels& r0, const Pixels& r1) {
  // Half-width buffers take one byte per two pixels, so callers pass even widths.
  const std::size_t w = r0.size(), cw = w / 2;
  ASSERT_TRUE(test::TwinsAgree(ConvertRowPair_C, ConvertRowPair, GuardedOutputs::OfSizes({w, w, w, w, cw, cw, cw, cw}),
                               [&](auto kernel, GuardedOutputs& o) {
                                 // The eight buffers go into the kernel's output argument in the
                                 // order they were sized.
                                 kernel(r0.data(), r1.data(), {o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]}, w);
                               }))
      << "width " << w;
}

TEST(ConvertKernels, MatchReferenceAtEveryWidth) {
  struct Case {
    Fill alpha, colour;
  };
  const Case cases[] = {
      {Fill::kRandom, Fill::kRandom},
      {Fill::kTurning, Fill::kTurning},
      {Fill::kZeroOr255, Fill::kRandom},  // clear and opaque pixels sharing a chroma block
  };
  test::ForEachDispatchedTarget([&] {
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string("alpha ") + test::FillName(t.alpha) + ", colour " + test::FillName(t.colour));
      for (std::size_t blocks : test::Lengths()) {
        // Doubling the lengths keeps every width even and walks every count of two-pixel blocks.
        const std::size_t w = 2 * blocks;
        const auto seed = static_cast<std::uint32_t>(w);
        ExpectRowPairMatches(MakePixels(w, t.alpha, t.colour, 1 + seed), MakePixels(w, t.alpha, t.colour, 500 + seed));
      }
    }
  });
}

TEST(ConvertKernels, MatchReferenceOnExtremes) {
  auto ext = ExtremePixels();
  // 6561 is odd; dropping the last pixel leaves 6560.
  ext.pop_back();  // an even width
  std::mt19937 rng(42);
  Pixels other(ext.size());
  // A second row of extreme pixels in shuffled order, so each block pairs extremes with other
  // extremes; the fixed seed repeats the same row on every run.
  for (auto& p : other) p = ext[rng() % ext.size()];
  test::ForEachDispatchedTarget([&] {
    ExpectRowPairMatches(ext, other);
    ExpectRowPairMatches(other, ext);
    // The same row twice, after both orders of the mixed pair.
    ExpectRowPairMatches(ext, ext);
  });
}

}  // namespace
}  // namespace vordic::kernels
