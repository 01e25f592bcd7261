/*
 * Checks that each dispatched blend kernel leaves, on every dispatched target, exactly the bytes
 * its scalar _C reference leaves, both for the planar blends and for their interleaved UV forms.
 * Inputs come from seeded random, turning-value or 0-or-255 streams, or from every combination of
 * turning values. Each set of inputs is blended at several fade levels k, including levels outside
 * 0..255. ExpectAllMatch and ExpectAllPairsMatch run the three blends through TwinsAgree on fenced
 * copies of one frame, so a stray write fails like a wrong byte. Two further tests check that an
 * interleaved blend equals the planar blend on each plane, and pin a few reference values.
 */
#include "dsp/blend_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/dsp/kernel_harness.h"

namespace vordic::kernels {
namespace {

using test::Bytes;
using test::Fill;
using test::GuardedOutputs;

// The frame is blended in place. Color and alpha are the overlay every blend reads, while color0
// and alpha0 are read only by the cross-fade. All five must have the frame's length.
struct Inputs {
  Bytes frame, color, alpha, color0, alpha0;
};

// Colours and frame filled one way, both alphas another.
Inputs Make(std::size_t n, Fill colours, Fill alphas, std::uint32_t seed) {
  // Offsetting the seed by 0 to 4 keeps the five streams from being copies of one another; the
  // frame and both colours take the colour fill.
  return {test::MakeBytes(colours, n, seed), test::MakeBytes(colours, n, seed + 1),
          test::MakeBytes(alphas, n, seed + 2), test::MakeBytes(colours, n, seed + 3),
          test::MakeBytes(alphas, n, seed + 4)};
}

// Every combination of the turning values over the five inputs.
Inputs Extremes() {
  // Nine turning values over five streams give 9^5 = 59049 bytes per stream, so n is 59049 here.
  auto s = test::EveryTurningCombination(5);
  return {s[0], s[1], s[2], s[3], s[4]};
}

// All three blends, reference against dispatched, each on its own fenced copy
// of the frame.
void ExpectAllMatch(const Inputs& in, int k) {
  // Every input is read for n bytes, so they all take their length from the frame.
  const std::size_t n = in.frame.size();
  // TwinsAgree copies this frame for each run, so every blend, reference or dispatched, starts
  // from the unblended frame rather than from an earlier blend's output.
  const GuardedOutputs frame({in.frame});
  const auto* c = in.color.data();
  const auto* a = in.alpha.data();
  const auto* c0 = in.color0.data();
  const auto* a0 = in.alpha0.data();
  // An ASSERT failure returns only from this helper, which skips the remaining blends at this k;
  // the caller's loop over k still goes on.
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

// 1000 bytes leave a tail past any whole number of 64-byte vectors (15 full vectors and 40 bytes),
// and every k from 0 to 255 is covered.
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
        // Seeding with 100 + n gives each length its own bytes.
        const Inputs in = Make(n, t.colours, t.alphas, 100 + static_cast<std::uint32_t>(n));
        // Only the two ends and one middle level, since this runs for every length and every fill.
        for (int k : {0, 77, 255}) ExpectAllMatch(in, k);
      }
    }
  });
}

TEST(BlendKernels, MatchReferenceOnExtremes) {
  const Inputs in = Extremes();
  test::ForEachDispatchedTarget([&] {
    // The same turning values the input bytes use, except 253.
    for (int k : {0, 1, 2, 127, 128, 129, 254, 255}) ExpectAllMatch(in, k);
  });
}

TEST(BlendKernels, LevelsOutsideTheByteAreClampedAlike) {
  const Inputs in = Make(200, Fill::kRandom, Fill::kRandom, 9);
  test::ForEachDispatchedTarget([&] {
    // Levels below 0 and above 255, up to 1 << 20 = 1048576, must be handled alike by both forms.
    for (int k : {-1000, -1, 256, 257, 1 << 20}) ExpectAllMatch(in, k);
  });
  // Clamped, not wrapped: 256 blends like 255.
  Bytes a = in.frame, b = in.frame;
  // This runs on the reference alone, since the dispatched form was matched to it above. A level
  // wrapped modulo 256 would act as 0 rather than as 255.
  BlendFadeOut_C(a.data(), in.color.data(), in.alpha.data(), a.size(), 256);
  BlendFadeOut_C(b.data(), in.color.data(), in.alpha.data(), b.size(), 255);
  EXPECT_EQ(a, b);
}

// The interleaved (NV12) blends: frame is 2n bytes of U,V pairs, U and V each
// have their own colour and alpha, new and old.
struct PairInputs {
  // Two n bytes: U of pixel i sits at index 2i and V at 2i + 1.
  Bytes uv;
  Bytes colorU, alphaU, colorV, alphaV;
  Bytes colorU0, alphaU0, colorV0, alphaV0;
  // The overlay views hold raw pointers into this object's vectors, so they must not outlive it or
  // any resize of them.
  ChromaOverlay overlay() const { return {colorU.data(), alphaU.data(), colorV.data(), alphaV.data()}; }
  ChromaOverlay old() const { return {colorU0.data(), alphaU0.data(), colorV0.data(), alphaV0.data()}; }
};

PairInputs MakePairs(std::size_t n, Fill colours, Fill alphas, std::uint32_t seed) {
  auto c = [&](std::uint32_t s) { return test::MakeBytes(colours, n, seed + s); };
  auto a = [&](std::uint32_t s) { return test::MakeBytes(alphas, n, seed + s); };
  // The uv frame takes the base seed and each other stream its own offset, in the field order of
  // PairInputs: colours on odd offsets, alphas on even ones.
  return {test::MakeBytes(colours, 2 * n, seed), c(1), a(2), c(3), a(4), c(5), a(6), c(7), a(8)};
}

// Every combination of the turning values over a byte's five inputs, for U
// and, in another order of the same streams, for V.
PairInputs PairExtremes() {
  const auto s = test::EveryTurningCombination(5);
  // Every stream has 59049 bytes, so the frame holds 118098.
  const std::size_t n = s[0].size();
  Bytes uv(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    uv[2 * i] = s[0][i];
    // U of the frame comes from stream 0 and V from stream 4.
    uv[2 * i + 1] = s[4][i];
  }
  // U reads streams 0 to 4 in order as frame, colour, alpha, old colour and old alpha; V reads
  // them as 4, 0, 1, 2, 3. Reordering the streams still gives every combination, so both bytes of
  // a pair see all 59049.
  return {uv, s[1], s[2], s[0], s[1], s[3], s[4], s[2], s[3]};
}

void ExpectAllPairsMatch(const PairInputs& in, int k) {
  // The frame is 2n bytes, so n comes from one of the n-byte overlay streams.
  const std::size_t n = in.colorU.size();
  const GuardedOutputs frame({in.uv});
  const ChromaOverlay o = in.overlay(), old = in.old();
  ASSERT_TRUE(test::TwinsAgree(BlendNoFadeUV_C, BlendNoFadeUV, frame,
                               [&](auto blend, GuardedOutputs& f) { blend(f[0], o, n); }))
      << "no fade, n=" << n;
  ASSERT_TRUE(test::TwinsAgree(BlendFadeOutUV_C, BlendFadeOutUV, frame,
                               [&](auto blend, GuardedOutputs& f) { blend(f[0], o, n, k); }))
      << "fade-out, n=" << n << " k=" << k;
  ASSERT_TRUE(test::TwinsAgree(BlendCrossFadeUV_C, BlendCrossFadeUV, frame,
                               [&](auto blend, GuardedOutputs& f) { blend(f[0], o, old, n, k); }))
      << "cross-fade, n=" << n << " k=" << k;
}

TEST(BlendKernelsUV, MatchReferenceOnRandomBytesForEveryK) {
  const PairInputs in = MakePairs(1000, Fill::kRandom, Fill::kRandom, 17);
  test::ForEachDispatchedTarget([&] {
    for (int k = 0; k <= 255; ++k) ExpectAllPairsMatch(in, k);
  });
}

TEST(BlendKernelsUV, MatchReferenceAtEveryLength) {
  struct Case {
    Fill colours, alphas;
  };
  const Case cases[] = {
      {Fill::kRandom, Fill::kRandom},
      {Fill::kTurning, Fill::kTurning},
      {Fill::kRandom, Fill::kZeroOr255},
  };
  test::ForEachDispatchedTarget([&] {
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string("colours ") + test::FillName(t.colours) + ", alphas " + test::FillName(t.alphas));
      for (std::size_t n : test::Lengths()) {
        const PairInputs in = MakePairs(n, t.colours, t.alphas, 300 + static_cast<std::uint32_t>(n));
        for (int k : {0, 77, 255}) ExpectAllPairsMatch(in, k);
      }
    }
  });
}

TEST(BlendKernelsUV, MatchReferenceOnExtremesAndOutsideTheByte) {
  const PairInputs in = PairExtremes();
  test::ForEachDispatchedTarget([&] {
    // Both the turning levels and levels outside the byte, on the extreme inputs, in one pass.
    for (int k : {-1000, -1, 0, 1, 2, 127, 128, 129, 254, 255, 256, 1 << 20}) ExpectAllPairsMatch(in, k);
  });
}

// Each byte of a pair comes out as the planar kernel makes it in its own
// plane, so NV12 video gets the bytes I420 video gets.
TEST(BlendKernelsUV, EqualThePlanarKernelsOnEachPlane) {
  // 1927 random pairs, an odd length, then all the extreme combinations.
  for (const PairInputs& in : {MakePairs(1927, Fill::kRandom, Fill::kRandom, 41), PairExtremes()}) {
    const std::size_t n = in.colorU.size();
    // Deinterleaves a frame: even bytes go into the U plane and odd bytes into the V plane.
    auto split = [&](const Bytes& uv) {
      Bytes u(n), v(n);
      for (std::size_t i = 0; i < n; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
      }
      return std::pair{u, v};
    };
    const auto [u, v] = split(in.uv);
    for (int k : {0, 90, 255}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " k=" + std::to_string(k));
      struct Blend {
        const char* name;
        // These are capture-free lambdas, so they convert to plain function pointers. The planar
        // form gets one plane's colour, alpha, old colour and old alpha, and ignores the old ones
        // unless it cross-fades.
        void (*pairs)(const PairInputs&, std::uint8_t*, int);
        void (*plane)(const Bytes& c, const Bytes& a, const Bytes& c0, const Bytes& a0, Bytes& f, int);
      };
      const Blend blends[] = {
          {"no fade",
           [](const PairInputs& p, std::uint8_t* uv, int) { BlendNoFadeUV_C(uv, p.overlay(), p.colorU.size()); },
           [](const Bytes& c, const Bytes& a, const Bytes&, const Bytes&, Bytes& f, int) {
             BlendNoFade_C(f.data(), c.data(), a.data(), f.size());
           }},
          {"fade-out",
           [](const PairInputs& p, std::uint8_t* uv, int k) { BlendFadeOutUV_C(uv, p.overlay(), p.colorU.size(), k); },
           [](const Bytes& c, const Bytes& a, const Bytes&, const Bytes&, Bytes& f, int k) {
             BlendFadeOut_C(f.data(), c.data(), a.data(), f.size(), k);
           }},
          {"cross-fade",
           [](const PairInputs& p, std::uint8_t* uv, int k) {
             BlendCrossFadeUV_C(uv, p.overlay(), p.old(), p.colorU.size(), k);
           },
           [](const Bytes& c, const Bytes& a, const Bytes& c0, const Bytes& a0, Bytes& f, int k) {
             BlendCrossFade_C(f.data(), c.data(), a.data(), c0.data(), a0.data(), f.size(), k);
           }},
      };
      for (const Blend& b : blends) {
        // Fresh copies for each blend, so no blend sees another's output.
        Bytes uv = in.uv, pu = u, pv = v;
        b.pairs(in, uv.data(), k);
        b.plane(in.colorU, in.alphaU, in.colorU0, in.alphaU0, pu, k);
        // V blended with V's own streams must equal the odd bytes of the interleaved result, just
        // as U must equal the even bytes.
        b.plane(in.colorV, in.alphaV, in.colorV0, in.alphaV0, pv, k);
        const auto [gotU, gotV] = split(uv);
        EXPECT_EQ(gotU, pu) << b.name;
        EXPECT_EQ(gotV, pv) << b.name;
      }
    }
  }
}

TEST(BlendKernels, KnownValues) {
  struct Case {
    std::uint8_t f, c, a, expected;
  };
  // The expected bytes fit a colour added onto the frame's uncovered share. Frame 100 under alpha
  // 128 keeps 50, plus 122 gives 172. Alpha 0 leaves the frame untouched. At alpha 255, frame 200
  // still leaves 1 and gives 243, where frame 100 gives 242.
  for (const Case t : {Case{100, 242, 255, 242}, Case{200, 242, 255, 243}, Case{100, 122, 128, 172}, Case{77, 0, 0, 77},
                       Case{255, 255, 0, 255}}) {
    std::uint8_t f = t.f;
    // A one-byte call, so only the reference's per-byte arithmetic is pinned, with no vector tail
    // involved.
    BlendNoFade_C(&f, &t.c, &t.a, 1);
    EXPECT_EQ(f, t.expected) << int(t.f) << " " << int(t.c) << " " << int(t.a);
  }
}

}  // namespace
}  // namespace vordic::kernels
