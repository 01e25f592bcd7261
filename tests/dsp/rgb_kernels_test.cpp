/*
 * Checks that the dispatched RgbToYuvRowPair leaves exactly the bytes RgbToYuvRowPair_C leaves, on
 * every dispatched target. Two rows of w four-byte pixels go in. Both luma rows of w bytes and the
 * U and V rows of w/2 bytes come out into fenced buffers. Rows are built per channel from seeded
 * fills, with the fourth byte filled apart from the colours, or from every combination of turning
 * values.
 */
#include "dsp/rgb_kernels.h"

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

// A row of 32-bit RGB pixels (blue, green, red, ignored) from one byte stream each.
Bytes Interleave(const Bytes& b, const Bytes& g, const Bytes& r, const Bytes& x) {
  Bytes row;
  row.reserve(4 * b.size());
  // Each pixel takes four bytes in blue, green, red, fourth order.
  for (std::size_t i = 0; i < b.size(); ++i) row.insert(row.end(), {b[i], g[i], r[i], x[i]});
  return row;
}

Bytes MakeRow(std::size_t w, Fill colour, Fill fourth, std::uint32_t seed) {
  // The fourth byte has its own fill, so its values can differ from the colours'.
  return Interleave(test::MakeBytes(colour, w, seed), test::MakeBytes(colour, w, seed + 1),
                    test::MakeBytes(colour, w, seed + 2), test::MakeBytes(fourth, w, seed + 3));
}

// Two rows of w pixels into four fenced buffers: both luma rows, then U and V.
void ExpectRowPairMatches(const Bytes& r0, const Bytes& r1) {
  // Four bytes per pixel; the half-width U and V rows need an even w.
  const std::size_t w = r0.size() / 4, cw = w / 2;
  ASSERT_TRUE(test::TwinsAgree(
      RgbToYuvRowPair_C, RgbToYuvRowPair, GuardedOutputs::OfSizes({w, w, cw, cw}),
      [&](auto kernel, GuardedOutputs& o) { kernel(r0.data(), r1.data(), o[0], o[1], o[2], o[3], w); }))
      << "width " << w;
}

TEST(RgbKernels, MatchReferenceAtEveryWidth) {
  struct Case {
    Fill colour, fourth;
  };
  const Case cases[] = {
      {Fill::kRandom, Fill::kRandom},
      {Fill::kTurning, Fill::kTurning},
      {Fill::kRandom, Fill::kZeroOr255},  // the ignored byte must stay ignored
  };
  test::ForEachDispatchedTarget([&] {
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string("colour ") + test::FillName(t.colour) + ", fourth byte " + test::FillName(t.fourth));
      for (std::size_t blocks : test::Lengths()) {
        // Even widths only, walking every count of two-pixel blocks.
        const std::size_t w = 2 * blocks;
        const auto seed = static_cast<std::uint32_t>(w);
        ExpectRowPairMatches(MakeRow(w, t.colour, t.fourth, 11 + seed), MakeRow(w, t.colour, t.fourth, 700 + seed));
      }
    }
  });
}

TEST(RgbKernels, MatchReferenceOnExtremes) {
  const auto s = test::EveryTurningCombination(4);
  Bytes ext = Interleave(s[0], s[1], s[2], s[3]);
  // 6561 pixels is odd; dropping the last one leaves 6560.
  ext.resize(ext.size() - 4);  // an even width
  const std::size_t w = ext.size() / 4;
  std::mt19937 rng(11);
  Bytes other;
  other.reserve(ext.size());
  for (std::size_t i = 0; i < w; ++i) {
    // A multiple of four, so whole pixels are copied in random order to build the second row.
    const std::size_t from = 4 * (rng() % w);
    other.insert(other.end(), ext.begin() + from, ext.begin() + from + 4);
  }
  test::ForEachDispatchedTarget([&] {
    ExpectRowPairMatches(ext, other);
    ExpectRowPairMatches(other, ext);
    // The same row twice, after both orders of the mixed pair.
    ExpectRowPairMatches(ext, ext);
  });
}

}  // namespace
}  // namespace vordic::kernels
