#pragma once
// A raster of 32-bit pixels 0xAARRGGBB (bytes blue, green, red, alpha), rows
// top to bottom, stride 4 x width. It owns its pixel memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vordic::imaging {

// The largest title side, in pixels, that any decoder accepts; checked from a
// file's header before its pixels are decoded.
inline constexpr int kMaxTitleSide = 8192;

// What every decoder says of a picture over that limit: "the picture is WxH;
// titles are at most 8192x8192".
std::string TooLargeReason(long long width, long long height);

class Raster {
 public:
  Raster() = default;
  // Takes ownership of width x height pixels.
  Raster(int width, int height, std::unique_ptr<std::uint32_t[]> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  // Allocates width x height pixels without throwing; an empty raster on failure
  // or when either size is not positive.
  static Raster Allocate(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return pixels_ == nullptr; }
  std::uint32_t* pixels() { return pixels_.get(); }
  const std::uint32_t* pixels() const { return pixels_.get(); }
  std::uint32_t* row(int y) { return pixels_.get() + static_cast<std::size_t>(y) * width_; }
  const std::uint32_t* row(int y) const { return pixels_.get() + static_cast<std::size_t>(y) * width_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint32_t[]> pixels_;
};

// Reverses the order of the rows in place.
void FlipVertical(Raster& raster);

// A copy of the rectangle (left, top, width, height), pixels unchanged, fourth
// byte included. Empty when the rectangle does not lie inside the raster.
Raster CloneArea(const Raster& src, int left, int top, int width, int height);

// Resamples to width x height with the library's filter, keeping per-pixel
// alpha. Empty on failure.
Raster Scale(const Raster& src, int width, int height);

// Shrinks to width x height the cheap way, for small previews: each pixel
// the rounded mean of its box of source pixels, each byte alone (alpha
// included, colours not weighted by it). Empty on failure.
Raster Thumbnail(const Raster& src, int width, int height);
// The picture format the first bytes of a file announce, as the image
// library names it ("PNG", "JPEG", ...), or empty for anything else.
std::string_view SniffPictureFormat(const std::vector<unsigned char>& bytes);

// Decodes any supported non-Targa image file, the image library's kinds and
// EMF through platform/imaging/metafile.h, with its own alpha (255 where it
// has none). On failure returns an empty raster and, when why is given, a
// short reason. warning, when given, receives what the library
// said of a damaged picture it could still read.
Raster DecodeImageFile(const std::string& utf8Path, std::string* why = nullptr, std::string* warning = nullptr);

// The same over a file's bytes already in memory, for the fuzzer.
Raster DecodeImageBytes(const std::vector<unsigned char>& bytes, std::string* why = nullptr,
                        std::string* warning = nullptr);

// Encodes the raster as PNG bytes into out, alpha included. False with a
// reason on failure.
bool EncodePng(const Raster& raster, std::string* out, std::string* why = nullptr);
// Writes the raster as a PNG file, alpha included. False with a reason on failure.
bool WritePng(const std::string& utf8Path, const Raster& raster, std::string* why = nullptr);

// The picture library's name and version, such as "GraphicsMagick 1.4".
std::string LibraryVersion();

}  // namespace vordic::imaging
