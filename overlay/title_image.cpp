/*
 * Turns a title path into a raster. Template paths are drawn in memory, paths ending in tga in any
 * letter case are read as uncompressed 24- or 32-bit Targa, and anything else goes to the general
 * image decoder. Targa data, whether from a file or from memory, goes through the same header
 * parse and check before its pixel size is trusted. Only then is memory allocated and the pixels
 * expanded to 32-bit words with alpha in the top byte, flipped when stored bottom-up. Every
 * failure returns an empty raster and, when why is given, a reason.
 */
#include "overlay/title_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"
#include "platform/registry/registry.h"
#include "session/template_titles.h"
#include "session/product_key.h"

namespace vordic {
namespace {

using imaging::Raster;

constexpr std::size_t kHeaderSize = 18;

void SetWhy(std::string* why, const char* text) {
  if (why) *why = text;
}

struct TargaHeader {
  std::uint8_t idLength;
  std::uint8_t colorMapType;
  std::uint8_t imageType;
  int width;
  int height;
  int depth;
  bool topDown;
};

TargaHeader ParseHeader(const std::uint8_t* h) {
  TargaHeader t;
  t.idLength = h[0];
  t.colorMapType = h[1];
  t.imageType = h[2];
  // Bytes 12 and 13 are read little-endian and cast to int16_t, so widths above 32767 turn
  // negative and CheckHeader rejects them; bytes 0x00, 0x80 give -32768.
  t.width = static_cast<std::int16_t>(h[12] | (h[13] << 8));
  t.height = static_cast<std::int16_t>(h[14] | (h[15] << 8));
  t.depth = h[16];
  // Descriptor bit 0x20 marks rows stored top first; without it, Expand flips the rows.
  t.topDown = (h[17] & 0x20) != 0;
  return t;
}

// Checks what the pixels may hold before anything is allocated.
bool CheckHeader(const TargaHeader& t, std::string* why) {
  // Checks run in this order and only the first failing one is reported; type 10 is told apart
  // from other non-2 types only for its message.
  if (t.colorMapType != 0) {
    SetWhy(why, "colour-mapped Targa files are not supported");
  } else if (t.imageType != 2) {
    SetWhy(why, t.imageType == 10 ? "compressed Targa files are not supported"
                                  : "not an uncompressed true-colour Targa file");
  } else if (t.depth != 24 && t.depth != 32) {
    SetWhy(why, "only 24- and 32-bit Targa files are supported");
  } else if (t.width <= 0 || t.height <= 0) {
    SetWhy(why, "the Targa header gives a zero or negative size");
  } else if (t.width > imaging::kMaxTitleSide || t.height > imaging::kMaxTitleSide) {
    if (why) *why = imaging::TooLargeReason(t.width, t.height);
  } else {
    return true;
  }
  return false;
}

std::size_t PixelBytes(const TargaHeader& t) {
  // After CheckHeader the depth is 24 or 32, so 3 or 4 bytes a pixel: 1920 x 1080 at 24 bits needs
  // 6,220,800 bytes.
  return static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * static_cast<std::size_t>(t.depth / 8);
}

// Builds the raster from exactly PixelBytes(t) bytes of stored pixels.
Raster Expand(const TargaHeader& t, const std::uint8_t* src, std::string* why) {
  Raster out = Raster::Allocate(t.width, t.height);
  if (out.empty()) {
    SetWhy(why, "not enough memory for the picture");
    return out;
  }
  const std::size_t n = static_cast<std::size_t>(t.width) * t.height;
  std::uint32_t* dst = out.pixels();
  if (t.depth == 32) {
    // 32-bit pixels are copied as stored, alpha included; 24-bit ones get full alpha.
    std::memcpy(dst, src, n * 4);
  } else {
    for (std::size_t i = 0; i < n; ++i, src += 3) {
      // Stored bytes are blue, green, red, so src[2] goes to bits 16 to 23.
      dst[i] = 0xFF000000u | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) | src[0];
    }
  }
  if (!t.topDown) imaging::FlipVertical(out);
  return out;
}

bool EndsWithTga(const char16_t* path) {
  const std::size_t n = FixedLength(path);
  // Only ASCII A to Z are folded, so TITLE.TGA matches as title.tga does.
  if (n < 3) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  return lower(path[n - 3]) == u't' && lower(path[n - 2]) == u'g' && lower(path[n - 1]) == u'a';
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

Raster ReadTargaFile(const std::string& path, std::string* why) {
  const int fd = fs::OpenRegularFile(path, why);
  if (fd < 0) return {};
  // Once fdopen succeeds the stream owns fd and FileCloser closes both; only when it fails is fd
  // closed by hand.
  std::unique_ptr<std::FILE, FileCloser> f(::fdopen(fd, "rb"));
  if (!f) {
    if (why) *why = std::strerror(errno);
    ::close(fd);
    return {};
  }
  std::uint8_t header[kHeaderSize];
  if (std::fread(header, 1, kHeaderSize, f.get()) != kHeaderSize) {
    SetWhy(why, "the file is too short for a Targa header");
    return {};
  }
  const TargaHeader t = ParseHeader(header);
  if (!CheckHeader(t, why)) return {};
  // A file shorter than its header promises fails: the missing pixels would be
  // made up, and the check keeps a lying header from allocating gigabytes.
  const long start = static_cast<long>(kHeaderSize + t.idLength);
  // The file's length is found before any pixel memory is allocated.
  if (std::fseek(f.get(), 0, SEEK_END) != 0) {
    SetWhy(why, "cannot read the file");
    return {};
  }
  const long end = std::ftell(f.get());
  const std::size_t need = PixelBytes(t);
  // A header of 100 x 100 at 32 bits needs 40,000 bytes; a 30,018-byte file with start 18 holds
  // 30,000 and is refused.
  if (end < start || static_cast<std::size_t>(end - start) < need) {
    SetWhy(why, "the file is shorter than its Targa header says");
    return {};
  }
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[need]);
  if (!pixels) {
    SetWhy(why, "not enough memory for the picture");
    return {};
  }
  if (std::fseek(f.get(), start, SEEK_SET) != 0 || std::fread(pixels.get(), 1, need, f.get()) != need) {
    SetWhy(why, "cannot read the Targa pixels");
    return {};
  }
  return Expand(t, pixels.get(), why);
}

}  // namespace

Raster DecodeTarga(const std::uint8_t* data, std::size_t size, std::string* why) {
  if (size < kHeaderSize) {
    SetWhy(why, "the file is too short for a Targa header");
    return {};
  }
  const TargaHeader t = ParseHeader(data);
  if (!CheckHeader(t, why)) return {};
  const std::size_t start = kHeaderSize + t.idLength;
  // size < start is tested first so that size - start cannot wrap.
  if (size < start || size - start < PixelBytes(t)) {
    SetWhy(why, "the file is shorter than its Targa header says");
    return {};
  }
  return Expand(t, data + start, why);
}

ImageAlpha ImageAlphaSetting() {
  HKEY key = nullptr;
  // Without the key, the value, or a recognised word, the setting is Opaque, because
  // ParseImageAlpha leaves alpha alone on failure.
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kProductKey, &key) != ERROR_SUCCESS) return ImageAlpha::Opaque;
  char16_t text[16] = {};
  // The size is in bytes: 16 char16_t make 32.
  std::uint32_t size = sizeof text;
  const LSTATUS s = RegQueryValue(key, u"ImageAlpha", text, &size);
  RegCloseKey(key);
  ImageAlpha alpha = ImageAlpha::Opaque;
  if (s == ERROR_SUCCESS) ParseImageAlpha(ToUtf8(text, 16), alpha);
  return alpha;
}

// Only these exact lowercase words match; on false, alpha keeps the value it came in with.
bool ParseImageAlpha(std::string_view text, ImageAlpha& alpha) {
  if (text == "keep")
    alpha = ImageAlpha::Keep;
  else if (text == "opaque")
    alpha = ImageAlpha::Opaque;
  else
    return false;
  return true;
}

Raster DecodeTitleImage(const char16_t* path, ImageAlpha alpha, std::string* why, std::string* warning) {
  if (!path || path[0] == u'\0') {
    SetWhy(why, "no file name");
    return {};
  }
  // A template is drawn by us, with the alpha it was drawn with.
  if (IsTemplatePath(std::u16string_view(path, FixedLength(path)))) {
    return RenderTemplateTitle(std::u16string_view(path, FixedLength(path)), why);
  }
  const std::string utf8 = ToUtf8(path);
  if (EndsWithTga(path)) return ReadTargaFile(utf8, why);
  Raster out = imaging::DecodeImageFile(utf8, why, warning);
  // Opaque sets the top byte of every pixel to 0xFF; Targa files and templates return earlier and
  // keep their own alpha.
  if (alpha == ImageAlpha::Opaque && !out.empty()) {
    const std::size_t n = static_cast<std::size_t>(out.width()) * out.height();
    std::uint32_t* p = out.pixels();
    for (std::size_t i = 0; i < n; ++i) p[i] |= 0xFF000000u;
  }
  return out;
}

}  // namespace vordic
