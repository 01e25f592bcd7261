// The output's pace against the input's rate, on a clock the test steps.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/pace_meter.h"

namespace vordic::host {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// Frames leaving every stepMs from atMs for count frames, the index going on
// from next; the reading after each.
struct Feed {
  CPaceMeter& meter;
  long next = 0;
  std::int64_t at = 0;
  std::vector<PaceReading> readings;
  void Frames(int count, std::int64_t stepMs) {
    for (int i = 0; i < count; ++i) {
      meter.Frame(next++, at);
      readings.push_back(meter.Read(at));
      at += stepMs * kMs;
    }
  }
  bool AnyBehind(std::size_t from = 0) const {
    for (std::size_t i = from; i < readings.size(); ++i) {
      if (readings[i].behind) return true;
    }
    return false;
  }
};

TEST(PaceMeter, KeepingUpIsNeverBehindWhateverThePacing) {
  for (const bool realtime : {false, true}) {
    CPaceMeter meter({25, 1}, realtime);
    Feed feed{meter};
    feed.Frames(250, 40);  // ten seconds at 25 fps
    EXPECT_FALSE(feed.AnyBehind()) << realtime;
    const PaceReading r = feed.readings.back();
    EXPECT_NEAR(r.fps, 25, 0.6) << realtime;
    EXPECT_EQ(r.rate, 25);
    EXPECT_EQ(r.lateFrames, 0) << realtime;
    EXPECT_EQ(r.realtime, realtime);
  }
}

TEST(PaceMeter, ASlowOutputIsBehindOnceAWindowShowsItAndCatchesUpAfter) {
  struct Case {
    Rational rate;
    std::int64_t slowStepMs;
    double slowFps;
  } cases[] = {{{25, 1}, 101, 9.9}, {{30000, 1001}, 50, 20}, {{50, 1}, 25, 40}};
  for (const Case& c : cases) {
    CPaceMeter meter(c.rate, false);
    Feed feed{meter};
    feed.Frames(10, c.slowStepMs);
    // Too little to tell a rate by: not said yet.
    EXPECT_FALSE(feed.AnyBehind()) << c.rate.num;
    feed.Frames(static_cast<int>(3000 / c.slowStepMs), c.slowStepMs);
    EXPECT_TRUE(feed.readings.back().behind) << c.rate.num;
    EXPECT_NEAR(feed.readings.back().fps, c.slowFps, 0.6) << c.rate.num;
    const std::int64_t step = static_cast<std::int64_t>(1000.0 * c.rate.den / c.rate.num);
    feed.Frames(static_cast<int>(3000 / step), step);
    EXPECT_FALSE(feed.readings.back().behind) << c.rate.num;
  }
}

TEST(PaceMeter, PacedInRealTimeAStallIsBehindAtOnceAndItsFramesCountLate) {
  CPaceMeter meter({25, 1}, true);
  Feed feed{meter};
  feed.Frames(50, 40);
  // Nothing leaves for half a second: behind by the clock alone.
  EXPECT_FALSE(meter.Read(feed.at + 20 * kMs).behind);
  EXPECT_TRUE(meter.Read(feed.at + 500 * kMs).behind);
  // The frames held up leave in a rush, late, and the schedule is kept again.
  feed.at += 500 * kMs;
  feed.Frames(13, 1);
  EXPECT_GE(feed.readings.back().lateFrames, 12);
  feed.at = 40 * 63 * kMs;
  feed.Frames(100, 40);
  EXPECT_FALSE(feed.readings.back().behind);
  EXPECT_EQ(feed.readings.back().lateFrames, feed.readings[62].lateFrames) << "on time again, no more late";
}

TEST(PaceMeter, NoFramesOrNoRateSaysNothing) {
  CPaceMeter waiting({25, 1}, true);
  EXPECT_FALSE(waiting.Read(10'000 * kMs).behind);
  EXPECT_EQ(waiting.Read(10'000 * kMs).fps, 0);
  CPaceMeter unknown({0, 1}, true);
  Feed feed{unknown};
  feed.Frames(100, 500);
  EXPECT_FALSE(feed.AnyBehind());
  EXPECT_FALSE(feed.readings.back().realtime);
}

}  // namespace
}  // namespace vordic::host
