#pragma once
// Video in and out through FFmpeg's libraries: any file, stream, camera or Y4M
// pipe they read, and any container they write.

#include <cstdint>
#include <memory>
#include <string>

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
  std::size_t frameBytes() const;
  // The next frame into out (frameBytes() bytes) with its start time in
  // 100-ns units; planar frames with V before U when yv12. False at the end
  // or on an error (why is then set).
  bool Next(std::uint8_t* out, std::int64_t* start, std::string* why, bool yv12 = false);
  // Any thread: ends reading now, even while a pipe or stream has stalled;
  // Next then reports the end with no error.
  void Interrupt();

 private:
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
  // One I420 frame with its start time in 100-ns units.
  bool Write(const std::uint8_t* i420, std::int64_t start, std::string* why);
  // The same from planes anywhere (a YV12 frame's, say).
  bool Write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int64_t start, std::string* why);
  // Flushes the encoder and finishes the file so that it plays.
  bool Close(std::string* why);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vordic::host
