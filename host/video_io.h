#pragma once
// Video in and out through FFmpeg's libraries: any file, stream, camera or Y4M
// pipe they read, and any container they write. Reading is in
// video_input.cpp, writing in video_output.cpp, the input's other streams in
// stream_passthrough.cpp, frame times in video_timestamps.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/video_orientation.h"

struct AVIOContext;
struct AVDictionary;

namespace vordic::host {

// The widest and tallest video read: a header may declare any size, and the
// frame buffers follow it, so anything larger is refused before one is made.
inline constexpr int kMaxVideoSide = 8192;

struct Rational {
  int num = 0, den = 1;
};

// What describes raw input that carries no header of its own.
struct InputOptions {
  std::string format;  // FFmpeg's name, such as yuv4mpegpipe, rawvideo, v4l2
  int width = 0, height = 0;
  Rational rate;            // 0/1 when not given
  std::string pixelFormat;  // FFmpeg's name, such as yuv420p or bgra
  // A video packet that fails to decode stops the reading, rather than being
  // concealed and counted.
  bool strict = false;
  // Options of the input's protocol or format (listen=1, latency=...); one
  // that neither takes is an error.
  std::vector<std::pair<std::string, std::string>> options;
  // Where reading starts: told the video's rate and its own starting
  // timecode ("" when it has none), the frame of the input to start at, or
  // false with why. Frames before it are decoded and dropped, the other
  // streams' packets before its time left out, and the output's time 0 is
  // its time.
  std::function<bool(Rational rate, const std::string& timecode, std::int64_t* frame, std::string* why)> startFrame;
};

// How the output is encoded, and what else of the input it keeps.
struct OutputOptions {
  std::string codec;    // an FFmpeg encoder; empty: the container's default
  int quality = -1;     // the encoder's constant quality (CRF, q); -1: its own default
  std::string bitrate;  // such as 2M; empty: the encoder's default
  std::string preset;   // the encoder's preset; empty: its default
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  // A live stream (RTMP, SRT, UDP, ...): with no codec chosen, H.264 from
  // x264 with settings that keep real time and that streaming services take;
  // each is the user's to change.
  bool live = false;
  // Options of the output's protocol and muxer, such as hls_time or latency.
  std::vector<std::pair<std::string, std::string>> outputOptions;
  // Audio, subtitle and data streams are copied as they are where the
  // container takes their codec, and audio is encoded again with the
  // container's own audio codec where it does not. encode: audio always is;
  // none: audio is left out; video only: all of them are.
  enum class Audio { Copy, Encode, None } audio = Audio::Copy;
  bool videoOnly = false;
  // The input is live: its sound is encoded again on the show's clock, with
  // silence where the feed was lost, and its other streams are left out.
  bool liveInput = false;
};

// The muxer FFmpeg would choose for an output file of this name, when that
// muxer writes the one file it is given; empty when the name says no container,
// or when the muxer makes files of its own (an image sequence).
std::string SingleFileFormat(const std::string& name);

// Whether FFmpeg's muxer of this name writes a stream's display matrix, so
// that players turn the pictures as the input's did (the MP4 and QuickTime
// family does; Matroska, MPEG-TS and Y4M do not).
bool CarriesDisplayMatrix(const std::string& format);

// One of the places a writer sends the same encoded streams to.
struct MuxTarget {
  std::string url;     // what its muxer opens: a file, a URL, pipe:1
  std::string format;  // its muxer, by FFmpeg's name
  // Options its muxer takes (its protocol's are the hooks').
  std::vector<std::pair<std::string, std::string>> options;
};

// Opens and closes what the muxers write to, in the program's own hands, and
// hears of each packet boundary. On the writer's thread.
class OutputHooks {
 public:
  virtual ~OutputHooks() = default;
  // As avio_open2 with AVIO_FLAG_WRITE-style flags: 0 with *pb set, or a
  // negative AVERROR code. options are the muxer's, for a URL it opens itself.
  virtual int Open(const char* url, int flags, struct AVIOContext** pb, struct AVDictionary** options) = 0;
  // Closes what Open gave, whether its muxer finished or failed.
  virtual int Close(struct AVIOContext* pb) = 0;
  // After each packet is written: every muxer's bytes so far are whole.
  virtual void Boundary() = 0;
};

class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  // "-" reads standard input. False with a reason when the input cannot be
  // opened or holds no decodable video; its first frame is read here, so an
  // input without one is refused too.
  bool Open(const std::string& url, const InputOptions& options, std::string* why);
  int width() const;
  int height() const;
  Rational rate() const;
  // True when frames arrive as planar 4:2:0 (I420); otherwise as 32-bit RGB,
  // bytes blue, green, red, alpha, bottom row first.
  bool planar420() const;
  // How a player turns the pictures to show them, from the stream's display
  // matrix: clockwise degrees (0, 90, 180, 270), and whether it mirrors them
  // too (left for right, after the turn).
  int rotation() const;
  bool mirrored() const;
  const DisplayTurn& turn() const;
  // Frames from Next come turned as they are shown, width() and height() then
  // being the shown size, and an output keeps no display matrix. Before PadTo.
  void TurnUpright();
  // Frames from Next laid out at width x height, at least the video's own
  // size with both even (the default when not called: the size rounded up to
  // even): the picture at the top left, its last column and row repeated
  // into the rest. Planar frames then have planes of width x height and
  // width/2 x height/2.
  void PadTo(int width, int height);
  int paddedWidth() const;
  int paddedHeight() const;
  std::size_t frameBytes() const;
  // The next frame into out (frameBytes() bytes) with its start time in
  // 100-ns units; planar frames with V before U when yv12. False at the end
  // or on an error (why is then set).
  bool Next(std::uint8_t* out, std::int64_t* start, std::string* why, bool yv12 = false);
  // Any thread: ends reading now, even while a pipe or stream has stalled;
  // Next then reports the end with no error.
  void Interrupt();
  // Whether Next has reported the input's own end (not an error, not an
  // interruption).
  bool ended() const;
  // The video's own starting timecode, such as "01:00:00:00"; empty when it
  // has none.
  const std::string& timecode() const;
  // How many frames Next will give, from where reading starts, as the input
  // says before it is read; -1 when it does not say (a stream, a pipe).
  std::int64_t knownFrames() const;
  // A live input: its other streams' packets moved onto the show's clock by
  // shift (100-ns units) from now on. Any thread.
  void SetOthersShift(std::int64_t shift);
  // Before Open, for a live input opened again: its other streams' packets
  // go where first's go, when its streams are first's; followsOn says
  // whether they were, once it is open.
  void FollowOn(const VideoReader& first);
  bool followsOn() const;
  // When, in seconds of the output, each damaged video packet came: those
  // the decoder refused or concealed. Read once Next has reported the end.
  std::vector<double> damage() const;

 private:
  friend class VideoWriter;
  struct State;
  std::unique_ptr<State> s_;
};

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  // "-" writes standard output (Y4M unless a format is given). format empty:
  // chosen from the file name.
  bool Open(const std::string& url, const std::string& format, int width, int height, Rational rate, std::string* why);
  // The same with the encoder chosen, and with source's colour, metadata and
  // other streams kept. usage is set when the options themselves are wrong
  // (an unknown encoder or option); notes gets what is left out, and why.
  bool Open(const std::string& url, const std::string& format, int width, int height, Rational rate,
            const OutputOptions& options, const VideoReader* source, std::vector<std::string>* notes, bool* usage,
            std::string* why);
  // The same to every target, through hooks: one muxer for one target, else
  // FFmpeg's tee, where a target that fails is dropped and the others go on
  // (the writing fails only once all have). The encoder and the streams kept
  // are ones every target's container takes; the video encoder by default
  // the first's.
  bool Open(const std::vector<MuxTarget>& targets, OutputHooks* hooks, int width, int height, Rational rate,
            const OutputOptions& options, const VideoReader* source, std::vector<std::string>* notes, bool* usage,
            std::string* why);
  // One I420 frame with its start time in 100-ns units.
  bool Write(const std::uint8_t* i420, std::int64_t start, std::string* why);
  // The same from planes anywhere (a YV12 frame's, say).
  bool Write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int64_t start, std::string* why);
  // The same from planes with rows lumaStride and chromaStride bytes apart,
  // such as a padded frame's: only the output's size of each is written.
  bool Write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int lumaStride, int chromaStride,
             std::int64_t start, std::string* why);
  // Flushes the encoder and finishes the file so that it plays. The other
  // streams end with the video unless the whole input was read.
  bool Close(std::string* why, bool wholeInput = false);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vordic::host
