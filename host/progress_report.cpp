/*
 * Reports how far a run has come, as a line for people and as FFmpeg-style key=value blocks, and
 * writes those blocks so that a slow or vanished reader never stalls the run. ProgressReport
 * derives fps, speed, percent and time left from each reading against the start time it was built
 * with, and BlockDue limits blocks to one per interval. ProgressSink opens its target
 * non-blocking. Its Write polls and writes until a deadline and finishes any block it has begun.
 * After its first failure it reports once and refuses every later write.
 */
#include "host/progress_report.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vordic::host {
namespace {

// Text longer than the 64-byte buffer is cut short by snprintf.
std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// write() with SIGPIPE held back on this thread alone: a reader that went is
// told by EPIPE, and the rest of the program keeps its own handling.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // Only a SIGPIPE raised by this write may be consumed below. One already pending from elsewhere
  // is left to be delivered when the old mask returns.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !wasPending) {
    // The signal this write raised, taken back before it is unblocked.
    const timespec none{0, 0};
    // A zero timeout takes the pending SIGPIPE without waiting. Otherwise, restoring the mask
    // would deliver it.
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // Restored because the calls above can change errno, and the caller inspects it.
  errno = saved;
  return n;
}

}  // namespace

std::string ClockText(double seconds, int decimals) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  seconds = std::min(seconds, 3.6e9);  // a bounded text for any reading
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // The value is rounded to whole units before it is split, so 59.996 with 2 decimals becomes 6000
  // units and prints 00:01:00.00, not a seconds field of 60.
  const long long units = std::llround(seconds * static_cast<double>(scale));
  const long long whole = units / scale, part = units % scale;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  // Pads the fraction to the full width: a part of 5 with 2 decimals prints ".05".
  if (decimals > 0) std::snprintf(text + n, sizeof text - n, ".%0*lld", decimals, part);
  return text;
}

ProgressReport::ProgressReport(ProgressClock::time_point began, ProgressClock::duration every)
    : began_(began), last_(began), every_(every) {}

double ProgressReport::WallSeconds(const ProgressReading& r) const {
  // A reading taken before the start counts as no time at all.
  return std::max(0.0, std::chrono::duration<double>(r.now - began_).count());
}

double ProgressReport::Fps(const ProgressReading& r) const {
  const double wall = WallSeconds(r);
  return wall > 0 ? r.frames / wall : 0;
}

double ProgressReport::Speed(const ProgressReading& r) const {
  const double wall = WallSeconds(r);
  return wall > 0 ? std::max(0.0, r.mediaSeconds) / wall : -1;
}

double ProgressReport::Percent(const ProgressReading& r) const {
  double done = -1;
  // A frame count is preferred to a length in seconds, and the result is capped at 100: 410 of
  // 1000 frames gives 41.
  if (r.totalFrames > 0) {
    done = static_cast<double>(r.frames) / static_cast<double>(r.totalFrames);
  } else if (r.totalSeconds > 0) {
    done = r.mediaSeconds / r.totalSeconds;
  }
  return done < 0 ? -1 : std::min(1.0, done) * 100;
}

double ProgressReport::SecondsLeft(const ProgressReading& r) const {
  const double percent = Percent(r);
  if (percent <= 0) return -1;
  // Extrapolates the pace so far: at 25 % after 30 s this gives 30*75/25 = 90 s. At 0 % it returns
  // -1 instead of dividing.
  return WallSeconds(r) * (100 - percent) / percent;
}

std::string ProgressReport::Line(const ProgressReading& r) const {
  std::string line = "frame " + std::to_string(r.frames);
  const double percent = Percent(r);
  // Rounded down, so 99.9 % shows 99 until the run is done.
  if (percent >= 0) line += "  " + std::to_string(static_cast<int>(std::floor(percent))) + "%";
  line += "  " + ClockText(r.mediaSeconds, 2);
  line += "  fps " + Printed("%.1f", Fps(r));
  const double speed = Speed(r);
  if (speed >= 0) line += "  speed " + Printed("%.2f", speed) + "x";
  if (r.dropped > 0) line += "  dropped " + std::to_string(r.dropped);
  // Rounded up, so any fraction of a second left still shows 00:00:01.
  if (const double left = SecondsLeft(r); left >= 0) line += "  left " + ClockText(std::ceil(left), 0);
  return line;
}

std::string ProgressReport::Block(const ProgressReading& r, ProgressState state) const {
  const double media = std::max(0.0, r.mediaSeconds);
  const double speed = Speed(r), percent = Percent(r);
  // Indexed by ProgressState, in the enum's order.
  const char* states[] = {"running", "ended", "interrupted", "failed"};
  std::string b;
  b += "frame=" + std::to_string(r.frames) + "\n";
  b += "fps=" + Printed("%.2f", Fps(r)) + "\n";
  // The cap of 1e12 s keeps the microsecond count, 1e18, within a long long.
  b += "out_time_us=" + std::to_string(std::llround(std::min(media, 1e12) * 1e6)) + "\n";
  b += "out_time=" + ClockText(media, 6) + "\n";
  b += "speed=" + (speed >= 0 ? Printed("%.2f", speed) + "x" : std::string("N/A")) + "\n";
  b += "dropped_frames=" + std::to_string(r.dropped) + "\n";
  b += "total_frames=" + (r.totalFrames >= 0 ? std::to_string(r.totalFrames) : std::string("N/A")) + "\n";
  b += "percent=" + (percent >= 0 ? Printed("%.1f", percent) : std::string("N/A")) + "\n";
  b += std::string("state=") + states[static_cast<int>(state)] + "\n";
  b += state == ProgressState::Running ? "progress=continue\n" : "progress=end\n";
  return b;
}

// last_ starts at the start time, so the first block is due one interval in. A late call restarts
// the interval from now rather than catching up.
bool ProgressReport::BlockDue(ProgressClock::time_point now) {
  if (now - last_ < every_) return false;
  last_ = now;
  return true;
}

ProgressSink::~ProgressSink() {
  // Standard output was not opened here, so it is left open.
  if (own_ && fd_ >= 0) ::close(fd_);
}

bool ProgressSink::Open(const std::string& path, std::string* why) {
  if (path.empty()) {
    *why = "no file was named";
    return false;
  }
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    own_ = false;
    name_ = "standard output";
    return true;
  }
  // Non-blocking: a FIFO nobody reads is refused now rather than waited on,
  // and a full one never holds the run.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    *why = errno == ENXIO ? std::string("it is a FIFO that nothing is reading") : std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Anything else, such as a block device, is closed and refused.
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) ||
                                 S_ISSOCK(st.st_mode))) {
    ::close(fd);
    *why = "not a file, a FIFO or a device";
    return false;
  }
  fd_ = fd;
  own_ = true;
  name_ = path;
  return true;
}

bool ProgressSink::Write(const std::string& block, std::chrono::milliseconds wait) {
  if (fd_ < 0 || failed_) return false;
  const auto until = ProgressClock::now() + wait;
  std::size_t done = 0;
  while (done < block.size()) {
    pollfd p{fd_, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - ProgressClock::now());
    // The poll timeout is what remains until the deadline, never negative.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    // When poll times out on a begun block after the deadline, control falls through to one last
    // write attempt.
    if (ready == 0) {
      // No room: a block begun is finished later, else this one is left out.
      if (done == 0) return true;
      if (ProgressClock::now() < until) continue;
    }
    // A poll error before any byte is written skips the write, and errno still holds poll's error.
    const ssize_t n = ready > 0 || done > 0 ? WriteWithoutSigpipe(fd_, block.data() + done, block.size() - done) : -1;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (done == 0) return true;
      if (ProgressClock::now() < until) continue;
      // Reported as a timeout, since part of the block was written and the deadline has passed.
      errno = ETIMEDOUT;
    }
    const int error = n == 0 ? EIO : errno;
    // From here on, both Write and open() return false.
    failed_ = true;
    std::fprintf(stderr, "tavrin: progress is no longer written to %s: %s\n", name_.c_str(),
                 error == EPIPE ? "its reader has gone" : std::strerror(error));
    return false;
  }
  return true;
}

}  // namespace vordic::host
