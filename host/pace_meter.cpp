#include "host/pace_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vordic::host {
namespace {

// Falling behind is said at under 95 % of the input's rate, or a frame due
// longer ago than kLateFrames frames (and kLateFloorNs); it is over at 98 %
// and no more than a frame late. The gap keeps a rate near the line from
// flickering.
constexpr double kBehindShare = 0.95, kCaughtUpShare = 0.98;
constexpr std::int64_t kLateFrames = 3, kLateFloorNs = 150'000'000, kOnTimeFloorNs = 50'000'000;
// Frames kept, at most: beyond twice the input's rate a window is never behind.
constexpr std::size_t kMaxTimes = 4096;

}  // namespace

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CPaceMeter::CPaceMeter(Rational rate, bool realtime, std::int64_t windowNs)
    : rate_(rate.num > 0 && rate.den > 0 ? static_cast<double>(rate.num) / rate.den : 0),
      realtime_(realtime && rate_ > 0),
      windowNs_(std::max<std::int64_t>(windowNs, 1'000'000)),
      frameNs_(rate_ > 0 ? static_cast<std::int64_t>(std::llround(1e9 / rate_)) : 0) {
  const double perWindow = rate_ * static_cast<double>(windowNs_) / 1e9;
  times_.assign(std::clamp<std::size_t>(static_cast<std::size_t>(perWindow * 2) + 16, 16, kMaxTimes), 0);
}

void CPaceMeter::Frame(long index, std::int64_t nowNs) {
  std::lock_guard lock(mutex_);
  if (lastIndex_ < 0) first_ = nowNs - (realtime_ ? index * frameNs_ : 0);
  lastIndex_ = index;
  times_[next_] = nowNs;
  next_ = (next_ + 1) % times_.size();
  count_ = std::min(count_ + 1, times_.size());
  if (realtime_) {
    lastLag_ = nowNs - (first_ + index * frameNs_);
    if (lastLag_ > frameNs_) ++late_;
  }
}

PaceReading CPaceMeter::Read(std::int64_t nowNs) {
  std::lock_guard lock(mutex_);
  PaceReading r;
  r.rate = rate_;
  r.realtime = realtime_;
  r.lateFrames = late_;
  r.skipped = skipped_;
  if (lastIndex_ < 0 || rate_ <= 0) return r;
  // Newest first, back to the window's start.
  std::size_t inWindow = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    const std::int64_t t = times_[(next_ + times_.size() - 1 - k) % times_.size()];
    if (t <= nowNs - windowNs_) break;
    ++inWindow;
  }
  const std::int64_t ran = nowNs - first_;
  const std::int64_t span = std::clamp<std::int64_t>(ran, 1, windowNs_);
  r.fps = static_cast<double>(inWindow) * 1e9 / static_cast<double>(span);
  // Only a whole window tells a rate; lateness shows at once.
  const bool judged = ran >= windowNs_;
  std::int64_t lag = 0;
  if (realtime_) lag = std::max(lastLag_, nowNs - (first_ + (lastIndex_ + 1) * frameNs_));
  const bool slow = judged && r.fps < kBehindShare * rate_;
  const bool late = realtime_ && lag > std::max(kLateFrames * frameNs_, kLateFloorNs);
  if (slow || late) {
    behind_ = true;
  } else if (behind_) {
    const bool caughtUp = !judged || r.fps >= kCaughtUpShare * rate_;
    const bool onTime = !realtime_ || lag <= std::max(frameNs_, kOnTimeFloorNs);
    if (caughtUp && onTime) behind_ = false;
  }
  r.behind = behind_;
  return r;
}

}  // namespace vordic::host

namespace vordic::host {

void CPaceMeter::Skipped(long n) {
  std::lock_guard lock(mutex_);
  skipped_ += n;
}

}  // namespace vordic::host
