#pragma once
// What every kernel test shares. A test runs a kernel's scalar reference and
// its dispatched form on the same inputs, on every dispatched target, into
// fresh copies of the same fenced output buffers, and asks for the same bytes
// with every guard byte untouched.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <vector>

#include "dsp/simd_target.h"
#include "tests/support/simd_targets.h"

namespace vordic::test {

using Bytes = std::vector<std::uint8_t>;

// Lengths() covers every tail of vectors up to this wide; a wider target
// fails ForEachDispatchedTarget instead of being tested short.
inline constexpr std::size_t kWidestVectorBytes = 64;

// Runs body once per instruction set, checking that the kernels follow the switch.
template <typename Body>
void ForEachDispatchedTarget(Body body) {
  ForEachSimdTarget([&](std::int64_t target) {
    ASSERT_STREQ(kernels::SimdTargetName(), hwy::TargetName(target));
    ASSERT_LE(kernels::SimdVectorBytes(), kWidestVectorBytes);
    body();
  });
}

// Every length through two of the widest vectors and a little past (the
// kernels step by one or two vectors and leave the rest to their scalar twin),
// then long runs, one of them odd. Row-pair kernels read these as 2x2 blocks.
inline std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 2 * kWidestVectorBytes + 2; ++n) lengths.push_back(n);
  for (std::size_t n : {1000, 1920, 1927}) lengths.push_back(n);
  return lengths;
}

// The values where byte arithmetic turns: the ends, the middle, next to them.
inline constexpr std::uint8_t kTurningBytes[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
inline constexpr std::size_t kTurningCount = std::size(kTurningBytes);

enum class Fill {
  kRandom,     // any byte
  kTurning,    // turning values only
  kZeroOr255,  // fully clear or fully opaque, as alpha
};

inline const char* FillName(Fill fill) {
  switch (fill) {
    case Fill::kRandom:
      return "random";
    case Fill::kTurning:
      return "turning values";
    case Fill::kZeroOr255:
      return "0 or 255";
  }
  return "?";
}

// n bytes drawn from a fixed seed.
inline Bytes MakeBytes(Fill fill, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) {
    switch (fill) {
      case Fill::kRandom:
        v = static_cast<std::uint8_t>(rng());
        break;
      case Fill::kTurning:
        v = kTurningBytes[rng() % kTurningCount];
        break;
      case Fill::kZeroOr255:
        v = rng() & 1 ? 255 : 0;
        break;
    }
  }
  return b;
}

// streams byte streams that together hold every combination of turning
// values, the first stream varying slowest: kTurningCount^streams entries.
inline std::vector<Bytes> EveryTurningCombination(std::size_t streams) {
  std::size_t total = 1;
  for (std::size_t s = 0; s < streams; ++s) total *= kTurningCount;
  std::vector<Bytes> out(streams, Bytes(total));
  for (std::size_t i = 0; i < total; ++i) {
    std::size_t rest = i;
    for (std::size_t s = streams; s-- > 0; rest /= kTurningCount) out[s][i] = kTurningBytes[rest % kTurningCount];
  }
  return out;
}

// Output buffers end to end in one allocation, each with guard bytes before
// and after it, so that a write outside a buffer lands on a guard or on a
// neighbour and shows.
class GuardedOutputs {
 public:
  static constexpr std::size_t kGuardBytes = kWidestVectorBytes;
  static constexpr std::uint8_t kGuard = 0xAB;
  static constexpr std::uint8_t kUnwritten = 0xCD;

  // Buffers that start with the given bytes, for kernels working in place.
  explicit GuardedOutputs(const std::vector<Bytes>& contents) {
    all_.assign(kGuardBytes, kGuard);
    for (const Bytes& c : contents) {
      start_.push_back(all_.size());
      size_.push_back(c.size());
      all_.insert(all_.end(), c.begin(), c.end());
      all_.insert(all_.end(), kGuardBytes, kGuard);
    }
  }

  // Fresh buffers of the given sizes.
  static GuardedOutputs OfSizes(std::initializer_list<std::size_t> sizes) {
    std::vector<Bytes> contents;
    for (std::size_t s : sizes) contents.emplace_back(s, kUnwritten);
    return GuardedOutputs(contents);
  }

  std::uint8_t* operator[](std::size_t i) { return all_.data() + start_[i]; }

  // Success, or the first guard byte that changed.
  ::testing::AssertionResult GuardsIntact() const {
    std::size_t next = 0;  // the first buffer not wholly before at
    for (std::size_t at = 0; at < all_.size(); ++at) {
      while (next < start_.size() && at >= start_[next] + size_[next]) ++next;
      if (next < start_.size() && at >= start_[next]) continue;
      if (all_[at] == kGuard) continue;
      auto failure = ::testing::AssertionFailure();
      if (next < start_.size()) {
        return failure << "guard byte changed " << start_[next] - at << " before buffer " << next;
      }
      return failure << "guard byte changed " << at - (all_.size() - kGuardBytes) + 1 << " after the last buffer";
    }
    return ::testing::AssertionSuccess();
  }

  // Success, or the first buffer and offset where the reference's bytes a and
  // the dispatched kernel's b differ.
  friend ::testing::AssertionResult SameBytes(const GuardedOutputs& a, const GuardedOutputs& b) {
    for (std::size_t i = 0; i < a.start_.size(); ++i) {
      for (std::size_t k = 0; k < a.size_[i]; ++k) {
        const int x = a.all_[a.start_[i] + k], y = b.all_[b.start_[i] + k];
        if (x != y) {
          return ::testing::AssertionFailure()
                 << "buffer " << i << " byte " << k << ": reference " << x << ", dispatched " << y;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  Bytes all_;
  std::vector<std::size_t> start_, size_;
};

// Calls call(kernel, outputs) with the reference and with the dispatched
// kernel, each on its own copy of start: both must stay inside their buffers
// and leave the same bytes.
template <typename Kernel, typename Call>
::testing::AssertionResult TwinsAgree(Kernel reference, Kernel dispatched, const GuardedOutputs& start, Call call) {
  GuardedOutputs want = start, got = start;
  call(reference, want);
  call(dispatched, got);
  if (auto intact = want.GuardsIntact(); !intact) {
    return ::testing::AssertionFailure() << "reference: " << intact.message();
  }
  if (auto intact = got.GuardsIntact(); !intact) {
    return ::testing::AssertionFailure() << "dispatched: " << intact.message();
  }
  return SameBytes(want, got);
}

}  // namespace vordic::test
