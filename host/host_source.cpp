/*
 * Feeds tavrin run's graph from a producer function. Each FillFrame asks the producer for one
 * frame in the sample's buffer, plays that slot's cues through beforeFrame, then stamps the sample
 * from its start to one frame time later. In real time, a frame waits for its slot, and slots a
 * frame is too late for are skipped and counted in skipped_, so later indices map onto later
 * slots.
 */
#include "host/host_source.h"

#include <algorithm>
#include <thread>

namespace vordic::host {
namespace {

// The host's own source is made directly, never through the registry.
constexpr CLSID kHostSourceClassId = MakeGuid("{6C1E3D0A-57B2-4F0E-9C1D-2B7A0E5F4A21}");

}  // namespace

CHostSource::CHostSource(const AM_MEDIA_TYPE& mt, REFERENCE_TIME frameTime, long limit, const std::atomic<bool>& stop,
                         Producer produce, std::function<void(long)> beforeFrame)
    : CSourceFilter("host source", kHostSourceClassId, mt),
      frameTime_(frameTime),
      limit_(limit),
      stop_(stop),
      produce_(std::move(produce)),
      beforeFrame_(std::move(beforeFrame)) {}

CHostSource::~CHostSource() { StopThread(); }

bool CHostSource::FillFrame(long index, IMediaSample* sample) {
  long slot = index + skipped_;
  if (stop_ || (limit_ >= 0 && slot >= limit_)) return false;
  if (realtime_) {
    const auto now = std::chrono::steady_clock::now();
    if (index == 0) began_ = now;
    // REFERENCE_TIME counts 100 ns units: with frameTime 400000 (40 ms), slot 10 is due 400 ms
    // after the first frame.
    const auto at = [&](long n) { return began_ + std::chrono::nanoseconds(static_cast<std::int64_t>(n) * frameTime_ * 100); };
    if (onSkip_ && now > at(slot + kLateSlots)) {
      // At 40 ms a frame, slot 5 seen 500 ms in is past slot 8's time, so reached is 12 and seven
      // slots are skipped.
      const long reached = static_cast<long>((now - began_) / std::chrono::nanoseconds(frameTime_ * 100));
      onSkip_(reached - slot, reached);
      skipped_ += reached - slot;
      slot = reached;
      if (limit_ >= 0 && slot >= limit_) return false;
    }
    const auto due = at(slot);
    // In short steps, so that a stop is seen within one.
    for (auto t = now; t < due && !stop_; t = std::chrono::steady_clock::now()) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(due - t, std::chrono::milliseconds(20)));
    }
    if (stop_) return false;
  }
  std::uint8_t* p = nullptr;
  sample->GetPointer(&p);
  std::int64_t start = 0;
  if (!produce_(slot, p, &start, &error_)) return false;
  beforeFrame_(slot);
  const REFERENCE_TIME stop = start + frameTime_;
  sample->SetTime(&start, &stop);
  sample->SetActualDataLength(static_cast<std::int32_t>(MediaType().lSampleSize));
  sample->SetSyncPoint(true);
  return true;
}

}  // namespace vordic::host
