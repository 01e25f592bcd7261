// The harness must fail a kernel that strays or differs, or every kernel test
// built on it passes for nothing.

#include "tests/dsp/kernel_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace vordic::test {
namespace {

// 37 bytes is odd and not a multiple of any vector width.
constexpr std::size_t kN = 37;
// This is the index of a guard run's last byte, counted from the buffer's end. The guard after the
// last buffer ends the allocation, so b[kN + kLastGuard] is its final byte.
constexpr std::size_t kLastGuard = GuardedOutputs::kGuardBytes - 1;

using Kernel = void (*)(std::uint8_t* a, std::uint8_t* b);

void Fill(std::uint8_t* p) {
  for (std::size_t i = 0; i < kN; ++i) p[i] = static_cast<std::uint8_t>(i);
}

// Both buffers get 0 to 36; every case starts from this and then strays or differs once.
void Reference(std::uint8_t* a, std::uint8_t* b) {
  Fill(a);
  Fill(b);
}

TEST(KernelHarness, FailsTwinsThatStrayOrDiffer) {
  struct Case {
    const char* what;
    Kernel dispatched;
    const char* message;  // empty: the twins agree
  };
  const Case cases[] = {
      {"same bytes", [](std::uint8_t* a, std::uint8_t* b) { Reference(a, b); }, ""},
      {"one past the end",
       [](std::uint8_t* a, std::uint8_t* b) {
         Reference(a, b);
         // The first guard byte after buffer 1, reported as 1 after the last buffer.
         b[kN] = 0;
       },
       "dispatched: guard byte changed 1 after the last buffer"},
      {"at the far end of the guard",
       [](std::uint8_t* a, std::uint8_t* b) {
         Reference(a, b);
         b[kN + kLastGuard] = 0;
       },
       "after the last buffer"},
      {"one before the start",
       [](std::uint8_t* a, std::uint8_t* b) {
         Reference(a, b);
         // Only the dispatched run strays here, so the message blames it; this is the guard run
         // before buffer 0.
         a[-1] = 0;
       },
       "dispatched: guard byte changed 1 before buffer 0"},
      {"past the first buffer",
       [](std::uint8_t* a, std::uint8_t* b) {
         Reference(a, b);
         // Writes the guard between the two buffers, which is reported by its distance before
         // buffer 1.
         a[kN] = 0;
       },
       "before buffer 1"},
      {"one byte wrong",
       [](std::uint8_t* a, std::uint8_t* b) {
         Reference(a, b);
         // Flipping the low bit turns 5 into 4.
         b[5] ^= 1;
       },
       "buffer 1 byte 5: reference 5, dispatched 4"},
      {"the last byte left unwritten",
       [](std::uint8_t* a, std::uint8_t* b) {
         Reference(a, b);
         // The reference leaves kUnwritten where the dispatched run wrote 36, so the bytes differ
         // at buffer 0, byte 36.
         a[kN - 1] = GuardedOutputs::kUnwritten;
       },
       "buffer 0 byte 36"},
  };
  // Each case gets fresh buffers, and TwinsAgree copies them once more for each run.
  for (const Case& c : cases) {
    const auto result = TwinsAgree(&Reference, c.dispatched, GuardedOutputs::OfSizes({kN, kN}),
                                   [](Kernel k, GuardedOutputs& o) { k(o[0], o[1]); });
    // An empty expected message means the twins must agree. Finding an empty string always
    // succeeds, so in that case only the first check bites.
    EXPECT_EQ(bool(result), *c.message == '\0') << c.what;
    EXPECT_NE(std::string(result.message()).find(c.message), std::string::npos) << c.what << ": " << result.message();
  }
}

TEST(KernelHarness, InPlaceBuffersStartWithTheirContents) {
  // An empty buffer still gets its own run of guard bytes after it.
  GuardedOutputs out({Bytes{1, 2, 3}, Bytes{}, Bytes{4}});
  EXPECT_EQ(out[0][2], 3);
  EXPECT_EQ(out[2][0], 4);
  EXPECT_TRUE(out.GuardsIntact());
  // out[1] points at the guard byte right after the empty buffer.
  out[1][0] = 9;  // an empty buffer has no byte of its own
  EXPECT_FALSE(out.GuardsIntact());
}

TEST(KernelHarness, TurningCombinationsAreAllDistinct) {
  const auto s = EveryTurningCombination(3);
  std::set<std::uint32_t> seen;
  // Packing three bytes into separate bit ranges makes each combination its own key; 9^3 = 729
  // keys means no combination repeats.
  for (std::size_t i = 0; i < s[0].size(); ++i) seen.insert(s[0][i] << 16 | s[1][i] << 8 | s[2][i]);
  EXPECT_EQ(seen.size(), kTurningCount * kTurningCount * kTurningCount);
}

}  // namespace
}  // namespace vordic::test
