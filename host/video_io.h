#pragma once
// Video in and out through FFmpeg's libraries: any file, stream, camera or Y4M
// pipe they read, and any container they write. Reading is in
// video_input.cpp, writing in video_output.cpp, the input's other streams in
// stream_passthrough.cpp, frame times in video_timestamps.cpp.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/video_orientation.h"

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
};

// The muxer FFmpeg would choose for an output file of this name, when that
// muxer writes the one file it is given; empty when the name says no container,
// or when the muxer makes files of its own (an image sequence).
std::string SingleFileFormat(const std::string& name);

// Whether FFmpeg's muxer of this name writes a stream's display matrix, so
// that players turn the pictures as the input's did (the MP4 and QuickTime
// family does; Matroska, MPEG-TS and Y4M do not).
bool CarriesDisplayMatrix(const std::string& format);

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
