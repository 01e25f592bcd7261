/*
 * The muxer's thread calls Write and Boundary. These pass bytes to the live connection and keep a
 * copy of the header, up to kMaxHeader, until HeaderWritten. On a write or flush error, Lose moves
 * the connection to dead_ and asks for a reconnect. The thread that Start launches closes dead
 * connections, reopens through connect_ with Backoff delays, and leaves the new connection in
 * ready_; the next Boundary sends it the kept header and makes it live. mutex_ guards what both
 * threads share, while live_, header_ and lost_ belong to the writer.
 */
#include "host/output_link.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "host/output_target.h"
#include "host/video_io_internal.h"

namespace vordic::host {
namespace {

using Clock = std::chrono::steady_clock;

// Ends a connection's waits: at once while it opens; once open, two seconds
// after the stop, so that what a stopping run still writes can go while a
// stalled connection cannot hold it up.
struct InterruptGuard {
  explicit InterruptGuard(std::function<bool()> s) : stopping(std::move(s)) {}
  std::function<bool()> stopping;
  std::atomic<bool> open{false};
  bool seen = false;
  Clock::time_point seenAt;

  // FFmpeg calls this as the protocol's interrupt callback, and a nonzero result aborts the
  // blocking call. Before stopping it gives 0. While stopping and not yet open it gives 1 at once.
  // Once open, the first stopping call records the time, and 1 comes only after two seconds more.
  static int Check(void* opaque) {
    auto* g = static_cast<InterruptGuard*>(opaque);
    if (!g->stopping()) return 0;
    if (!g->open) return 1;
    const auto now = Clock::now();
    if (!g->seen) {
      g->seen = true;
      g->seenAt = now;
    }
    return now - g->seenAt > std::chrono::seconds(2) ? 1 : 0;
  }
};

class ProtocolConnection : public OutputLink::Connection {
 public:
  ProtocolConnection(AVIOContext* io, std::unique_ptr<InterruptGuard> guard) : io_(io), guard_(std::move(guard)) {}
  // The destructor body runs before members are destroyed, so guard_ still exists while
  // avio_closep may call its interrupt callback.
  ~ProtocolConnection() override { avio_closep(&io_); }
  int Write(const std::uint8_t* data, int size) override {
    avio_write(io_, data, size);
    // avio_write reports nothing itself, so the error is read from the context. A failure may
    // surface on a later call because of buffering.
    return io_->error < 0 ? io_->error : 0;
  }
  int Flush() override {
    avio_flush(io_);
    return io_->error < 0 ? io_->error : 0;
  }

 private:
  AVIOContext* io_;
  std::unique_ptr<InterruptGuard> guard_;  // outlives io_, whose protocol calls it
};

// The AVIOContext's write callback; opaque is the OutputLink that NewLinkContext passed to
// avio_alloc_context.
int WriteToLink(void* opaque, std::uint8_t* data, int size) {
  return static_cast<OutputLink*>(opaque)->Write(data, size);
}

}  // namespace

OutputLink::OutputLink(std::string name, Connect connect, Report report, const std::atomic<bool>* stop, Wait wait)
    : name_(std::move(name)),
      connect_(std::move(connect)),
      report_(std::move(report)),
      externalStop_(stop),
      wait_(std::move(wait)) {
  // Without a caller's wait, DefaultWait is used; it is woken by Stop through changed_.
  if (!wait_) wait_ = [this](double seconds) { return DefaultWait(seconds); };
  state_.name = name_;
  state_.live = true;
}

OutputLink::~OutputLink() { Shutdown(); }

void OutputLink::Shutdown() {
  // The reconnect thread is joined before the connections are reset without the lock, so it can no
  // longer be moving ready_ or dead_.
  Stop();
  if (thread_.joinable()) thread_.join();
  // Closed here, before what their interrupt callbacks ask.
  live_.reset();
  ready_.reset();
  dead_.reset();
  std::lock_guard lock(mutex_);
  state_.connected = false;
}

double OutputLink::Backoff(int attempt) {
  static constexpr double kSteps[] = {0.5, 1, 2, 4};
  // Attempts 0 to 3 wait 0.5, 1, 2 and 4 seconds; attempt 4 and later, and any negative attempt,
  // wait 5.
  return attempt >= 0 && attempt < 4 ? kSteps[attempt] : 5;
}

bool OutputLink::stopping() const { return stop_ || (externalStop_ && externalStop_->load()); }

void OutputLink::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

bool OutputLink::DefaultWait(double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::unique_lock lock(mutex_);
  // The run's stop flag wakes no one: it is looked at every 50 ms.
  while (!stopping()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    changed_.wait_for(lock, std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

bool OutputLink::Start(std::string* why) {
  // Called on the caller's thread without the lock. The reconnect thread is started only after
  // success, so a failed Start leaves no thread to join.
  live_ = connect_([this] { return stopping(); }, why);
  std::lock_guard lock(mutex_);
  if (!live_) {
    state_.failed = true;
    state_.error = *why;
    return false;
  }
  state_.connected = true;
  thread_ = std::thread([this] { Reconnect(); });
  return true;
}

int OutputLink::Write(const std::uint8_t* data, int size) {
  // Once the output is given up, every write returns the same negative code.
  if (failedCode_ < 0) return failedCode_;
  if (size <= 0) return 0;
  // Until HeaderWritten, every byte is also kept as header. When the total would pass kMaxHeader,
  // the copy is freed and headerWhole_ stays false. For example, 600 KiB then 500 KiB would make
  // 1100 KiB, over the 1 MiB limit, so a later loss gives the output up.
  if (!headerDone_ && headerWhole_) {
    if (header_.size() + static_cast<std::size_t>(size) <= kMaxHeader) {
      header_.insert(header_.end(), data, data + size);
    } else {
      headerWhole_ = false;
      std::vector<std::uint8_t>().swap(header_);
    }
  }
  // While lost, or after Shutdown has reset live_, bytes are counted as dropped but reported as
  // written, so the muxer goes on.
  if (!lost_ && live_) {
    const int rc = live_->Write(data, size);
    if (rc >= 0) return size;
    Lose(rc, Error(rc));
    // Lose sets failedCode_ only when giving up; otherwise this write's bytes fall through and are
    // counted as dropped.
    if (failedCode_ < 0) return failedCode_;
  }
  std::lock_guard lock(mutex_);
  state_.bytesDropped += static_cast<std::uint64_t>(size);
  return size;
}

void OutputLink::HeaderWritten() { headerDone_ = true; }

void OutputLink::Lose(int code, const std::string& reason) {
  lost_ = true;
  lostAt_ = Clock::now();
  // Without the whole header, a new connection could not start from the beginning of the stream,
  // so the output is given up instead of reconnected.
  const bool giveUp = !headerWhole_;
  {
    std::lock_guard lock(mutex_);
    // The lost connection is handed to the reconnect thread for closing, and wanted_ wakes it to
    // open a new one.
    dead_ = std::move(live_);
    state_.connected = false;
    state_.error = reason;
    if (giveUp) {
      state_.failed = true;
    } else {
      wanted_ = true;
    }
  }
  changed_.notify_all();
  if (giveUp) {
    // A non-negative code is replaced by EIO, so failedCode_ is always negative once set.
    failedCode_ = code < 0 ? code : AVERROR(EIO);
    if (report_) {
      report_("output '" + name_ + "' lost: " + reason + "; its header is larger than " +
              std::to_string(kMaxHeader >> 20) + " MiB and cannot be sent again, so it is given up");
    }
    return;
  }
  // No reconnecting line while stopping, since Reconnect then returns instead of opening again.
  if (report_ && !stopping()) report_("output '" + name_ + "' lost: " + reason + "; reconnecting");
}

void OutputLink::Boundary() {
  if (failedCode_ < 0) return;
  if (!lost_) {
    if (!live_) return;  // shut down
    if (const int rc = live_->Flush(); rc < 0) Lose(rc, Error(rc));
    return;
  }
  // A new connection starts with the whole header, so not before it is.
  if (!headerDone_) return;
  // ready_ is taken under the lock; while it is empty the reconnect is still under way and bytes
  // go on being dropped.
  std::unique_ptr<Connection> fresh;
  {
    std::lock_guard lock(mutex_);
    fresh = std::move(ready_);
  }
  if (!fresh) return;
  // With no header kept, the new connection only gets a flush before taking over.
  int rc = header_.empty() ? 0 : fresh->Write(header_.data(), static_cast<int>(header_.size()));
  if (rc >= 0) rc = fresh->Flush();
  if (rc < 0) {
    // Lost again at once: opened again later.
    {
      std::lock_guard lock(mutex_);
      dead_ = std::move(fresh);
      wanted_ = true;
      state_.error = Error(rc);
    }
    changed_.notify_all();
    return;
  }
  live_ = std::move(fresh);
  lost_ = false;
  // The time since the loss goes into the back line, printed to one decimal, such as "back after
  // 3.2 s".
  const double seconds = std::chrono::duration<double>(Clock::now() - lostAt_).count();
  {
    std::lock_guard lock(mutex_);
    state_.connected = true;
    // Only a connection that took the header and the flush counts as a reconnect.
    ++state_.reconnects;
  }
  if (report_) {
    char after[32];
    std::snprintf(after, sizeof after, "%.1f", seconds);
    report_("output '" + name_ + "' back after " + after + " s");
  }
}

void OutputLink::Reconnect() {
  // Each failed attempt is the link's to tell (its reason in State), not the log's.
  HushLogOnThisThread();
  for (;;) {
    std::unique_ptr<Connection> dead;
    bool wanted = false;
    {
      std::unique_lock lock(mutex_);
      // Wakes on a stop, a reconnect request, or a connection to close.
      changed_.wait(lock, [&] { return stop_ || wanted_ || dead_; });
      dead = std::move(dead_);
      wanted = std::exchange(wanted_, false);
    }
    dead.reset();  // closed here, so that the writer never waits for it
    if (stopping()) return;
    // A dead connection without a request only needed closing.
    if (!wanted) continue;
    // attempt starts from 0 for each loss, so every loss begins again at 0.5 s.
    for (int attempt = 0;; ++attempt) {
      // wait_ gives false once stopping, ending the thread.
      if (!wait_(Backoff(attempt))) return;
      std::string why;
      std::unique_ptr<Connection> fresh = connect_([this] { return stopping(); }, &why);
      if (fresh) {
        std::lock_guard lock(mutex_);
        ready_ = std::move(fresh);
        break;
      }
      if (stopping()) return;
      std::lock_guard lock(mutex_);
      // Each failed attempt's reason replaces the last in state_.error, which State reports.
      state_.error = why;
    }
  }
}

OutputState OutputLink::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool OutputLink::Pending() const {
  std::lock_guard lock(mutex_);
  return ready_ != nullptr;
}

// Reads 0 once the header has been given up.
std::size_t OutputLink::headerBytes() const { return headerWhole_ ? header_.size() : 0; }

// Only live outputs over a byte-stream protocol reconnect: the rtp, srtp and rtsp schemes are
// excluded. The format must write through an AVIOContext, without AVFMT_NOFILE. An unknown format
// name gives false.
bool Reconnects(const std::string& output, const std::string& format) {
  if (!IsLiveOutput(output)) return false;
  const std::string scheme = OutputScheme(output);
  if (scheme == "rtp" || scheme == "srtp" || scheme == "rtsp") return false;
  InitOnce();
  const AVOutputFormat* f = av_guess_format(format.c_str(), nullptr, nullptr);
  return f && !(f->flags & AVFMT_NOFILE);
}

OutputLink::Connect ConnectTo(std::string url, std::vector<std::pair<std::string, std::string>> options,
                              std::function<void(std::vector<std::string>)> taken) {
  // Shared by every copy of the returned function, so taken runs once across all reconnects.
  auto told = std::make_shared<std::once_flag>();
  return [url = std::move(url), options = std::move(options), taken = std::move(taken), told](
             const std::function<bool()>& stopping, std::string* why) -> std::unique_ptr<OutputLink::Connection> {
    // One guard per attempt, handed to the connection, since FFmpeg keeps its pointer for as long
    // as io is open.
    auto guard = std::make_unique<InterruptGuard>(stopping);
    const AVIOInterruptCB interrupt{&InterruptGuard::Check, guard.get()};
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : options) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    AVIOContext* io = nullptr;
    const int rc = avio_open2(&io, url.c_str(), AVIO_FLAG_WRITE, &interrupt, &dict);
    if (rc >= 0 && taken) {
      // avio_open2 removes from dict the options it consumed, so keys missing afterwards are the
      // ones taken. This is reported only after the first successful open.
      std::call_once(*told, [&] {
        std::vector<std::string> keys;
        for (const auto& [key, value] : options) {
          if (!av_dict_get(dict, key.c_str(), nullptr, 0)) keys.push_back(key);
        }
        taken(std::move(keys));
      });
    }
    av_dict_free(&dict);
    if (rc < 0) {
      *why = stopping() ? std::string("the run is stopping") : Error(rc);
      return nullptr;
    }
    // From here on Check allows the two-second grace before interrupting.
    guard->open = true;
    return std::make_unique<ProtocolConnection>(io, std::move(guard));
  };
}

AVIOContext* NewLinkContext(OutputLink& link) {
  constexpr int kBuffer = 32768;
  // The buffer comes from av_malloc because FFmpeg may replace it. FreeLinkContext therefore frees
  // pb->buffer as it stands, then the context.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
  if (!buffer) return nullptr;
  // Write-only, with no read or seek callbacks; seekable 0 tells the muxer it cannot go back.
  AVIOContext* pb = avio_alloc_context(buffer, kBuffer, 1, &link, nullptr, &WriteToLink, nullptr);
  if (!pb) {
    av_free(buffer);
    return nullptr;
  }
  pb->seekable = 0;
  return pb;
}

void FreeLinkContext(AVIOContext** pb) {
  // Accepts null and an already freed context; avio_context_free leaves *pb null.
  if (!pb || !*pb) return;
  av_freep(&(*pb)->buffer);
  avio_context_free(pb);
}

}  // namespace vordic::host
