/*
 * Turns a decoded title into overlay planes in two stages. First the title is fitted to the frame,
 * by cropping at its offsets or by scaling down. It is then placed on a width x height canvas of
 * 32-bit pixels with alpha in the top byte, set by the render mode, mask colour and opacity.
 * Canvas areas are then converted in 2 x 2 blocks into a 3N-byte planar overlay of premultiplied
 * Y, chroma and their alpha. PrepareTitle runs both stages and keeps canvasArea and overlayArea up
 * to date, so each title change writes only the old and new title regions.
 */
#include "overlay/overlay_preparation.h"

#include <algorithm>

#include "dsp/convert_kernels.h"

namespace vordic {
namespace {

using imaging::Raster;

Raster Crop(const Raster& src, std::uint32_t W, std::uint32_t H, const CSessionRecord& rec) {
  // Unsigned throughout: the offsets both choose the kept part of an oversize
  // title and position it.
  const auto iw = static_cast<std::uint32_t>(src.width());
  const auto ih = static_cast<std::uint32_t>(src.height());
  // A negative offset becomes a large unsigned value and is clamped to the last position that
  // still fits.
  std::uint32_t cx = static_cast<std::uint32_t>(rec.X_Offset);
  std::uint32_t cy = static_cast<std::uint32_t>(rec.Y_Offset);
  // When the title is narrower than W, iw - W wraps to a large value and leaves cx alone, but wide
  // then picks column 0 anyway.
  if (cx > iw - W) cx = iw - W;
  if (cy > ih - H) cy = ih - H;
  const bool wide = iw > W;
  const bool tall = ih > H;
  return imaging::CloneArea(src, wide ? static_cast<int>(cx) : 0, tall ? static_cast<int>(cy) : 0,
                            static_cast<int>(wide ? W : iw), static_cast<int>(tall ? H : ih));
}

Raster ScaleDown(const Raster& src, std::uint32_t W, std::uint32_t H) {
  const auto iw = static_cast<std::uint32_t>(src.width());
  const auto ih = static_cast<std::uint32_t>(src.height());
  // A title that already fits is copied as it is, never enlarged.
  if (iw <= W && ih <= H) return imaging::CloneArea(src, 0, 0, src.width(), src.height());
  const double rw = static_cast<double>(W) / iw;
  const double rh = static_cast<double>(H) / ih;
  // Scales along the side that must shrink more. For 1920 x 1080 into 720 x 576, rw is 0.375 and
  // rh is 0.533, so the result is 720 x 405.
  const bool byWidth = iw > W && (ih <= H || rw < rh);
  std::uint32_t tw = byWidth ? W : H * iw / ih;
  std::uint32_t th = byWidth ? W * ih / iw : H;
  // A sliver of a title still shows as one row or column rather than failing.
  tw = std::max<std::uint32_t>(tw, 1);
  th = std::max<std::uint32_t>(th, 1);
  return imaging::Scale(src, static_cast<int>(tw), static_cast<int>(th));
}

}  // namespace

Raster FitTitle(const Raster& decoded, int width, int height, const CSessionRecord& record) {
  if (decoded.empty() || width <= 0 || height <= 0) return {};
  const auto W = static_cast<std::uint32_t>(width);
  const auto H = static_cast<std::uint32_t>(height);
  // Any over_flow other than OverflowScale crops.
  return record.over_flow == OverflowScale ? ScaleDown(decoded, W, H) : Crop(decoded, W, H, record);
}

CanvasArea CanvasArea::Union(const CanvasArea& o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

CanvasArea CanvasArea::Blocks() const {
  if (empty()) return {};
  // Starts are rounded down and ends up to even: {3, 5, 10, 9} becomes {2, 4, 10, 10}.
  return {x0 & ~1, y0 & ~1, (x1 + 1) & ~1, (y1 + 1) & ~1};
}

CanvasArea TitleArea(const Raster& fitted, int width, int height, const CSessionRecord& record) {
  if (fitted.empty() || width <= 0 || height <= 0) return {};
  // Other render modes place nothing.
  if (record.render != RenderAlphaBlend && record.render != RenderColorMask && record.render != RenderNone) return {};
  const std::int64_t W = width, H = height;
  const std::int64_t tw = std::min<std::int64_t>(fitted.width(), W);
  const std::int64_t th = std::min<std::int64_t>(fitted.height(), H);
  const std::int64_t X = record.X_Offset, Y = record.Y_Offset;
  CornerSides sides;
  if (!SidesOfCorner(record.corner, sides)) return {};
  // Right and bottom corners count the offsets from the far edge. With a 720 x 576 frame, a 200 x
  // 100 title and offsets 10 and 20 at the bottom right, col0 is 510 and row0 is 456.
  std::int64_t col0 = sides.right ? W - std::min(X + tw, W) : std::min(X, W - tw);
  std::int64_t row0 = sides.bottom ? std::max(H - Y - th, std::int64_t{0}) : std::min(Y, H - th);
  // Negative offsets would otherwise put the title before the canvas.
  col0 = std::clamp<std::int64_t>(col0, 0, W - tw);
  row0 = std::clamp<std::int64_t>(row0, 0, H - th);
  return {static_cast<int>(col0), static_cast<int>(row0), static_cast<int>(col0 + tw), static_cast<int>(row0 + th)};
}

namespace {

// Clears the canvas alpha within clear, then writes the title where
// TitleArea puts it.
void PlaceTitleClearing(const Raster& fitted, std::uint32_t* canvas, int width, int height,
                        const CSessionRecord& record, const CanvasArea& clear) {
  const std::size_t W = static_cast<std::size_t>(width);
  const CanvasArea area = TitleArea(fitted, width, height, record);
  for (int y = clear.y0; y < clear.y1; ++y) {
    // Only the alpha byte is cleared, so the RGB of earlier titles stays on the canvas.
    std::uint32_t* row = canvas + y * W;
    // The title's own pixels are written below, alpha and all.
    const bool titled = !area.empty() && y >= area.y0 && y < area.y1;
    // In title rows, clearing skips the columns from area.x0 to area.x1, which the copy below
    // overwrites anyway.
    for (int x = clear.x0; x < (titled ? std::min(clear.x1, area.x0) : clear.x1); ++x) row[x] &= 0x00FFFFFFu;
    for (int x = titled ? std::max(clear.x0, area.x1) : clear.x1; x < clear.x1; ++x) row[x] &= 0x00FFFFFFu;
  }
  if (area.empty()) return;
  const std::int64_t col0 = area.x0, row0 = area.y0, tw = area.x1 - area.x0, th = area.y1 - area.y0;

  // Opacity outside 0..255 would wrap in the byte it is stored in.
  const auto O = static_cast<std::uint32_t>(std::clamp(record.graphic_opac, 0, 255));
  std::uint32_t alphaOf[256];
  for (std::uint32_t A = 0; A < 256; ++A) {
    switch (record.render) {
      case RenderAlphaBlend:
        // This is about A x O / 255, rounded down: A 128 at O 255 gives 127, and A 255 at O 255
        // gives 255.
        alphaOf[A] = ((A << 24) / 255u * O) >> 24;
        break;
      case RenderColorMask:
      case RenderNone:
        // Colour mask and no rendering ignore the title's own alpha and use the opacity
        // throughout.
        alphaOf[A] = O;
        break;
      default:
        return;
    }
  }
  const std::uint32_t mask = record.maskColor & 0x00FFFFFFu;
  const bool keyed = record.render == RenderColorMask;
  for (std::int64_t j = 0; j < th; ++j) {
    const std::uint32_t* src = fitted.row(static_cast<int>(j));
    std::uint32_t* dst = canvas + (row0 + j) * static_cast<std::int64_t>(W) + col0;
    for (std::int64_t k = 0; k < tw; ++k) {
      const std::uint32_t rgb = src[k] & 0x00FFFFFFu;
      // In colour-mask mode, pixels matching the mask's RGB are made fully transparent.
      const std::uint32_t alpha = keyed && rgb == mask ? 0 : alphaOf[src[k] >> 24];
      dst[k] = rgb | (alpha << 24);
    }
  }
}

}  // namespace

void PlaceTitle(const Raster& fitted, std::uint32_t* canvas, int width, int height, const CSessionRecord& record) {
  PlaceTitleClearing(fitted, canvas, width, height, record, WholeFrame(width, height));
}

void ConvertCanvas(const std::uint32_t* canvas, int width, int height, ChromaOrder order, std::uint8_t* out) {
  ConvertCanvasArea(canvas, width, height, order, out, WholeFrame(width, height));
}

void ConvertCanvasArea(const std::uint32_t* canvas, int width, int height, ChromaOrder order, std::uint8_t* out,
                       const CanvasArea& area) {
  const std::size_t W = static_cast<std::size_t>(width);
  const std::size_t N = W * static_cast<std::size_t>(height);
  const std::size_t cw = W / 2;
  std::uint8_t* y = out;
  std::uint8_t* first = out + N;
  // Layout in bytes: Y N, two chroma planes of N / 4, Y alpha N, then two chroma alphas of N / 4,
  // 3N in all; in YV12 the first chroma plane is V.
  std::uint8_t* second = out + N + N / 4;
  std::uint8_t* u = order == ChromaOrder::YV12 ? second : first;
  std::uint8_t* v = order == ChromaOrder::YV12 ? first : second;
  std::uint8_t* ya = out + 3 * N / 2;
  std::uint8_t* ca1 = out + 5 * N / 2;
  std::uint8_t* ca2 = out + 11 * N / 4;
  // Each pair of pixels in a pair of rows makes its own chroma sample, so an
  // area of whole 2 x 2 blocks converts as it would in the whole canvas.
  const CanvasArea blocks = area.Blocks();
  if (blocks.empty()) return;
  const std::size_t x0 = static_cast<std::size_t>(blocks.x0), count = static_cast<std::size_t>(blocks.x1) - x0;
  // Each by covers canvas rows 2 * by and 2 * by + 1; c indexes the half-width chroma row.
  for (std::size_t by = static_cast<std::size_t>(blocks.y0) / 2; by < static_cast<std::size_t>(blocks.y1) / 2; ++by) {
    const std::uint32_t* r0 = canvas + 2 * by * W + x0;
    const std::size_t row = 2 * by * W + x0;
    const std::size_t c = by * cw + x0 / 2;
    kernels::ConvertRowPair(r0, r0 + W, {y + row, y + row + W, ya + row, ya + row + W, u + c, v + c, ca1 + c, ca2 + c},
                            count);
  }
}

bool PrepareTitle(const Raster& decoded, const CSessionRecord& record, ChromaOrder order, int width, int height,
                  std::uint32_t* canvas, CanvasArea* canvasArea, std::uint8_t* overlay, CanvasArea* overlayArea,
                  std::string* why, Shortages* shortages) {
  // A title that fits is its own fitted copy: it is not copied.
  const bool fits = !decoded.empty() && decoded.width() <= width && decoded.height() <= height;
  // Only a title larger than the frame is cropped or scaled into copy.
  const Raster copy = fits ? Raster() : FitTitle(decoded, width, height, record);
  const Raster& fitted = fits ? decoded : copy;
  if (fitted.empty()) {
    if (why) *why = "the title could not be fitted to the video";
    return false;
  }
  if (shortages) {
    shortages->canvas |= !canvas;
    shortages->overlay |= !overlay;
  }
  if (!canvas || !overlay) {
    if (why) *why = "not enough memory for the overlay";
    return false;
  }
  const CanvasArea area = TitleArea(fitted, width, height, record);
  // The old title's alpha is cleared before the new one is written.
  PlaceTitleClearing(fitted, canvas, width, height, record, *canvasArea);
  *canvasArea = area;
  // Where the overlay held the last title, and where it will hold this one.
  ConvertCanvasArea(canvas, width, height, order, overlay, overlayArea->Union(area));
  *overlayArea = area.Blocks();
  return true;
}

bool OverlayIsReusable(const Raster& decoded, int width, int height, const CSessionRecord& record) {
  if (decoded.empty() || decoded.width() > width || decoded.height() > height) return false;
  const CanvasArea area = TitleArea(decoded, width, height, record);
  // True when the area's edges are already even, so the title covers whole 2 x 2 blocks.
  return !area.empty() && area.x0 == area.Blocks().x0 && area.y0 == area.Blocks().y0 && area.x1 == area.Blocks().x1 &&
         area.y1 == area.Blocks().y1;
}

void PlaceTitleAgain(const Raster& decoded, const CSessionRecord& record, int width, int height, std::uint32_t* canvas,
                     CanvasArea* canvasArea) {
  // Clears the previous canvas area and places the title again; the overlay is left as it is.
  PlaceTitleClearing(decoded, canvas, width, height, record, *canvasArea);
  *canvasArea = TitleArea(decoded, width, height, record);
}

}  // namespace vordic
