#include "platform/imaging/raster.h"

#include <Magick++.h>
#include <magick/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "platform/fs/regular_file.h"
#include "platform/imaging/metafile.h"

namespace vordic::imaging {
namespace {

// Titles bigger than this are not pictures anyone puts on video. GraphicsMagick
// keeps 8 bytes a pixel while it decodes, so the largest title costs 512 MiB
// there and 256 MiB as our raster.
constexpr long long kMaxPixels = static_cast<long long>(kMaxTitleSide) * kMaxTitleSide;
constexpr long long kMaxFileBytes = 256LL << 20;

void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    // Where we cannot read the size ourselves, the library's limits stop a
    // larger picture before its pixels are decoded.
    MagickLib::SetMagickResourceLimit(MagickLib::WidthResource, kMaxTitleSide);
    MagickLib::SetMagickResourceLimit(MagickLib::HeightResource, kMaxTitleSide);
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, kMaxPixels);
    // Pixels stay in memory: a title never spills into files on disk.
    MagickLib::SetMagickResourceLimit(MagickLib::DiskResource, 0);
  });
}

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// The picture's pixels as the library holds them, alpha included.
Raster ToRaster(Magick::Image& image) {
  const auto w = static_cast<int>(image.columns());
  const auto h = static_cast<int>(image.rows());
  Raster out = Raster::Allocate(w, h);
  if (out.empty()) return out;
  image.write(0, 0, w, h, "BGRA", Magick::CharPixel, out.pixels());
  return out;
}

bool StartsWith(const std::vector<unsigned char>& b, std::size_t at, std::string_view magic) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

std::uint32_t Be32(const std::vector<unsigned char>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The size the first bytes announce, where that is plain to read, so the user
// hears it even when the library refuses the picture for its size.
bool HeaderSize(const std::vector<unsigned char>& b, std::string_view format, long long& w, long long& h) {
  if (format == "PNG" && b.size() >= 24) {
    w = Be32(b, 16);
    h = Be32(b, 20);
  } else if (format == "GIF" && b.size() >= 10) {
    w = b[6] | b[7] << 8;
    h = b[8] | b[9] << 8;
  } else if (format == "BMP" && b.size() >= 26) {
    w = static_cast<std::int32_t>(b[18] | b[19] << 8 | b[20] << 16 | std::uint32_t{b[21]} << 24);
    h = static_cast<std::int32_t>(b[22] | b[23] << 8 | b[24] << 16 | std::uint32_t{b[25]} << 24);
    w = w < 0 ? -w : w;
    h = h < 0 ? -h : h;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string TooLargeReason(long long w, long long h) {
  return "the picture is " + std::to_string(w) + "x" + std::to_string(h) + "; titles are at most " +
         std::to_string(kMaxTitleSide) + "x" + std::to_string(kMaxTitleSide);
}

std::string_view SniffPictureFormat(const std::vector<unsigned char>& b) {
  using namespace std::string_view_literals;
  if (StartsWith(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "PNG";
  if (StartsWith(b, 0, "\xff\xd8\xff"sv)) return "JPEG";
  if (StartsWith(b, 0, "GIF87a"sv) || StartsWith(b, 0, "GIF89a"sv)) return "GIF";
  if (StartsWith(b, 0, "BM"sv)) return "BMP";
  if (StartsWith(b, 0, "II*\0"sv) || StartsWith(b, 0, "MM\0*"sv)) return "TIFF";
  if (StartsWith(b, 0, "RIFF"sv) && StartsWith(b, 8, "WEBP"sv)) return "WEBP";
  // Placeable metafiles carry a key; plain ones start with a memory or disk
  // header of nine words, version 1 or 3.
  if (StartsWith(b, 0, "\xd7\xcd\xc6\x9a"sv)) return "WMF";
  if ((StartsWith(b, 0, "\x01\0\x09\0"sv) || StartsWith(b, 0, "\x02\0\x09\0"sv)) &&
      (StartsWith(b, 4, "\0\x01"sv) || StartsWith(b, 4, "\0\x03"sv))) {
    return "WMF";
  }
  if (StartsWith(b, 0, "\x01\0\0\0"sv) && StartsWith(b, 40, " EMF"sv)) return "EMF";
  if (StartsWith(b, 0, "\0\0\x01\0"sv)) return "ICON";
  if (StartsWith(b, 0, "P6"sv) || StartsWith(b, 0, "P3"sv)) return "PPM";
  return {};
}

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
  if (src.empty() || left < 0 || top < 0 || width <= 0 || height <= 0 || left > src.width() - width ||
      top > src.height() - height) {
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
    return ToRaster(image);
  } catch (const std::exception&) {
    return {};
  }
}

Raster Thumbnail(const Raster& src, int width, int height) {
  if (src.empty() || width <= 0 || height <= 0) return {};
  Raster out = Raster::Allocate(width, height);
  if (out.empty()) return {};
  const std::int64_t W = src.width(), H = src.height();
  // Output column i averages source columns [first[i], first[i + 1]), at
  // least one; likewise for rows.
  std::vector<int> first(static_cast<std::size_t>(width) + 1);
  for (int i = 0; i <= width; ++i) first[i] = static_cast<int>(i * W / width);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * 4);
  for (int oy = 0; oy < height; ++oy) {
    const int y0 = static_cast<int>(oy * H / height);
    const int y1 = std::max(y0 + 1, static_cast<int>((oy + 1) * H / height));
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const std::uint32_t* s = src.row(y);
      std::uint64_t* acc = sums.data();
      for (int ox = 0; ox < width; ++ox, acc += 4) {
        // One row of a box: at most 8192 x 255, well inside 32 bits.
        const int x1 = std::max(first[ox] + 1, first[ox + 1]);
        std::uint32_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
        for (int x = first[ox]; x < x1; ++x) {
          const std::uint32_t p = s[x];
          b0 += p & 0xFF;
          b1 += (p >> 8) & 0xFF;
          b2 += (p >> 16) & 0xFF;
          b3 += p >> 24;
        }
        acc[0] += b0;
        acc[1] += b1;
        acc[2] += b2;
        acc[3] += b3;
      }
    }
    std::uint32_t* d = out.row(oy);
    const std::uint64_t* acc = sums.data();
    for (int ox = 0; ox < width; ++ox, acc += 4) {
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * std::max(1, first[ox + 1] - first[ox]);
      auto mean = [n](std::uint64_t sum) { return static_cast<std::uint32_t>((sum + n / 2) / n); };
      d[ox] = mean(acc[0]) | mean(acc[1]) << 8 | mean(acc[2]) << 16 | mean(acc[3]) << 24;
    }
  }
  return out;
}

Raster DecodeImageFile(const std::string& utf8Path, std::string* why, std::string* warning) {
  std::vector<unsigned char> bytes;
  if (!fs::ReadRegularFile(utf8Path, kMaxFileBytes, bytes, why)) return {};
  return DecodeImageBytes(bytes, why, warning);
}

namespace {

// A picture of a kind GraphicsMagick reads, which it is told.
Raster DecodeWithImageLibrary(const std::vector<unsigned char>& bytes, std::string_view format, std::string* why,
                              std::string* warning) {
  long long w = 0, h = 0;
  if (HeaderSize(bytes, format, w, h) && (w > kMaxTitleSide || h > kMaxTitleSide)) {
    SetWhy(why, TooLargeReason(w, h));
    return {};
  }
  InitializeOnce();
  const std::string magick(format);
  std::string warnings;
  auto note = [&](const Magick::Warning& w) {
    if (!warnings.empty()) warnings += "; ";
    warnings += w.what();
  };
  try {
    Magick::Blob blob(bytes.data(), bytes.size());
    Magick::Image image;
    image.magick(magick);
    // Only the first picture of an animation or a multi-page file is a title.
    image.subImage(0);
    image.subRange(1);
    try {
      image.ping(blob);
    } catch (const Magick::Warning& w) {
      note(w);
    }
    if (image.columns() > kMaxTitleSide || image.rows() > kMaxTitleSide) {
      SetWhy(why, TooLargeReason(image.columns(), image.rows()));
      return {};
    }
    warnings.clear();
    Magick::Image full;
    full.magick(magick);
    full.subImage(0);
    full.subRange(1);
    try {
      full.read(blob);
    } catch (const Magick::Warning& w) {
      // A damaged but readable picture still makes a title; the user hears of it.
      note(w);
    }
    if (full.columns() == 0 || full.rows() == 0) {
      SetWhy(why, "the picture has no pixels");
      return {};
    }
    if (full.columns() > kMaxTitleSide || full.rows() > kMaxTitleSide) {
      SetWhy(why, "the picture is larger than its header says");
      return {};
    }
    Raster out = ToRaster(full);
    if (out.empty()) SetWhy(why, "not enough memory for the picture");
    if (warning) *warning = warnings;
    return out;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    SetWhy(why, what.find("exceeds") != std::string::npos && what.find("limit") != std::string::npos
                    ? "the picture is larger than a title may be (at most " + std::to_string(kMaxTitleSide) + "x" +
                          std::to_string(kMaxTitleSide) + ")"
                    : "the image library rejected it (" + what + ")");
    return {};
  }
}

}  // namespace

Raster DecodeImageBytes(const std::vector<unsigned char>& bytes, std::string* why, std::string* warning) {
  // The format is ours to decide, from the first bytes, and the library is
  // told it: left to guess, it hands PostScript, PDF and the like to outside
  // programs even while it only reads the size.
  const std::string_view format = SniffPictureFormat(bytes);
  if (format.empty()) {
    SetWhy(why, "not a picture in a known format (BMP, GIF, JPEG, PNG, TIFF, WebP, WMF, EMF, ICO or PPM)");
    return {};
  }
  // EMF goes to its own converters: GraphicsMagick reads it only on Windows.
  return format == "EMF" ? DecodeEmf(bytes, why, warning) : DecodeWithImageLibrary(bytes, format, why, warning);
}

bool EncodePng(const Raster& raster, std::string* out, std::string* why) {
  if (raster.empty() || !out) {
    SetWhy(why, "nothing to write");
    return false;
  }
  InitializeOnce();
  Magick::Blob blob;
  try {
    Magick::Image image(raster.width(), raster.height(), "BGRA", Magick::CharPixel, raster.pixels());
    image.magick("PNG");
    image.write(&blob);
    out->assign(static_cast<const char*>(blob.data()), blob.length());
  } catch (const std::exception& e) {
    SetWhy(why, e.what());
    return false;
  }
  return true;
}

bool WritePng(const std::string& utf8Path, const Raster& raster, std::string* why) {
  std::string bytes;
  if (!EncodePng(raster, &bytes, why)) return false;
  // Written by us, not the library, so the name is only ever a file name.
  std::FILE* f = std::fopen(utf8Path.c_str(), "wb");
  if (!f) {
    SetWhy(why, std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) SetWhy(why, "cannot write the file");
  return ok && closed;
}

std::string LibraryVersion() {
  std::size_t number = 0;
  const char* text = MagickLib::GetMagickVersion(&number);
  // "GraphicsMagick 1.4 snapshot-... Q16 http://..." to its first two words.
  std::string_view v = text ? text : "GraphicsMagick";
  const std::size_t first = v.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : v.find(' ', first + 1);
  return std::string(v.substr(0, second));
}

}  // namespace vordic::imaging
