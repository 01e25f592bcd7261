#pragma once
// The source of tavrin run's graph: a function fills each frame, and the cues
// for a frame are played right before it goes downstream, on the streaming
// thread, so a title change lands on exactly that frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/dshow/source.h"

namespace vordic::host {

class CHostSource : public CSourceFilter {
 public:
  // Fills out with frame index and its start time; false ends the stream, with
  // why set when that is an error rather than the end of the input.
  using Producer = std::function<bool(long index, std::uint8_t* out, std::int64_t* start, std::string* why)>;
  // limit is the number of frames to send, or -1 for all the producer has;
  // the stream also ends once stop is set.
  CHostSource(const AM_MEDIA_TYPE& mt, REFERENCE_TIME frameTime, long limit, const std::atomic<bool>& stop,
              Producer produce, std::function<void(long)> beforeFrame);
  // Frames leave at the input's rate, frame n at n frame times after the
  // first, rather than as fast as they are made.
  void SetRealtime(bool realtime) { realtime_ = realtime; }
  // Live, in real time: a frame more than kLateSlots frame times late gives
  // up the slots it missed, so that the output's times stay on the clock and
  // nothing queues; onSkip hears how many were skipped and the slot reached.
  // Frame indices then count slots on the output's timeline.
  static constexpr long kLateSlots = 3;
  void SkipWhenLate(std::function<void(long skipped, long slot)> onSkip) { onSkip_ = std::move(onSkip); }
  ~CHostSource() override;
  const std::string& error() const { return error_; }

 protected:
  bool FillFrame(long index, IMediaSample* sample) override;

 private:
  REFERENCE_TIME frameTime_;
  long limit_;
  const std::atomic<bool>& stop_;
  Producer produce_;
  std::function<void(long)> beforeFrame_;
  std::string error_;
  bool realtime_ = false;
  std::function<void(long, long)> onSkip_;
  long skipped_ = 0;  // slots given up so far
  std::chrono::steady_clock::time_point began_;
};

}  // namespace vordic::host
