#include "platform/imaging/raster.h"

#include <Magick++.h>
#include <magick/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

namespace vordic::imaging {
namespace {

// The library also reads scripts, vector formats through delegates and
// pseudo-images; titles are pictures, so only these decoders are let through.
constexpr std::array<std::string_view, 21> kAllowedFormats = {
    "BMP",  "BMP2", "BMP3", "GIF", "GIF87", "JPEG", "JPG", "PNG",  "PNG8", "PNG24", "PNG32",
    "PNG48", "PNG64", "TIFF", "TIF", "PTIF", "WMF", "EMF", "WEBP", "ICO",  "PPM"};

// Titles bigger than this are not pictures anyone puts on video.
constexpr long long kMaxSide = 32767;
constexpr long long kMaxPixels = 256LL * 1024 * 1024;
constexpr long long kMaxFileBytes = 1LL << 30;

void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    MagickLib::SetMagickResourceLimit(MagickLib::WidthResource, kMaxSide);
    MagickLib::SetMagickResourceLimit(MagickLib::HeightResource, kMaxSide);
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, kMaxPixels);
  });
}

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    SetWhy(why, std::strerror(errno));
    return false;
  }
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (!ok) {
    SetWhy(why, "cannot read the file");
  } else if (size == 0) {
    SetWhy(why, "the file is empty");
    ok = false;
  } else if (size > kMaxFileBytes) {
    SetWhy(why, "the file is too large for a title");
    ok = false;
  } else {
    out.resize(static_cast<std::size_t>(size));
    ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    if (!ok) SetWhy(why, "cannot read the file");
  }
  std::fclose(f);
  return ok;
}

Raster ToRaster(Magick::Image& image, bool keepAlpha) {
  const auto w = static_cast<int>(image.columns());
  const auto h = static_cast<int>(image.rows());
  Raster out = Raster::Allocate(w, h);
  if (out.empty()) return out;
  image.write(0, 0, w, h, "BGRA", Magick::CharPixel, out.pixels());
  if (!keepAlpha) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::uint32_t* p = out.pixels();
    for (std::size_t i = 0; i < n; ++i) p[i] |= 0xFF000000u;
  }
  return out;
}

bool Allowed(const std::string& format) {
  return std::find(kAllowedFormats.begin(), kAllowedFormats.end(), format) != kAllowedFormats.end();
}

}  // namespace

Raster Raster::Allocate(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<std::uint32_t[]> p(new (std::nothrow) std::uint32_t[n]);
  if (!p) return {};
  return Raster(width, height, std::move(p));
}

void FlipVertical(Raster& raster) {
  for (int top = 0, bottom = raster.height() - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(raster.row(top), raster.row(top) + raster.width(), raster.row(bottom));
  }
}

Raster CloneArea(const Raster& src, int left, int top, int width, int height) {
  if (src.empty() || left < 0 || top < 0 || width <= 0 || height <= 0 ||
      left > src.width() - width || top > src.height() - height) {
    return {};
  }
  Raster out = Raster::Allocate(width, height);
  if (out.empty()) return out;
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.row(y), src.row(top + y) + left, sizeof(std::uint32_t) * width);
  }
  return out;
}

Raster Scale(const Raster& src, int width, int height) {
  if (src.empty() || width <= 0 || height <= 0) return {};
  InitializeOnce();
  try {
    Magick::Image image(src.width(), src.height(), "BGRA", Magick::CharPixel, src.pixels());
    image.filterType(Magick::LanczosFilter);
    Magick::Geometry size(width, height);
    size.aspect(true);
    image.zoom(size);
    if (static_cast<int>(image.columns()) != width || static_cast<int>(image.rows()) != height) {
      return {};
    }
    return ToRaster(image, true);
  } catch (const std::exception&) {
    return {};
  }
}

Raster DecodeImageFile(const std::string& utf8Path, std::string* why) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(utf8Path, bytes, why)) return {};
  InitializeOnce();
  try {
    Magick::Blob blob(bytes.data(), bytes.size());
    Magick::Image image;
    try {
      image.ping(blob);
    } catch (const Magick::Warning&) {
    }
    if (!Allowed(image.magick())) {
      SetWhy(why, image.magick().empty() ? "not a picture in a known format"
                                         : "pictures in format " + image.magick() +
                                               " cannot be titles");
      return {};
    }
    try {
      image.read(blob);
    } catch (const Magick::Warning&) {
      // A damaged but readable picture still makes a title.
    }
    if (image.columns() == 0 || image.rows() == 0) {
      SetWhy(why, "the picture has no pixels");
      return {};
    }
    Raster out = ToRaster(image, false);
    if (out.empty()) SetWhy(why, "not enough memory for the picture");
    return out;
  } catch (const std::exception& e) {
    SetWhy(why, std::string("the image library rejected it (") + e.what() + ")");
    return {};
  }
}

bool WritePng(const std::string& utf8Path, const Raster& raster, std::string* why) {
  if (raster.empty()) {
    SetWhy(why, "nothing to write");
    return false;
  }
  InitializeOnce();
  Magick::Blob blob;
  try {
    Magick::Image image(raster.width(), raster.height(), "BGRA", Magick::CharPixel,
                        raster.pixels());
    image.magick("PNG");
    image.write(&blob);
  } catch (const std::exception& e) {
    SetWhy(why, e.what());
    return false;
  }
  // Written by us, not the library, so the name is only ever a file name.
  std::FILE* f = std::fopen(utf8Path.c_str(), "wb");
  if (!f) {
    SetWhy(why, std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(blob.data(), 1, blob.length(), f) == blob.length();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) SetWhy(why, "cannot write the file");
  return ok && closed;
}

}  // namespace vordic::imaging
