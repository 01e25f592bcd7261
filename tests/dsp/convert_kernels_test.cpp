#include "dsp/convert_kernels.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "tests/dsp/dispatched_targets.h"

#include <random>
#include <string>
#include <vector>

namespace vordic::kernels {
namespace {

std::vector<std::uint32_t> RandomPixels(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> px(n);
  for (auto& p : px) p = rng();
  return px;
}

// Every pixel made of the values where arithmetic turns: ends, middle, near them.
std::vector<std::uint32_t> ExtremePixels() {
  const std::uint32_t v[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  std::vector<std::uint32_t> px;
  for (auto a : v)
    for (auto r : v)
      for (auto g : v)
        for (auto b : v) px.push_back(a << 24 | r << 16 | g << 8 | b);
  return px;
}

// Runs a kernel on two rows into one buffer laid out like the overlay planes,
// with a guard byte after every output so that a write past its end shows.
std::vector<std::uint8_t> RunRowPair(decltype(&ConvertRowPair_C) kernel, const std::vector<std::uint32_t>& r0,
                                     const std::vector<std::uint32_t>& r1) {
  const std::size_t w = r0.size(), cw = w / 2;
  const std::size_t slots[] = {w, w, w, w, cw, cw, cw, cw};
  std::vector<std::uint8_t> out;
  for (std::size_t s : slots) out.resize(out.size() + s + 1, 0xAB);
  std::uint8_t* p[8];
  std::size_t at = 0;
  for (int i = 0; i < 8; ++i) {
    p[i] = out.data() + at;
    at += slots[i] + 1;
  }
  kernel(r0.data(), r1.data(), {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}, w);
  return out;
}

void ExpectRowPairMatches(const std::vector<std::uint32_t>& r0, const std::vector<std::uint32_t>& r1) {
  ASSERT_EQ(RunRowPair(ConvertRowPair_C, r0, r1), RunRowPair(ConvertRowPair, r0, r1)) << "width " << r0.size();
}

TEST(ConvertKernels, MatchReferenceOnRandomRowsOfEveryEvenWidth) {
  test::ForEachDispatchedTarget([] {
    for (std::size_t w = 0; w <= 160; w += 2) ExpectRowPairMatches(RandomPixels(w, 1 + w), RandomPixels(w, 500 + w));
    ExpectRowPairMatches(RandomPixels(3840, 3), RandomPixels(3840, 4));
  });
}

TEST(ConvertKernels, MatchReferenceOnExtremes) {
  auto ext = ExtremePixels();
  ext.pop_back();  // an even width
  std::mt19937 rng(42);
  std::vector<std::uint32_t> other(ext.size());
  for (auto& p : other) p = ext[rng() % ext.size()];
  test::ForEachDispatchedTarget([&] {
    ExpectRowPairMatches(ext, other);
    ExpectRowPairMatches(other, ext);
    ExpectRowPairMatches(ext, ext);
  });
}

}  // namespace
}  // namespace vordic::kernels
