#pragma once
// Whether the output keeps up with the input: frames counted as they leave,
// over a sliding window, by a clock the caller reads (so that tests step
// their own). Falling behind is said when the output's rate drops under the
// input's, or, paced in real time, when frames leave later than due.

#include <cstdint>
#include <mutex>
#include <vector>

#include "host/video_io.h"

namespace vordic::host {

struct PaceReading {
  double rate = 0;  // the input's frames per second
  double fps = 0;   // the output's, over the window
  bool behind = false;
  long lateFrames = 0;  // paced in real time: frames that left over a frame late
  bool realtime = false;
  long skipped = 0;  // slots the output gave up to stay on the clock
};

class CPaceMeter {
 public:
  CPaceMeter(Rational rate, bool realtime, std::int64_t windowNs = 2'000'000'000);

  // The sink's thread, as frame index (from 0) leaves at nowNs. Allocates
  // nothing.
  void Frame(long index, std::int64_t nowNs);
  // Any thread: the pace at nowNs, a stall since the last frame counted.
  PaceReading Read(std::int64_t nowNs);
  // Any thread: n slots given up to catch up with the clock.
  void Skipped(long n);

 private:
  const double rate_;
  const bool realtime_;
  const std::int64_t windowNs_, frameNs_;
  std::mutex mutex_;
  std::vector<std::int64_t> times_;  // a ring of the latest frames' times
  std::size_t next_ = 0, count_ = 0;
  std::int64_t first_ = 0;  // when frame 0 left, the start of the schedule
  long lastIndex_ = -1;
  std::int64_t lastLag_ = 0;
  long late_ = 0;
  long skipped_ = 0;
  bool behind_ = false;
};

// The steady clock in nanoseconds, for the meter in the program.
std::int64_t SteadyNs();

}  // namespace vordic::host
