// Feeds arbitrary bytes to the video reader as a YUV4MPEG2 stream or, when
// the first byte has its top bit set, the rest as raw video of a small size
// and pixel format that byte picks. It must refuse cleanly or give frames of
// the size it told, and never crash, hang or allocate past the size limit.

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "host/video_io.h"

namespace {

struct RawShape {
  int width, height;
  const char* pixelFormat;
};

// Odd sizes and formats that are not 4:2:0 take the converting paths.
constexpr RawShape kRawShapes[] = {
    {2, 2, "yuv420p"}, {8, 6, "yuv420p"}, {5, 3, "yuv422p"}, {4, 4, "bgra"},
    {6, 2, "yuyv422"}, {3, 3, "rgb24"},   {4, 2, "nv12"},    {7, 5, "gray"},
};

constexpr int kFramesRead = 3;

// The reader opens files by name; a memory file gives the bytes one.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("y4m_fuzz", MFD_CLOEXEC)) {
    while (fd_ >= 0 && size > 0) {
      const ssize_t n = write(fd_, data, size);
      if (n <= 0) __builtin_trap();
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // FFmpeg's complaints about broken input would only slow the run down.
  av_log_set_callback([](void*, int, const char*, va_list) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vordic::host::kMaxVideoSide;
  vordic::host::InputOptions options;
  if (size > 0 && (data[0] & 0x80)) {
    const RawShape& shape = kRawShapes[data[0] % std::size(kRawShapes)];
    options.format = "rawvideo";
    options.width = shape.width;
    options.height = shape.height;
    options.pixelFormat = shape.pixelFormat;
    ++data;
    --size;
  } else {
    options.format = "yuv4mpegpipe";
  }
  const MemoryFile file(data, size);
  if (!file.ok()) __builtin_trap();
  vordic::host::VideoReader reader;
  std::string why;
  if (!reader.Open(file.Path(), options, &why)) return 0;
  if (reader.width() <= 0 || reader.height() <= 0 || reader.width() > kMaxVideoSide ||
      reader.height() > kMaxVideoSide || reader.rate().num <= 0 || reader.rate().den <= 0) {
    __builtin_trap();
  }
  std::vector<std::uint8_t> frame(reader.frameBytes());
  for (int i = 0; i < kFramesRead; ++i) {
    std::int64_t start = 0;
    if (!reader.Next(frame.data(), &start, &why)) break;
  }
  return 0;
}
