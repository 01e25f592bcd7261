/*
 * Keeps a live input's frames reaching the show when the sender drops. A reader thread pushes
 * decoded frames into a short queue, and the show's Take removes one per output frame, repeating
 * the last frame or showing the slate when none is waiting. When reading fails, the thread reopens
 * the input through reopen, with backoff delays. It tags each frame with the opening that read it
 * and keeps the new opening's sound in step with the show. All shared state sits under mutex_, and
 * changed_ wakes either side on any change.
 */
#include "host/live_input.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vordic::host {

// Capture devices are recognised by format name. Otherwise the URL scheme, compared without regard
// to case, decides, or a /dev/video path when there is no scheme.
bool IsLiveInput(const std::string& url, const std::string& format) {
  static const char* const kDevices[] = {"v4l2", "video4linux2", "x11grab", "kmsgrab", "fbdev", "lavfi", "decklink"};
  for (const char* d : kDevices) {
    if (format == d) return true;
  }
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return url.rfind("/dev/video", 0) == 0;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char* const kLive[] = {"srt", "rtmp", "rtmps", "rtmpt", "rtmpe", "udp", "rtp", "rtsp", "rtsps", "rist",
                                      "tcp", "mmsh", "mmst"};
  for (const char* s : kLive) {
    if (scheme == s) return true;
  }
  return false;
}

// backoff lists the milliseconds to wait before each reopening attempt, with the last repeated.
// Empty means one second every time.
LiveFeed::LiveFeed(VideoReader& first, std::size_t frameBytes, bool yv12, Reopen reopen, Notice notice,
                   Backoff backoff)
    : first_(first),
      frameBytes_(frameBytes),
      yv12_(yv12),
      reopen_(std::move(reopen)),
      notice_(std::move(notice)),
      backoff_(backoff.empty() ? Backoff{1000} : std::move(backoff)) {}

LiveFeed::~LiveFeed() { Stop(); }

void LiveFeed::SetSlate(std::vector<std::uint8_t> frame) {
  std::lock_guard lock(mutex_);
  // A slate of the wrong size is ignored, so a shown slate always fills out exactly.
  if (frame.size() == frameBytes_) slate_ = std::move(frame);
}

void LiveFeed::Start() {
  std::lock_guard lock(mutex_);
  // Starts the thread at most once, and never after Stop.
  if (thread_.joinable() || stopping_) return;
  current_ = &first_;
  thread_ = std::thread([this] { ReadLoop(); });
}

void LiveFeed::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Interrupting the open reader wakes a read or open that is blocked, so the thread sees
    // stopping_.
    if (current_) current_->Interrupt();
  }
  changed_.notify_all();
  // Not joined from the reader thread itself, since a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool LiveFeed::Push(VideoReader& reader, std::string* why) {
  Frame frame;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Reuses the buffer of a shown or dropped frame when one is free.
    if (!free_.empty()) {
      frame.bytes = std::move(free_.back());
      free_.pop_back();
    }
    // The frame records which opening read it, so Take moves the sound shift only for the current
    // opening's frames.
    frame.reader = opened_;
  }
  frame.bytes.resize(frameBytes_);
  // The read runs outside the lock, so a slow input holds up neither Take nor Stop.
  if (!reader.Next(frame.bytes.data(), &frame.start, why, yv12_)) return false;
  {
    std::lock_guard lock(mutex_);
    // The show has fallen behind the feed: the oldest waiting frame makes room.
    if (waiting_.size() >= kWaiting) {
      free_.push_back(std::move(waiting_.front().bytes));
      waiting_.erase(waiting_.begin());
      ++reading_.dropped;
    }
    waiting_.push_back(std::move(frame));
    ++reading_.received;
  }
  changed_.notify_all();
  return true;
}

bool LiveFeed::WaitBeforeAttempt(int ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
  return !stopping_;
}

void LiveFeed::ReadLoop() {
  std::unique_ptr<VideoReader> again;  // every reader after the first
  VideoReader* reader = &first_;
  for (;;) {
    std::string why;
    while (Push(*reader, &why)) {
    }
    const auto lost = std::chrono::steady_clock::now();
    bool slate = false;
    {
      std::lock_guard lock(mutex_);
      // Cleared before the failed reader is released, so Stop never interrupts a reader that is
      // gone.
      current_ = nullptr;
      if (stopping_) return;
      reading_.live = false;
      reading_.reason = why.empty() ? "the sender stopped" : why;
      slate = !slate_.empty();
    }
    changed_.notify_all();
    notice_("lost", "the input was lost (" + (why.empty() ? std::string("the sender stopped") : why) +
                        "); the show goes on with " + (slate ? "the slate" : "its last frame") +
                        " while the input is opened again");
    // The reader that failed is done with; the first stays, since the
    // output keeps what it said of the input's streams.
    if (reader != &first_) again.reset();
    for (std::size_t attempt = 0;; ++attempt) {
      // A backoff of {1000, 2000, 5000} waits 1, 2, 5, 5, ... seconds. false means Stop was
      // called.
      if (!WaitBeforeAttempt(backoff_[std::min(attempt, backoff_.size() - 1)])) return;
      auto next = std::make_unique<VideoReader>();
      // Its sound joins the first opening's, on the show's clock from about
      // where the show is now.
      next->FollowOn(first_);
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        current_ = next.get();
        // Set before the open, so that Stop can interrupt it. The new reader's frames, tagged with
        // opened_ after its increment below, then match currentOpening_.
        currentOpening_ = opened_ + 1;
        next->SetOthersShift(shownAt_);
      }
      std::string failed;
      const bool opened = reopen_(*next, &failed);
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          current_ = nullptr;
          return;
        }
        if (!opened) {
          current_ = nullptr;
          reading_.reason = failed;
          // The reason shown becomes the latest failure, and the loop tries again after the next
          // wait.
          continue;
        }
      }
      {
        std::lock_guard lock(mutex_);
        ++opened_;
      }
      if (!next->followsOn()) {
        notice_("streams", "the input came back with other streams than it had; its sound is left out");
      }
      again = std::move(next);
      reader = again.get();
      break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
    {
      std::lock_guard lock(mutex_);
      reading_.live = true;
      reading_.reason.clear();
      ++reading_.reconnects;
    }
    char text[128];
    std::snprintf(text, sizeof text, "the input is back after %.1f s", seconds);
    notice_("back", text);
  }
}

void LiveFeed::Take(std::uint8_t* out, std::int64_t showTime) {
  std::unique_lock lock(mutex_);
  // Only the first Take waits, for a frame, a stop or a lost input. After that the show never
  // blocks on the feed.
  if (!shownAny_) changed_.wait(lock, [&] { return !waiting_.empty() || stopping_ || !reading_.live; });
  shownAt_ = showTime;
  if (!waiting_.empty()) {
    Frame& next = waiting_.front();
    std::swap(last_, next.bytes);
    // The swap makes last_ the newest shown frame and hands its old buffer to free_.
    if (!next.bytes.empty()) free_.push_back(std::move(next.bytes));
    // The input's sound follows the frames as they are shown, held and dropped.
    if (next.reader == currentOpening_ && current_) current_->SetOthersShift(showTime - next.start);
    waiting_.erase(waiting_.begin());
    shownAny_ = true;
    std::memcpy(out, last_.data(), frameBytes_);
    return;
  }
  if (shownAny_) ++reading_.held;
  // The slate is shown only while the input is lost. While the input is live but nothing is
  // waiting, the last frame is repeated.
  const std::vector<std::uint8_t>& shown = !reading_.live && !slate_.empty() ? slate_ : last_;
  if (shown.size() == frameBytes_) {
    std::memcpy(out, shown.data(), frameBytes_);
  } else {
    // Until a frame of the right size exists, the output is all zero bytes.
    std::memset(out, 0, frameBytes_);
  }
}

FeedReading LiveFeed::Read() const {
  std::lock_guard lock(mutex_);
  return reading_;
}

}  // namespace vordic::host
