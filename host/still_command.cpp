/*
 * Runs tavrin still: prepares one title picture for a video of a given size and writes what was
 * asked of it. Parse reads the flags from StillFlags and checks that they fit together. RunStill
 * then fills the template fields, decodes and turns the title, and places it in StillBuffers,
 * whose canvas and overlay are padded to a width that is a multiple of 8 and an even height. The
 * overlay planes, a checkerboard preview and a raw frame that is padded, composited and cropped
 * back are each written only when their flag is given. A line naming the visible box goes to
 * standard output, and other failures print to standard error and return 1.
 */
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
#include "host/title_fields.h"
#include "host/video_io.h"
#include "overlay/compositing.h"
#include "overlay/overlay_preparation.h"
#include "overlay/title_image.h"
#include "overlay/view_turn.h"
#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"
#include "platform/imaging/raster.h"
#include "session/session_record.h"
#include "session/title_properties.h"

namespace vordic::host {

// Lists the required items first, then the title property flags from TitlePropertyUsage, then the
// optional flags in bracket form.
std::string StillUsage() {
  std::vector<std::string> items = {"TITLE", "--size WxH"};
  for (std::string& item : TitlePropertyUsage(false)) items.push_back(std::move(item));
  for (const char* item : {"[--subtype yv12|i420]", "[--image-alpha keep|opaque]", "[--orientation NAME]",
                           "[--planes-out FILE]", "[--png-out FILE]", "[--frame-in FILE --frame-out FILE]"}) {
    items.emplace_back(item);
  }
  return Usage("usage: tavrin still", items);
}

const std::vector<Flag<StillOptions>>& StillFlags() {
  using O = StillOptions;
  using V = std::string_view;
  // Built once, on the first call, by an immediately invoked lambda. The static keeps the table
  // for the rest of the process.
  static const std::vector<Flag<StillOptions>> flags = [] {
    std::vector<Flag<StillOptions>> f = {
        {{"--size", "WxH", "video", "The coded video size to prepare the title for (required).", nullptr, {}},
         [](O& o, V, V v) {
           if (!ParseSize(v, o.width, o.height)) FailUsage("--size takes WxH, not '" + std::string(v) + "'");
           // Set only after ParseSize accepted the value, and Parse refuses the run without it.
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
             FailUsage("--subtype takes yv12 or i420, not '" + std::string(v) + "'");
           }
         }},
        {{"--orientation",
          "NAME",
          "video",
          "How a player turns the video to show it (a phone clip's display matrix, GStreamer's image-orientation); "
          "the title is placed and drawn upright as the viewer sees it.",
          "rotate-0",
          {"rotate-0", "rotate-90", "rotate-180", "rotate-270", "flip-rotate-0", "flip-rotate-90", "flip-rotate-180",
           "flip-rotate-270"}},
         [](O& o, V, V v) {
           // ViewTurnFromOrientation gives nothing for a name it does not know. That case is
           // reported here before *turn is read.
           const std::optional<ViewTurn> turn = ViewTurnFromOrientation(v);
           if (!turn) {
             FailUsage("--orientation takes rotate-0|90|180|270 or flip-rotate-0|90|180|270, not '" + std::string(v) + "'");
           }
           o.turn = *turn;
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
          "Write the prepared overlay planes (3 x width x height bytes, the width rounded up to a multiple of 8 and "
          "the height to even).",
          nullptr,
          {},
          true},
         [](O& o, V, V v) { o.planesOut = v; }},
        {{"--png-out",
          "FILE",
          "output",
          "Write a preview of the title over a checkerboard as PNG, turned as shown.",
          nullptr,
          {},
          true},
         [](O& o, V, V v) { o.pngOut = v; }},
        {{"--frame-in",
          "FILE",
          "output",
          "A raw 4:2:0 frame of the video size to blend the title into (with --frame-out).",
          nullptr,
          {},
          true},
         [](O& o, V, V v) { o.frameIn = v; }},
        {{"--frame-out", "FILE", "output", "Where the blended frame goes.", nullptr, {}, true},
         [](O& o, V, V v) { o.frameOut = v; }},
        {{"--field",
          "NAME=VALUE",
          "title",
          "Fill a field of a template title (an SVG file): the text element with that id, or {{NAME}} in text. "
          "Give it again for more fields.",
          "the template's own text",
          {}},
         [](O& o, V, V v) { ParseFieldFlag(v, o.fields); }},
    };
    // The title property flags go after this command's own, and each is parsed into o.record.
    AddTitlePropertyFlags<O>(f, false, [](O& o, V flag, V v) { TitlePropertyFlag(flag, v, o.record, false); });
    return f;
  }();
  return flags;
}

namespace {

// Any argument that is not a flag is taken as the title, and a second such argument is a usage
// error. After the flags come the cross checks: a title and a size are present, --frame-in and
// --frame-out are given both or neither, and each side is within kMaxVideoSide.
StillOptions Parse(int argc, char** argv) {
  StillOptions o;
  const auto& flags = StillFlags();
  ParseFlags(flags, o, argc, argv, [&o](std::string_view arg, bool) {
    if (!o.title.empty()) FailUsage("only one title may be given ('" + std::string(arg) + "')");
    o.title = arg;
  });
  if (o.title.empty()) FailUsage("no title file given");
  if (!o.haveSize) FailUsage("--size is required");
  if (o.frameIn.empty() != o.frameOut.empty()) FailUsage("--frame-in and --frame-out go together");
  if (o.width > kMaxVideoSide || o.height > kMaxVideoSide) {
    FailUsage("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + ": each side must be at most " +
        std::to_string(kMaxVideoSide));
  }
  return o;
}

// Reads a frame file that must hold exactly size bytes.
bool ReadFrame(const std::string& path, std::vector<std::uint8_t>& frame, std::size_t size) {
  std::string why;
  // The exact check after the read refuses a file of the wrong length. For example, a 1920x1080
  // frame must be 2073600 + 2*518400 = 3110400 bytes.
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

// Creates or truncates the file. A short write or a failing fclose both count as failure, since
// buffered data reaches the file only at close.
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

// The canvas and overlay of the one title this command prepares, at the
// overlay's frame size: the visible picture padded to a width that is a
// multiple of 8 and an even height.
struct StillBuffers {
  // The padded overlay size. The visible sizes below are the video's own.
  int width = 0, height = 0;
  int visibleWidth = 0, visibleHeight = 0;
  std::unique_ptr<std::uint32_t[]> canvas;
  std::unique_ptr<std::uint8_t[]> overlay;

  std::size_t pixelCount() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  bool padded() const { return width != visibleWidth || height != visibleHeight; }
  // Both zeroed, as the canvas's colour under transparent pixels enters the chroma.
  bool Allocate(int w, int h) {
    visibleWidth = w;
    visibleHeight = h;
    // Rounds the width up to a multiple of 8 and the height up to even. For example, 1918x1081
    // becomes 1920x1082.
    width = (w + 7) / 8 * 8;
    height = (h + 1) / 2 * 2;
    // The () value-initialises both arrays to zero. With nothrow, a failed allocation gives a null
    // pointer, which Allocate returns as false.
    canvas.reset(new (std::nothrow) std::uint32_t[pixelCount()]());
    overlay.reset(new (std::nothrow) std::uint8_t[3 * pixelCount()]());
    return canvas && overlay;
  }
  // Indexes with the padded width as the stride.
  std::uint32_t at(int x, int y) const { return canvas[static_cast<std::size_t>(y) * width + x]; }
};

// The size the viewer sees the visible picture at.
int ShownWidth(const StillBuffers& b, const ViewTurn& turn) { return turn.swaps() ? b.visibleHeight : b.visibleWidth; }
int ShownHeight(const StillBuffers& b, const ViewTurn& turn) { return turn.swaps() ? b.visibleWidth : b.visibleHeight; }

// The placed title over a grey checkerboard, for eyes: the visible picture
// turned as the viewer sees it.
imaging::Raster Checkerboard(const StillBuffers& buffers, const ViewTurn& turn) {
  // Maps each coded pixel to its shown position with turn.Shown and blends it over 16-pixel
  // squares of grey 0x66 and 0x99. The canvas colour is weighted by alpha and the grey by the
  // rest, so alpha 0 gives plain grey. Only the visible area is read, so the padding never shows.
  const int W = buffers.visibleWidth, H = buffers.visibleHeight;
  imaging::Raster out = imaging::Raster::Allocate(ShownWidth(buffers, turn), ShownHeight(buffers, turn));
  // RunStill reports an empty raster as a lack of memory.
  if (out.empty()) return out;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int sx = 0, sy = 0;
      turn.Shown(x, y, W, H, &sx, &sy);
      const std::uint32_t p = buffers.at(x, y);
      const std::uint32_t a = p >> 24;
      const std::uint32_t bg = ((sx / 16 + sy / 16) & 1) ? 0x99 : 0x66;
      std::uint32_t px = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c = (p >> shift) & 0xFF;
        px |= ((c * a + bg * (255 - a) + 127) / 255) << shift;
      }
      out.row(sy)[sx] = px;
    }
  }
  return out;
}

// The visible part of the title as the viewer sees it, for the summary line.
struct Box {
  int left, top, right, bottom;
};

Box VisibleBox(const StillBuffers& buffers, const ViewTurn& turn) {
  const int W = buffers.visibleWidth, H = buffers.visibleHeight;
  // left and top start above any shown coordinate and right and bottom at -1. A box still at -1
  // means no pixel had alpha, and RunStill prints "nothing visible".
  Box b{W + H, W + H, -1, -1};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (!(buffers.at(x, y) >> 24)) continue;
      int sx = 0, sy = 0;
      turn.Shown(x, y, W, H, &sx, &sy);
      b = {std::min(b.left, sx), std::min(b.top, sy), std::max(b.right, sx), std::max(b.bottom, sy)};
    }
  }
  return b;
}

// A raw 4:2:0 frame as FFmpeg's rawvideo writes one: the chroma planes cover
// an odd last column and row.
struct PlaneShape {
  int width, height;
  std::size_t bytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// Chroma sides round up, so a 1919x1079 frame has 960x540 chroma planes.
void FramePlanes(int width, int height, PlaneShape planes[3]) {
  planes[0] = {width, height};
  planes[1] = planes[2] = {(width + 1) / 2, (height + 1) / 2};
}

std::size_t FrameBytes(int width, int height) {
  PlaneShape planes[3];
  FramePlanes(width, height, planes);
  return planes[0].bytes() + planes[1].bytes() + planes[2].bytes();
}

// The visible frame into the overlay's padded one, the last column and row
// repeated into the padding so that chroma blended there stays as the edge's.
void PadFrame(const std::uint8_t* from, int width, int height, std::uint8_t* to, int paddedWidth, int paddedHeight) {
  // Planes lie one after another in both buffers, each with its own width as the stride. Each row
  // past the input copies the row above it, so the last visible row repeats down to the padded
  // height.
  PlaneShape in[3], out[3];
  FramePlanes(width, height, in);
  FramePlanes(paddedWidth, paddedHeight, out);
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < out[p].height; ++y) {
      std::uint8_t* row = to + static_cast<std::size_t>(y) * out[p].width;
      if (y < in[p].height) {
        std::memcpy(row, from + static_cast<std::size_t>(y) * in[p].width, in[p].width);
        std::memset(row + in[p].width, row[in[p].width - 1], out[p].width - in[p].width);
      } else {
        std::memcpy(row, row - out[p].width, out[p].width);
      }
    }
    from += in[p].bytes();
    to += out[p].bytes();
  }
}

// The visible part of a padded frame back into a raw one.
void CropFrame(const std::uint8_t* from, int paddedWidth, int paddedHeight, std::uint8_t* to, int width, int height) {
  // Walks both buffers plane by plane with their own strides, copying only the visible rows and
  // columns.
  PlaneShape in[3], out[3];
  FramePlanes(paddedWidth, paddedHeight, in);
  FramePlanes(width, height, out);
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < out[p].height; ++y) {
      std::memcpy(to + static_cast<std::size_t>(y) * out[p].width, from + static_cast<std::size_t>(y) * in[p].width,
                  out[p].width);
    }
    from += in[p].bytes();
    to += out[p].bytes();
  }
}

}  // namespace

int RunStill(int argc, char** argv) {
  const StillOptions o = Parse(argc, argv);
  FieldsTaken taken;
  RecordPath("title", o.title);
  const std::u16string title = RecordPath("title", FillTitleFields(o.title, o.fields, taken));
  CheckFieldsUsed(o.fields, taken);
  StillBuffers buffers;
  if (!buffers.Allocate(o.width, o.height)) {
    std::fprintf(stderr, "tavrin: not enough memory for %dx%d video\n", o.width, o.height);
    return 1;
  }
  std::string why, warning;
  const imaging::Raster decoded =
      DecodeTitleImage(title.c_str(), o.imageAlpha.value_or(ImageAlphaSetting()), &why, &warning);
  if (decoded.empty()) {
    std::fprintf(stderr, "tavrin: cannot read title '%s': %s\n", o.title.c_str(), why.c_str());
    return 1;
  }
  // Drawn into the coded picture turned the other way, so that it is shown upright.
  imaging::Raster turned;
  if (!o.turn.identity()) {
    turned = TurnTitle(decoded, o.turn);
    if (turned.empty()) {
      std::fprintf(stderr, "tavrin: not enough memory to turn title '%s'\n", o.title.c_str());
      return 1;
    }
  }
  // Refers to either decoded or turned, both of which live until RunStill returns.
  const imaging::Raster& picture = o.turn.identity() ? decoded : turned;
  // Placed against the visible picture, not the padding.
  const CSessionRecord placed =
      PlacedInPadded(o.record, o.turn, buffers.width - buffers.visibleWidth, buffers.height - buffers.visibleHeight);
  // Both areas start as the whole padded frame and are passed to PrepareTitle by pointer.
  CanvasArea canvasArea = WholeFrame(buffers.width, buffers.height), overlayArea = canvasArea;
  if (!PrepareTitle(picture, placed, o.order, buffers.width, buffers.height, buffers.canvas.get(), &canvasArea,
                    buffers.overlay.get(), &overlayArea, &why)) {
    std::fprintf(stderr, "tavrin: cannot read title '%s': %s\n", o.title.c_str(), why.c_str());
    return 1;
  }
  // The decode warning is printed only after preparation succeeded, so a title that fails gets
  // just the error.
  if (!warning.empty()) {
    std::fprintf(stderr, "tavrin: title '%s' is damaged but readable: %s\n", o.title.c_str(), warning.c_str());
  }
  // Three bytes per padded pixel, the size given in the --planes-out help text.
  if (!o.planesOut.empty() && !WriteFile(o.planesOut, buffers.overlay.get(), 3 * buffers.pixelCount())) {
    return 1;
  }
  if (!o.pngOut.empty()) {
    const imaging::Raster preview = Checkerboard(buffers, o.turn);
    if (preview.empty()) {
      std::fprintf(stderr, "tavrin: not enough memory for the preview '%s'\n", o.pngOut.c_str());
      return 1;
    }
    std::string pngWhy;
    if (!imaging::WritePng(o.pngOut, preview, &pngWhy)) {
      std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", o.pngOut.c_str(), pngWhy.c_str());
      return 1;
    }
  }
  if (!o.frameIn.empty()) {
    std::vector<std::uint8_t> frame;
    if (!ReadFrame(o.frameIn, frame, FrameBytes(o.width, o.height))) return 1;
    // 4:2:0 at the padded size, with both sides even, is exactly 1.5 bytes per pixel, the layout
    // PadFrame writes.
    const std::size_t paddedBytes = buffers.pixelCount() * 3 / 2;
    std::unique_ptr<std::uint8_t[]> padded(new (std::nothrow) std::uint8_t[paddedBytes]);
    if (!padded) {
      std::fprintf(stderr, "tavrin: not enough memory for frame '%s'\n", o.frameIn.c_str());
      return 1;
    }
    PadFrame(frame.data(), o.width, o.height, padded.get(), buffers.width, buffers.height);
    Fades none;
    // Blended over the whole padded frame with no fades.
    CompositeFrame(padded.get(), buffers.pixelCount(), buffers.overlay.get(), nullptr, none, kDefaultFrameDuration);
    // Cropping back writes into frame, whose size is the visible FrameBytes, so the output has the
    // same layout as the input.
    CropFrame(padded.get(), buffers.width, buffers.height, frame.data(), o.width, o.height);
    if (!WriteFile(o.frameOut, frame.data(), frame.size())) return 1;
  }
  const Box b = VisibleBox(buffers, o.turn);
  std::printf("%s: ", o.title.c_str());
  if (b.right < 0) {
    std::printf("nothing visible");
  } else {
    // The box is in shown coordinates and its ends are inclusive, so a box from column 10 to
    // column 19 is 10 wide.
    std::printf("visible %dx%d at (%d,%d)", b.right - b.left + 1, b.bottom - b.top + 1, b.left, b.top);
  }
  std::printf(" on %dx%d %s video\n", ShownWidth(buffers, o.turn), ShownHeight(buffers, o.turn),
              o.order == ChromaOrder::I420 ? "I420" : "YV12");
  if (!o.planesOut.empty()) {
    // The padded size is printed only when it differs from --size, since the planes file has the
    // padded layout.
    if (buffers.padded()) {
      std::printf("overlay planes: %s (%dx%d)\n", o.planesOut.c_str(), buffers.width, buffers.height);
    } else {
      std::printf("overlay planes: %s\n", o.planesOut.c_str());
    }
  }
  if (!o.pngOut.empty()) std::printf("preview: %s\n", o.pngOut.c_str());
  if (!o.frameOut.empty()) std::printf("composited frame: %s\n", o.frameOut.c_str());
  return 0;
}

}  // namespace vordic::host
