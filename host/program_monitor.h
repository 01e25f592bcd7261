#pragma once
// The program monitor: the output video as it leaves the overlay, a few frames
// per second as JPEG for the console. The streaming thread only copies a frame
// now and then into a buffer made at the start, and never waits; a thread of
// the monitor's own scales and encodes it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vordic::host {

class CProgramMonitor {
 public:
  // Frames of width x height I420; at most framesPerSecond of them are
  // encoded, no wider than maxWidth.
  CProgramMonitor(int width, int height, double framesPerSecond = 8, int maxWidth = 640);
  ~CProgramMonitor();
  CProgramMonitor(const CProgramMonitor&) = delete;
  CProgramMonitor& operator=(const CProgramMonitor&) = delete;

  // False when the encoder cannot be had; the monitor then shows nothing.
  bool Start(std::string* why);
  void Stop();

  // Streaming thread: takes the frame if one is due and the encoder is free.
  void Offer(const std::uint8_t* frame, bool yv12 = false);
  // Any thread: the newest JPEG; false before the first.
  bool Latest(std::string& jpeg) const;
  // And how long ago, by the steady clock, its frame was taken from the stream.
  bool Latest(std::string& jpeg, std::int64_t& ageMs) const;
  // Frames encoded so far.
  long encoded() const;

 private:
  void Encode();

  struct Codec;
  const int width_, height_, outWidth_, outHeight_;
  const std::int64_t intervalNs_;
  std::unique_ptr<Codec> codec_;
  std::vector<std::uint8_t> pending_;
  std::int64_t lastOffer_ = 0;
  std::int64_t pendingTaken_ = 0, latestTaken_ = 0;  // steady clock, ns
  bool havePending_ = false, stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string latest_;
  long encoded_ = 0;
  std::thread thread_;
};

}  // namespace vordic::host
