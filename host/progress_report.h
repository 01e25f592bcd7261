#pragma once
// How far a run has come: a line redrawn on a terminal for people, and
// blocks of key=value lines for programs, as FFmpeg's -progress writes them.
// It keeps no clock: each reading carries the time it was taken.

#include <chrono>
#include <string>

namespace vordic::host {

using ProgressClock = std::chrono::steady_clock;

struct ProgressReading {
  long frames = 0;          // frames out so far
  double mediaSeconds = 0;  // where the last frame out ends, in the output's time
  long totalFrames = -1;    // frames the run will give, when known
  double totalSeconds = -1; // the media time it will reach, when known
  long dropped = 0;         // frames dropped or skipped to keep up
  ProgressClock::time_point now;
};

enum class ProgressState { Running, Ended, Interrupted, Failed };

// HH:MM:SS with decimals digits of the second after a point (none for 0),
// rounded to the nearest.
std::string ClockText(double seconds, int decimals);

class ProgressReport {
 public:
  explicit ProgressReport(ProgressClock::time_point began,
                          ProgressClock::duration every = std::chrono::milliseconds(500));

  double WallSeconds(const ProgressReading& r) const;
  double Fps(const ProgressReading& r) const;
  // Media seconds per wall second; negative before any time has passed.
  double Speed(const ProgressReading& r) const;
  // 0 to 100; negative when the length is not known.
  double Percent(const ProgressReading& r) const;
  // Wall seconds still to go at the pace so far; negative when not known.
  double SecondsLeft(const ProgressReading& r) const;

  // "frame 1234  41%  00:00:49.36  fps 98.2  speed 3.93x  left 00:01:12".
  std::string Line(const ProgressReading& r) const;
  // frame=, fps=, out_time_us=, out_time=, speed=, dropped_frames=,
  // total_frames=, percent=, state=, then progress=continue, or
  // progress=end for any state but running.
  std::string Block(const ProgressReading& r, ProgressState state) const;
  // Whether a block is due at now, an interval after the last one (or the
  // start); when it is, the interval starts again from now.
  bool BlockDue(ProgressClock::time_point now);

 private:
  ProgressClock::time_point began_, last_;
  ProgressClock::duration every_;
};

// Where --progress blocks go: a file (created or emptied), a FIFO a reader
// holds open, or standard output ("-"). A block goes whole or not at all,
// and a reader that stops reading never holds the run up.
class ProgressSink {
 public:
  ProgressSink() = default;
  ProgressSink(const ProgressSink&) = delete;
  ProgressSink& operator=(const ProgressSink&) = delete;
  ~ProgressSink();
  // False, with why, when it cannot be written.
  bool Open(const std::string& path, std::string* why);
  bool open() const { return fd_ >= 0 && !failed_; }
  // Writes block, waiting at most wait for a pipe to have room; a block that
  // finds none is left out, as the next says more. The first failure (a
  // reader gone) is said once on standard error and ends the writing; the
  // run goes on. False once it has failed.
  bool Write(const std::string& block, std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
  bool own_ = false;
  bool failed_ = false;
  std::string name_;
};

}  // namespace vordic::host
