#pragma once
// A live input (a stream that arrives as it is sent, or a camera) read on a
// thread of its own and handed to the show at the show's pace: the newest
// waiting frame when there is one, the last frame again (or the slate) when
// there is none. When the feed stops, the show goes on and the input is
// opened again with backoff; when the show falls behind, waiting frames are
// dropped, oldest first, so that at most a few wait and memory stays bounded.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/video_io.h"

namespace vordic::host {

// Whether an input arrives in real time by itself: a network stream (SRT,
// RTMP, UDP, RTP, RTSP, RIST, TCP) or a capture device.
bool IsLiveInput(const std::string& url, const std::string& format);

// The feed as the show sees it.
struct FeedReading {
  bool live = true;          // frames are arriving
  long reconnects = 0;       // times the feed came back
  long received = 0;         // frames read from it
  long held = 0;             // frames the show sent again (or the slate) for want of a new one
  long dropped = 0;          // frames the feed sent that the show had no room for
  std::string reason;        // why it was lost, while it is
};

class LiveFeed {
 public:
  // How many frames may wait for the show; more and the oldest is dropped.
  static constexpr std::size_t kWaiting = 4;
  // Opens the input again into a fresh reader laid out as the first (same
  // size, padding and turn); false with why when it cannot.
  using Reopen = std::function<bool(VideoReader& reader, std::string* why)>;
  // Told what happened to the feed: "lost" or "back", with a line for people.
  using Notice = std::function<void(const std::string& event, const std::string& text)>;
  // Backoff between attempts to open the input again, in milliseconds.
  using Backoff = std::vector<int>;

  LiveFeed(VideoReader& first, std::size_t frameBytes, bool yv12, Reopen reopen, Notice notice,
           Backoff backoff = {500, 1000, 2000, 4000, 5000});
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // The picture shown while the feed is lost; by default its last frame.
  void SetSlate(std::vector<std::uint8_t> frame);
  // Starts reading.
  void Start();
  // Any thread: stops reading and any wait to open again, at once.
  void Stop();
  // The show's thread: the frame to show next into out (frameBytes), at
  // showTime on the show's clock (100-ns units), which the input's other
  // streams follow. Waits for the very first frame only; after it, never
  // waits.
  void Take(std::uint8_t* out, std::int64_t showTime);
  // Any thread.
  FeedReading Read() const;

 private:
  void ReadLoop();
  bool Push(VideoReader& reader, std::string* why);
  bool WaitBeforeAttempt(int ms);

  VideoReader& first_;
  const std::size_t frameBytes_;
  const bool yv12_;
  Reopen reopen_;
  Notice notice_;
  Backoff backoff_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  struct Frame {
    std::vector<std::uint8_t> bytes;
    std::int64_t start = 0;  // on the input's clock
    long reader = 0;         // which opening of the input read it
  };
  std::vector<std::vector<std::uint8_t>> free_;  // buffers ready to be read into
  std::vector<Frame> waiting_;                   // frames read, oldest first
  std::vector<std::uint8_t> last_;                  // the last frame shown
  std::vector<std::uint8_t> slate_;
  bool shownAny_ = false;
  bool stopping_ = false;
  VideoReader* current_ = nullptr;  // the reader being read, for Stop
  long opened_ = 0;                 // openings of the input after the first
  long currentOpening_ = 0;         // the one current_ is
  std::int64_t shownAt_ = 0;        // the show's time of the last frame taken
  FeedReading reading_;
  std::thread thread_;
};

}  // namespace vordic::host
