#include "overlay/compositing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An 8 x 2 frame (24 bytes) and its 48-byte overlay, every sample the same.
struct Scene {
  static constexpr std::size_t kPixels = 16;
  static constexpr std::size_t kHalf = kPixels * 3 / 2;
  Bytes frame = Bytes(kHalf, 100);
  Bytes overlay = Bytes(2 * kHalf, 0);
  Bytes fade = Bytes(2 * kHalf, 0);
  bool withSource = true;
  Fades fades;

  void SetTitle(std::uint8_t color, std::uint8_t alpha) {
    std::fill(overlay.begin(), overlay.begin() + kHalf, color);
    std::fill(overlay.begin() + kHalf, overlay.end(), alpha);
  }
  // A title gone at the end of a fade-out is taken off air as its owner does,
  // by an all-zero overlay in its place.
  void Run(double fadeIn, double fadeOut, std::int64_t duration = 333333) {
    fades.in.seconds = fadeIn;
    fades.out.seconds = fadeOut;
    if (CompositeFrame(frame.data(), kPixels, overlay.data(), withSource ? fade.data() : nullptr, fades, duration)) {
      std::fill(overlay.begin(), overlay.end(), 0);
    }
  }
};

TEST(FrameDuration, FollowsTheTypeThenTheSampleThenTheDefault) {
  struct Case {
    std::int64_t avg;
    bool haveTimes;
    std::int64_t start, stop, expected;
  };
  for (const Case c : {Case{333333, true, 0, 400000, 333333}, Case{0, true, 1000, 401000, 400000},
                       Case{0, false, 1000, 401000, 333000}, Case{0, true, 5, 5, 333000}, Case{0, true, 10, 5, 333000},
                       Case{-1, false, 0, 0, 333000}}) {
    EXPECT_EQ(FrameDuration(c.avg, c.haveTimes, c.start, c.stop), c.expected);
  }
}

TEST(Compositing, AnEmptyOverlayLeavesTheFrameAlone) {
  Scene s;
  for (int i = 0; i < 24; ++i) s.frame[i] = static_cast<std::uint8_t>(i * 11);
  const Bytes before = s.frame;
  s.Run(0, 0);
  EXPECT_EQ(s.frame, before);
}

TEST(Compositing, OpaqueWhiteCoversTheFrame) {
  Scene s;
  s.SetTitle(242, 255);
  s.Run(0, 0);
  EXPECT_EQ(s.frame[0], 242);
  std::fill(s.frame.begin(), s.frame.end(), 200);
  s.Run(0, 0);
  EXPECT_EQ(s.frame[0], 243);
}

TEST(Compositing, FadeInCountsDownOneFrameDurationPerFrame) {
  Scene s;
  s.SetTitle(242, 255);
  s.fades.in.remaining = 10000;
  const std::int32_t expected[] = {9666, 9332, 8998, 8664};
  for (std::int32_t e : expected) {
    s.Run(1.0, 0);
    EXPECT_EQ(s.fades.in.remaining, e);
  }
}

TEST(Compositing, FadeInFromNothingStartsInvisible) {
  Scene s;
  s.SetTitle(242, 255);
  s.fades.in.remaining = 20000;
  s.Run(2.0, 0);
  EXPECT_EQ(s.frame, Bytes(Scene::kHalf, 100));
}

TEST(Compositing, FadeInWithoutASourceLeavesFramesUntilItEnds) {
  Scene s;
  s.SetTitle(242, 255);
  s.fades.in.remaining = 400;
  s.withSource = false;
  s.Run(1.0, 0, 333333);
  EXPECT_EQ(s.frame[0], 100);
  s.Run(1.0, 0, 333333);
  EXPECT_EQ(s.frame[0], 100);
  EXPECT_EQ(s.fades.in.remaining, -267);
  s.Run(1.0, 0, 333333);
  EXPECT_EQ(s.frame[0], 242);
}

TEST(Compositing, FirstFadeOutFrameIsAlmostTheWholeTitle) {
  Scene s;
  s.SetTitle(242, 255);
  s.fades.out.remaining = 10000;
  s.Run(0, 1.0);
  // k = 255: a' = 254, c' = 242.
  EXPECT_EQ(s.frame[0], ((2 * 100 + 128) >> 8) + 242);
}

TEST(Compositing, AFinishedFadeOutClearsTheOverlay) {
  Scene s;
  s.SetTitle(242, 255);
  s.fades.out.remaining = 300;
  s.Run(0, 1.0);
  EXPECT_EQ(s.fades.out.remaining, 0);
  EXPECT_EQ(s.overlay, Bytes(2 * Scene::kHalf, 0));
  std::fill(s.frame.begin(), s.frame.end(), 100);
  s.Run(0, 1.0);
  EXPECT_EQ(s.frame, Bytes(Scene::kHalf, 100));
}

TEST(Compositing, WithoutFrameTimesAOneSecondFadeLastsThirtyOneFrames) {
  Scene s;
  s.SetTitle(242, 255);
  s.fades.in.remaining = 10000;
  int frames = 0;
  while (s.fades.in.remaining > 0) {
    s.Run(1.0, 0, FrameDuration(0, false, 0, 0));
    ++frames;
  }
  EXPECT_EQ(frames, 31);
}

TEST(Compositing, SampleTimesAdvanceTheFade) {
  Scene s;
  s.fades.out.remaining = 5000;
  s.SetTitle(10, 10);
  s.Run(0, 1.0, FrameDuration(0, true, 0, 400000));
  EXPECT_EQ(s.fades.out.remaining, 4600);
}

TEST(Compositing, AFadeWhoseDurationBecameZeroEndsAtOnce) {
  Scene in;
  in.SetTitle(242, 255);
  in.fades.in.remaining = 5000;
  in.Run(0.0, 0);
  EXPECT_EQ(in.fades.in.remaining, 0);
  EXPECT_EQ(in.frame[0], 242);

  Scene out;
  out.SetTitle(242, 255);
  out.fades.out.remaining = 5000;
  out.Run(0, 0.0);
  EXPECT_EQ(out.fades.out.remaining, 0);
  EXPECT_EQ(out.frame, Bytes(Scene::kHalf, 100));
  EXPECT_EQ(out.overlay, Bytes(2 * Scene::kHalf, 0));
}

// The frame-duration fallback: a duration that is not positive would stall a
// fade (or run it backwards), so each such frame counts as 333,000 x 100 ns,
// 333 counter units.
TEST(Compositing, AFrameDurationThatIsNotPositiveAdvancesTheFadeBy333000) {
  for (const std::int64_t duration :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-333000}, std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(duration);
    Scene in;
    in.SetTitle(242, 255);
    in.fades.in.remaining = 10000;
    in.Run(1.0, 0, duration);
    EXPECT_EQ(in.fades.in.remaining, 9667);
    in.Run(1.0, 0, duration);
    EXPECT_EQ(in.fades.in.remaining, 9334);
    int frames = 2;
    while (in.fades.in.remaining > 0 && frames < 100) {
      in.Run(1.0, 0, duration);
      ++frames;
    }
    EXPECT_EQ(frames, 31);  // 10000 / 333 = 30.03
    EXPECT_EQ(in.fades.in.remaining, 10000 - 31 * 333);

    Scene out;
    out.SetTitle(242, 255);
    out.fades.out.remaining = 1000;
    for (const std::int32_t left : {667, 334, 1}) {
      out.Run(0, 0.1, duration);
      EXPECT_EQ(out.fades.out.remaining, left);
    }
    out.Run(0, 0.1, duration);
    EXPECT_EQ(out.fades.out.remaining, 0);
    EXPECT_EQ(out.overlay, Bytes(2 * Scene::kHalf, 0));
  }
}

// A fade-out or removal counter that would come out negative at a step ends
// the fade on that very frame and clears the overlay: the title is gone, the
// fade does not run on from below zero or turn back.
TEST(Compositing, AFadeOutCounterThatWouldGoNegativeClearsTheOverlayOnThatFrame) {
  Scene s;
  s.SetTitle(242, 255);
  s.fades.out.remaining = 1000;  // 0.1 s, 333 a frame: 667, 334, 1, then -332
  struct Frame {
    std::int32_t left;
    std::uint8_t luma;  // of a frame of 100s
    bool titleKept;
  };
  // k is the level of the time left before the step; the last frame blends at
  // k = 0, which still adds ((0 + 1) x 242 + 128) >> 8 = 1.
  const Frame frames[] = {{667, 243, true}, {334, 196, true}, {1, 148, true}, {0, 101, false}, {0, 100, false}};
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    std::fill(s.frame.begin(), s.frame.end(), 100);
    s.Run(0, 0.1, 333000);
    EXPECT_EQ(s.fades.out.remaining, frames[i].left) << "frame " << i;
    EXPECT_EQ(s.frame[0], frames[i].luma) << "frame " << i;
    EXPECT_EQ(s.overlay != Bytes(2 * Scene::kHalf, 0), frames[i].titleKept) << "frame " << i;
  }
  EXPECT_EQ(s.fades.in.remaining, 0);
}

// Mid-fade pixels worked out by hand from the blend formulas, with a
// cross-fade source that differs from the title: cross-fade at k = 127
// (5000 of 10000 left), fade-out at k = 76 (3000 of 10000 left).
TEST(Compositing, MidFadePixelsMatchHandComputedValues) {
  struct Pixel {
    std::uint8_t frame, color, alpha, sourceColor, sourceAlpha, crossFaded, fadedOut;
  };
  // Cross-fade of the first: c' = 200 + floor(-140 x 127 / 256) = 130,
  // a' = 220 + floor(-130 x 127 / 256) = 155, f' = ((101 x 100 + 128) >> 8) + 130 = 169.
  const Pixel pixels[] = {
      {100, 200, 220, 60, 90, 169, 135},
      {30, 40, 60, 180, 230, 122, 40},
      {250, 0, 0, 120, 255, 186, 250},
      {200, 235, 255, 235, 255, 236, 212},
  };
  // Each pixel in the luma plane and again in the first chroma plane.
  const std::size_t offsets[] = {0, Scene::kPixels};
  auto place = [&](Scene& s) {
    for (std::size_t at : offsets) {
      for (std::size_t i = 0; i < std::size(pixels); ++i) {
        s.frame[at + i] = pixels[i].frame;
        s.overlay[at + i] = pixels[i].color;
        s.overlay[Scene::kHalf + at + i] = pixels[i].alpha;
        s.fade[at + i] = pixels[i].sourceColor;
        s.fade[Scene::kHalf + at + i] = pixels[i].sourceAlpha;
      }
    }
  };
  Scene cross;
  place(cross);
  cross.fades.in.remaining = 5000;
  cross.Run(1.0, 0);
  Scene out;
  place(out);
  out.fades.out.remaining = 3000;
  out.Run(0, 1.0);
  for (std::size_t q = 0; q < Scene::kHalf; ++q) {
    const std::size_t at = q < Scene::kPixels ? 0 : Scene::kPixels;
    const std::size_t i = q - at;
    const bool placed = i < std::size(pixels);
    EXPECT_EQ(cross.frame[q], placed ? pixels[i].crossFaded : 100) << "cross-fade byte " << q;
    EXPECT_EQ(out.frame[q], placed ? pixels[i].fadedOut : 100) << "fade-out byte " << q;
  }
}

TEST(FadeLevel, RunsFrom255ToZeroAndStaysInTheByte) {
  EXPECT_EQ((Fade{1.0, 10000}.level()), 255);
  EXPECT_EQ((Fade{1.0, 5000}.level()), 127);
  EXPECT_EQ((Fade{1.0, 1}.level()), 0);
  EXPECT_EQ((Fade{1.0, 20000}.level()), 255);  // a duration shortened while its fade runs
}

// The opposite fade starts at the strength reached: the elapsed part of the
// old fade on the new one's scale.
TEST(Fade, ReversedStartsFromTheStrengthReached) {
  struct Case {
    Fade running;
    double seconds;
    std::int32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{{2.0, 5000}, 1.0, 7500}, Case{{1.0, 2500}, 2.0, 15000}, Case{{1.0, 10000}, 3.0, 0},
                        Case{{1.0, 15000}, 1.0, -5000},  // more left than the duration: no fade at all
                        Case{{0.0, 5000}, 1.0, 0}, Case{{nan, 5000}, 1.0, 0}, Case{{-1.0, 5000}, 1.0, 0},
                        Case{{1.0, std::numeric_limits<std::int32_t>::min()}, 1.0, 2147483647},
                        Case{{1e-12, 1}, 1.0, std::numeric_limits<std::int32_t>::min()}}) {
    const Fade reversed = c.running.Reversed(c.seconds);
    EXPECT_EQ(reversed.remaining, c.expected) << c.running.seconds << " s, " << c.running.remaining << " left";
    EXPECT_EQ(reversed.seconds, c.seconds);
  }
}

TEST(Counters, ConversionsTruncateAndPin) {
  EXPECT_EQ(Fade::Units(1.0), 10000);
  EXPECT_EQ(Fade::Units(0.33339), 3333);
  EXPECT_EQ(Fade::Units(-0.5), -5000);
  EXPECT_EQ(Fade::Units(1e12), 2147483647);
  EXPECT_EQ(Fade::Units(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(Fade::ToCounter(9666.9), 9666);
}

}  // namespace
}  // namespace vordic

namespace vordic {
namespace {

TEST(BlendSpans, CoverExactlyTheNonZeroAlphaOfEachPlane) {
  const std::size_t n = 16 * 8;  // 16 x 8 video
  std::vector<std::uint8_t> overlay(3 * n, 0);
  std::uint8_t* alpha = overlay.data() + n * 3 / 2;
  alpha[37] = alpha[60] = 9;  // luma
  alpha[n + 5] = 1;           // first chroma plane
  const BlendSpans s = BlendSpans::Of(overlay.data(), n);
  EXPECT_EQ(s.begin[0], 37u);
  EXPECT_EQ(s.end[0], 61u);
  EXPECT_EQ(s.begin[1], n + 5);
  EXPECT_EQ(s.end[1], n + 6);
  EXPECT_EQ(s.begin[2], s.end[2]);  // nothing in the second

  alpha[n + n / 4 + 2] = 3;
  const BlendSpans t = BlendSpans::Of(overlay.data(), n);
  const BlendSpans u = s.Union(t).Union(BlendSpans::Empty());
  EXPECT_EQ(u.begin[2], n + n / 4 + 2);
  EXPECT_EQ(u.begin[0], 37u);
  EXPECT_EQ(u.end[0], 61u);
}

TEST(BlendSpans, BlendingOnlyTheSpansGivesTheSameFrameForEveryBlend) {
  const std::size_t n = 64 * 32, half = n * 3 / 2;
  std::mt19937 rng(3);
  std::vector<std::uint8_t> overlay(3 * n, 0), source(3 * n, 0), frame(half);
  for (auto& v : frame) v = static_cast<std::uint8_t>(rng());
  // A title in rows 10..19 of the luma plane and the matching chroma rows.
  for (std::size_t row = 10; row < 20; ++row) {
    for (std::size_t x = 8; x < 40; ++x) {
      overlay[row * 64 + x] = static_cast<std::uint8_t>(rng() % 200);
      overlay[half + row * 64 + x] = static_cast<std::uint8_t>(rng());
      source[row * 64 + x + 4] = static_cast<std::uint8_t>(rng() % 100);
      source[half + row * 64 + x + 4] = static_cast<std::uint8_t>(rng());
    }
  }
  for (std::size_t q = n; q < half; q += 97) {
    overlay[q] = 50;
    overlay[half + q] = 200;
  }
  const BlendSpans spans = BlendSpans::Of(overlay.data(), n).Union(BlendSpans::Of(source.data(), n));
  for (const auto& [in, out] : {std::pair{0, 0}, std::pair{5000, 0}, std::pair{0, 5000}}) {
    std::vector<std::uint8_t> a = frame, b = frame;
    Fades ca{{1.0, in}, {1.0, out}}, cb = ca;
    const bool goneA = CompositeFrame(a.data(), n, overlay.data(), source.data(), ca, 333333);
    const bool goneB = CompositeFrame(b.data(), n, overlay.data(), source.data(), cb, 333333, &spans);
    EXPECT_EQ(a, b) << in << "/" << out;
    EXPECT_EQ(goneA, goneB);
    EXPECT_EQ(ca.in.remaining, cb.in.remaining);
    EXPECT_EQ(ca.out.remaining, cb.out.remaining);
  }
}

// An NV12 frame comes out of every blend with the bytes of the I420 frame of
// the same picture: its luma alike and its U,V pairs the I420 chroma planes,
// over the whole frame or only the spans, down to the last pair.
TEST(Compositing, InterleavedChromaGetsThePlanarBytes) {
  const std::size_t n = 64 * 32, half = n * 3 / 2, quarter = n / 4;
  std::mt19937 rng(5);
  std::vector<std::uint8_t> overlay(3 * n, 0), source(3 * n, 0), planar(half);
  for (auto& v : planar) v = static_cast<std::uint8_t>(rng());
  // A title in rows 10..19 and in the last rows, the source elsewhere, with
  // chroma reaching the end of the V plane.
  for (std::size_t row : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 30, 31}) {
    for (std::size_t x = 8; x < 64; ++x) {
      overlay[row * 64 + x] = static_cast<std::uint8_t>(rng() % 200);
      overlay[half + row * 64 + x] = static_cast<std::uint8_t>(rng());
    }
  }
  for (std::size_t q = n; q < half; q += 5) {
    overlay[q] = static_cast<std::uint8_t>(rng() % 120);
    overlay[half + q] = static_cast<std::uint8_t>(rng());
  }
  overlay[half - 1] = 90;
  overlay[2 * half - 1] = 255;
  for (std::size_t q = n + 40; q < n + quarter + 100; ++q) {
    source[q] = static_cast<std::uint8_t>(rng() % 100);
    source[half + q] = static_cast<std::uint8_t>(rng());
  }
  std::vector<std::uint8_t> interleaved(planar.begin(), planar.begin() + n);
  interleaved.resize(half);
  for (std::size_t i = 0; i < quarter; ++i) {
    interleaved[n + 2 * i] = planar[n + i];
    interleaved[n + 2 * i + 1] = planar[n + quarter + i];
  }
  const BlendSpans spans = BlendSpans::Of(overlay.data(), n).Union(BlendSpans::Of(source.data(), n));
  for (const BlendSpans* where : {static_cast<const BlendSpans*>(nullptr), &spans}) {
    for (const auto& [in, out] : {std::pair{0, 0}, std::pair{5000, 0}, std::pair{0, 5000}, std::pair{0, 3000}}) {
      SCOPED_TRACE(std::to_string(in) + "/" + std::to_string(out) + (where ? " spans" : " whole"));
      std::vector<std::uint8_t> a = planar, b = interleaved;
      Fades ca{{1.0, in}, {1.0, out}}, cb = ca;
      const bool goneA = CompositeFrame(a.data(), n, overlay.data(), source.data(), ca, 333333, where);
      const bool goneB =
          CompositeFrame(b.data(), n, overlay.data(), source.data(), cb, 333333, where, ChromaLayout::Interleaved);
      ASSERT_NE(a, planar) << "nothing was blended";
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin())) << "Y";
      for (std::size_t i = 0; i < quarter; ++i) {
        ASSERT_EQ(a[n + i], b[n + 2 * i]) << "U " << i;
        ASSERT_EQ(a[n + quarter + i], b[n + 2 * i + 1]) << "V " << i;
      }
      EXPECT_EQ(goneA, goneB);
      EXPECT_EQ(ca.in.remaining, cb.in.remaining);
      EXPECT_EQ(ca.out.remaining, cb.out.remaining);
    }
  }
}

}  // namespace
}  // namespace vordic
