#pragma once
// What tavrin run reads and writes: the input (a file, a stream or the test
// pattern) and the output the sink's frames go to.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/live_input.h"
#include "host/output_set.h"
#include "host/run_options.h"
#include "host/video_io.h"
#include "platform/dshow/interfaces.h"

namespace vordic::host {

class RunInput {
 public:
  // Opens o.input, or the test pattern when there is none. False, with the
  // reason on standard error, when the input cannot be opened or ends before
  // the last cue.
  bool Open(const RunOptions& o);
  // The next frame, for CHostSource.
  bool Produce(long index, std::uint8_t* out, std::int64_t* start, std::string* why);
  // Any thread: a read stalled on a pipe would not see the stop flag by itself.
  void Interrupt();
  // A live input: read on a thread of its own and shown at the show's pace,
  // held or slated while it is lost and opened again until it is back.
  bool live() const { return feed_ != nullptr; }
  // Before the first frame: told when a live input is lost or comes back.
  void OnFeedEvent(LiveFeed::Notice notice);
  // How a live input fares; nothing for any other.
  std::optional<FeedReading> feedReading() const;
  // The file or stream read, for its colour, metadata and other streams;
  // null for the test pattern.
  const VideoReader* reader() const { return pattern_ ? nullptr : &reader_; }
  // Whether the input was read to its end.
  bool ended() const { return !pattern_ && reader_.ended(); }

  AM_MEDIA_TYPE MediaType() const;
  // The picture's size; frames go through the overlay padded to the sizes
  // it takes (width in eighths, even height), the picture at the top left.
  int width() const { return width_; }
  int height() const { return height_; }
  int paddedWidth() const { return paddedWidth_; }
  int paddedHeight() const { return paddedHeight_; }
  // How a player turns the frames sent to show them: the clip's own turn
  // where the output keeps it, else none.
  const DisplayTurn& viewTurn() const { return viewTurn_; }
  Rational rate() const { return rate_; }
  // Planar 4:2:0 frames; otherwise 32-bit RGB.
  bool planar() const { return planar_; }
  // Planar frames straight to the overlay, in its plane order (YV12), rather
  // than as I420 through the converter.
  bool direct() const { return planar_ && !converters_; }
  REFERENCE_TIME frameTime() const { return frameTime_; }
  // Frames to send, or -1 for all the input has.
  long limit() const { return limit_; }
  // The frames the run will send as far as is known before reading: the
  // limit, or the input's stated length from where it starts; -1 when
  // neither is known.
  long long knownFrames() const { return knownFrames_; }
  // The input's frame reading started at (--start), and the input's own
  // starting timecode ("" when it has none).
  long long startFrame() const { return startFrame_; }
  const std::string& timecode() const { return pattern_ ? noTimecode_ : reader_.timecode(); }

 private:
  bool OpenFeed(const RunOptions& o);

  VideoReader reader_;
  bool pattern_ = true;
  int width_ = 0, height_ = 0;
  int paddedWidth_ = 0, paddedHeight_ = 0;
  DisplayTurn viewTurn_;
  Rational rate_{30, 1};
  bool planar_ = true;
  bool converters_ = false;
  long limit_ = -1;
  long long knownFrames_ = -1;
  long long startFrame_ = 0;
  std::string noTimecode_;
  REFERENCE_TIME frameTime_ = 0;
  bool upright_ = false;  // the reader turns the pictures as they are shown
  std::unique_ptr<LiveFeed> feed_;
  mutable std::mutex noticeMutex_;
  LiveFeed::Notice notice_;
};

// Frames are written on a thread of their own, so that the next frame is
// read and blended while this one goes out: each waits in a queue holding its
// sample, and the allocator's few samples bound the queue.
class RunOutput {
 public:
  RunOutput() = default;
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;
  ~RunOutput();
  // Settles where the output goes, each of o.outputs or a file named for the
  // time now when there is none, before anything is read or written. A file
  // is refused when it is a file the run reads, or when it exists and
  // o.overwrite is not set; false then, with the reason on standard error.
  bool Prepare(const RunOptions& o);
  // Opens the outputs at the input's size and rate, keeping what else the
  // input holds: a file under a name of its own beside the one asked for
  // until Close, anything else (standard output, a stream, a device) as
  // named. 0, or the exit status with the reason on standard error when it
  // cannot be written: 2 when the encoder settings themselves are wrong.
  // Of several outputs, one that cannot be opened is said and left out.
  int Open(const RunOptions& o, const RunInput& input);
  // The sink's callback: frame index with the sample's time, or the index's
  // when the sample has none. The frame is queued; E_FAIL, once a write has
  // failed, stops the stream, and writeError says why.
  HRESULT WriteFrame(long index, const std::uint8_t* data, IMediaSample* sample);
  // Writes what is queued, then finishes each file and puts it in place,
  // replacing what was there at once; false with why set when it cannot be,
  // or when any of several outputs failed (the others are whole). A file
  // that could not be finished is left under its own name, and why says
  // where, unless it holds no frame. The input's other streams end with the
  // video unless the whole input was read.
  bool Close(std::string* why, bool wholeInput);

  // The outputs' names: "a.mp4", or "a.mp4 and rtmp://...".
  const std::string& name() const { return outputs_.names(); }
  // After Close, of several outputs: those finished whole.
  std::string completeNames() const { return outputs_.CompleteNames(); }
  // How each output fares (name, connected, reconnects, bytes dropped,
  // failed and why), in the order given; any thread, at any time.
  std::vector<OutputState> OutputStates() const { return outputs_.States(); }
  // Told, on the writer's thread, each change said on standard error: an
  // output lost, back, or failed. Any thread.
  void OnOutputEvent(std::function<void(const std::string&)> event) { outputs_.OnEvent(std::move(event)); }
  // After Close.
  const std::string& writeError() const { return writeError_; }
  // Frames come in YV12, the overlay's order, rather than I420.
  bool yv12() const { return yv12_; }

 private:
  struct Queued {
    IMediaSample* sample;  // held until written
    const std::uint8_t* data;
    REFERENCE_TIME start;
  };
  void WriteQueued();
  void Drain();

  // Before writer_, which closes through it.
  OutputSet outputs_;
  VideoWriter writer_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  bool closing_ = false;
  std::atomic<bool> failed_{false};
  bool yv12_ = false;
  int width_ = 0, height_ = 0;  // of the samples, padded
  std::atomic<long> written_{0};
  REFERENCE_TIME frameTime_ = 0;
  std::string writeError_;
};

}  // namespace vordic::host
