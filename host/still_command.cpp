#include "host/still_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/flag_table.h"
#include "host/options.h"
#include "host/video_io.h"
#include "overlay/compositing.h"
#include "overlay/overlay_preparation.h"
#include "overlay/title_image.h"
#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"
#include "platform/imaging/raster.h"
#include "session/session_record.h"
#include "session/title_properties.h"

namespace vordic::host {

std::string StillUsage() {
  std::vector<std::string> items = {"TITLE", "--size WxH"};
  for (std::string& item : TitlePropertyUsage(false)) items.push_back(std::move(item));
  for (const char* item : {"[--subtype yv12|i420]", "[--image-alpha keep|opaque]", "[--planes-out FILE]",
                           "[--png-out FILE]", "[--frame-in FILE --frame-out FILE]"}) {
    items.emplace_back(item);
  }
  return Usage("usage: tavrin still", items);
}

namespace {

[[noreturn]] void Bad(const std::string& message) { throw UsageError{message}; }

}  // namespace

const std::vector<Flag<StillOptions>>& StillFlags() {
  using O = StillOptions;
  using V = std::string_view;
  static const std::vector<Flag<StillOptions>> flags = [] {
    std::vector<Flag<StillOptions>> f = {
        {{"--size", "WxH", "video", "The video size to prepare the title for (required).", nullptr, {}},
         [](O& o, V, V v) {
           if (!ParseSize(v, o.width, o.height)) Bad("--size takes WxH, not '" + std::string(v) + "'");
           o.haveSize = true;
         }},
        {{"--subtype",
          "yv12|i420",
          "video",
          "The plane order of the overlay planes and frames.",
          "yv12",
          {"yv12", "i420"}},
         [](O& o, V, V v) {
           if (v == "yv12") {
             o.order = ChromaOrder::YV12;
           } else if (v == "i420") {
             o.order = ChromaOrder::I420;
           } else {
             Bad("--subtype takes yv12 or i420, not '" + std::string(v) + "'");
           }
         }},
        {{"--image-alpha",
          "keep|opaque",
          "title",
          "Whether a picture's own transparency counts.",
          "as installed",
          {"keep", "opaque"}},
         [](O& o, V, V v) { o.imageAlpha = ImageAlphaFlag(v); }},
        {{"--planes-out",
          "FILE",
          "output",
          "Write the prepared overlay planes (3 x width x height bytes).",
          nullptr,
          {},
          true},
         [](O& o, V, V v) { o.planesOut = v; }},
        {{"--png-out", "FILE", "output", "Write a preview of the title over a checkerboard as PNG.", nullptr, {}, true},
         [](O& o, V, V v) { o.pngOut = v; }},
        {{"--frame-in",
          "FILE",
          "output",
          "A raw 4:2:0 frame to blend the title into (with --frame-out).",
          nullptr,
          {},
          true},
         [](O& o, V, V v) { o.frameIn = v; }},
        {{"--frame-out", "FILE", "output", "Where the blended frame goes.", nullptr, {}, true},
         [](O& o, V, V v) { o.frameOut = v; }},
    };
    AddTitlePropertyFlags<O>(f, false, [](O& o, V flag, V v) { TitlePropertyFlag(flag, v, o.record, false); });
    return f;
  }();
  return flags;
}

namespace {

StillOptions Parse(int argc, char** argv) {
  StillOptions o;
  const auto& flags = StillFlags();
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      if (!o.title.empty()) Bad("only one title may be given ('" + std::string(arg) + "')");
      o.title = arg;
      continue;
    }
    TakeFlag(flags, o, argc, argv, i);
  }
  if (o.title.empty()) Bad("no title file given");
  if (!o.haveSize) Bad("--size is required");
  if (o.frameIn.empty() != o.frameOut.empty()) Bad("--frame-in and --frame-out go together");
  if (o.width % 8 != 0 || o.height % 2 != 0 || o.width > kMaxVideoSide || o.height > kMaxVideoSide) {
    Bad("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
        ": the width must be a multiple of 8 and the height even, at most " + std::to_string(kMaxVideoSide));
  }
  return o;
}

// Reads a frame file that must hold exactly size bytes.
bool ReadFrame(const std::string& path, std::vector<std::uint8_t>& frame, std::size_t size) {
  std::string why;
  if (!fs::ReadRegularFile(path, size, frame, &why)) {
    std::fprintf(stderr, "tavrin: cannot read frame '%s': %s\n", path.c_str(), why.c_str());
    return false;
  }
  if (frame.size() != size) {
    std::fprintf(stderr, "tavrin: frame '%s' has %zu bytes; a frame of this size has %zu\n", path.c_str(), frame.size(),
                 size);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// The canvas and overlay of the one title this command prepares.
struct StillBuffers {
  int width = 0, height = 0;
  std::unique_ptr<std::uint32_t[]> canvas;
  std::unique_ptr<std::uint8_t[]> overlay;

  std::size_t pixelCount() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  // Both zeroed, as the canvas's colour under transparent pixels enters the chroma.
  bool Allocate(int w, int h) {
    width = w;
    height = h;
    canvas.reset(new (std::nothrow) std::uint32_t[pixelCount()]());
    overlay.reset(new (std::nothrow) std::uint8_t[3 * pixelCount()]());
    return canvas && overlay;
  }
};

// The placed title over a grey checkerboard, for eyes.
imaging::Raster Checkerboard(const StillBuffers& buffers) {
  const int W = buffers.width, H = buffers.height;
  imaging::Raster out = imaging::Raster::Allocate(W, H);
  if (out.empty()) return out;
  const std::uint32_t* canvas = buffers.canvas.get();
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const std::uint32_t p = canvas[static_cast<std::size_t>(y) * W + x];
      const std::uint32_t a = p >> 24;
      const std::uint32_t bg = ((x / 16 + y / 16) & 1) ? 0x99 : 0x66;
      std::uint32_t px = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c = (p >> shift) & 0xFF;
        px |= ((c * a + bg * (255 - a) + 127) / 255) << shift;
      }
      out.row(y)[x] = px;
    }
  }
  return out;
}

// The visible part of the title, for the summary line.
struct Box {
  int left, top, right, bottom;
};

Box VisibleBox(const StillBuffers& buffers) {
  Box b{buffers.width, buffers.height, -1, -1};
  const std::uint32_t* canvas = buffers.canvas.get();
  for (int y = 0; y < buffers.height; ++y) {
    for (int x = 0; x < buffers.width; ++x) {
      if (canvas[static_cast<std::size_t>(y) * buffers.width + x] >> 24) {
        b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
      }
    }
  }
  return b;
}

}  // namespace

int RunStill(int argc, char** argv) {
  const StillOptions o = Parse(argc, argv);
  const std::u16string title = RecordPath("title", o.title);
  StillBuffers buffers;
  if (!buffers.Allocate(o.width, o.height)) {
    std::fprintf(stderr, "tavrin: not enough memory for %dx%d video\n", o.width, o.height);
    return 1;
  }
  std::string why, warning;
  const imaging::Raster decoded =
      DecodeTitleImage(title.c_str(), o.imageAlpha.value_or(ImageAlphaSetting()), &why, &warning);
  if (decoded.empty() || !PrepareTitle(decoded, o.record, o.order, buffers.width, buffers.height, buffers.canvas.get(),
                                       buffers.overlay.get(), &why)) {
    std::fprintf(stderr, "tavrin: cannot read title '%s': %s\n", o.title.c_str(), why.c_str());
    return 1;
  }
  if (!warning.empty()) {
    std::fprintf(stderr, "tavrin: title '%s' is damaged but readable: %s\n", o.title.c_str(), warning.c_str());
  }
  if (!o.planesOut.empty() && !WriteFile(o.planesOut, buffers.overlay.get(), 3 * buffers.pixelCount())) {
    return 1;
  }
  if (!o.pngOut.empty()) {
    std::string pngWhy;
    if (!imaging::WritePng(o.pngOut, Checkerboard(buffers), &pngWhy)) {
      std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", o.pngOut.c_str(), pngWhy.c_str());
      return 1;
    }
  }
  if (!o.frameIn.empty()) {
    std::vector<std::uint8_t> frame;
    if (!ReadFrame(o.frameIn, frame, buffers.pixelCount() * 3 / 2)) return 1;
    Fades none;
    CompositeFrame(frame.data(), buffers.pixelCount(), buffers.overlay.get(), nullptr, none, kDefaultFrameDuration);
    if (!WriteFile(o.frameOut, frame.data(), frame.size())) return 1;
  }
  const Box b = VisibleBox(buffers);
  std::printf("%s: ", o.title.c_str());
  if (b.right < 0) {
    std::printf("nothing visible");
  } else {
    std::printf("visible %dx%d at (%d,%d)", b.right - b.left + 1, b.bottom - b.top + 1, b.left, b.top);
  }
  std::printf(" on %dx%d %s video\n", o.width, o.height, o.order == ChromaOrder::I420 ? "I420" : "YV12");
  if (!o.planesOut.empty()) std::printf("overlay planes: %s\n", o.planesOut.c_str());
  if (!o.pngOut.empty()) std::printf("preview: %s\n", o.pngOut.c_str());
  if (!o.frameOut.empty()) std::printf("composited frame: %s\n", o.frameOut.c_str());
  return 0;
}

}  // namespace vordic::host
