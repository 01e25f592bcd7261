/*
 * Draws the title preview. ComputePreviewGeometry sizes a picture of at most 320 by 240 from the
 * video. Rebuild fills it with a checkerboard, takes the decoded title from the shared picture
 * cache, fits and shrinks it to the preview scale, places it by corner and offsets, and blends it
 * in as the render mode says. Publish then encodes the pixels as PNG for the frame control.
 * ShowTitle keeps the shrunk raster until the picture, sizes, overflow mode or crop offsets
 * change. OnMouse uses the scales and title rectangle of the last Rebuild to turn a drag into new
 * offsets.
 */
#include "pages/preview_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "overlay/overlay_preparation.h"
#include "overlay/title_image.h"
#include "overlay/title_pictures.h"
#include "platform/imaging/raster.h"
#include "platform/ui/message_box.h"
#include "resources/resource_ids.h"

namespace vordic {
namespace {

using imaging::Raster;

constexpr std::uint32_t kDark = 0x666666;
constexpr std::uint32_t kLight = 0x999999;
// What the page shows when the resampled title cannot be read (the
// platform's generic failure status).
constexpr char16_t kLockFailure[] = u"1 OpenBitmap LockBits1";

// Blends each of the four bytes on its own as s*a/256 + d*(255-a)/256, capped at 255; s 200, d
// 100, a 128 gives 100 + 49 = 149. At a 255 this gives 199 rather than 200, so callers return s or
// d directly at the full and zero weights.
std::uint32_t Mix(std::uint32_t s, std::uint32_t d, std::uint32_t a) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t sk = (s >> shift) & 0xFF;
    const std::uint32_t dk = (d >> shift) & 0xFF;
    const std::uint32_t v = std::min<std::uint32_t>(255, sk * a / 256 + dk * (255 - a) / 256);
    out |= v << shift;
  }
  return out;
}

// The cast truncates toward zero once the value is within plus or minus 1e15.
std::int64_t Trunc(double v) {
  // Offsets come from files and edits: keep a wild one from overflowing.
  constexpr double kLimit = 1e15;
  return static_cast<std::int64_t>(std::clamp(v, -kLimit, kLimit));
}

// Saturates at the int limits instead of wrapping.
int ToInt(std::int64_t v) {
  return static_cast<int>(
      std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The digits and sign are ASCII, so widening each char gives the UTF-16 text.
std::u16string Decimal(int v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

// A video within 320 by 240 is shown at its own size with 16-pixel checks. A larger one keeps its
// aspect inside 320 by 240: 1920 by 1080 gives r 1.78, width 320 and height 180, with 8-pixel
// checks because it exceeds 640 by 480. With no video the size is 320 by 240 and the previous
// checker size is kept.
PreviewGeometry ComputePreviewGeometry(int videoWidth, int videoHeight, int previousChecker) {
  PreviewGeometry g;
  g.checkerSize = previousChecker;
  const bool small = videoWidth <= 320 && videoHeight <= 240;
  if (small) {
    if (videoWidth <= 0 || videoHeight <= 0) {
      g.width = 320;
      g.height = 240;
    } else {
      g.width = videoWidth;
      g.height = videoHeight;
      g.checkerSize = 16;
    }
    return g;
  }
  if (videoWidth <= 0 || videoHeight <= 0) {
    // A size with one side too large and the other 0 is treated as no video too.
    g.width = 320;
    g.height = 240;
    return g;
  }
  const double r = static_cast<double>(videoWidth) / videoHeight;
  if (r <= 1.0) {
    g.height = 240;
    // Tall or square video fills the height: 480 by 640 gives r 0.75 and width 180.
    g.width = std::max(1, static_cast<int>(r * 240));
  } else {
    g.width = 320;
    g.height = std::max(1, static_cast<int>(320 / r));
  }
  g.checkerSize = videoWidth <= 640 && videoHeight <= 480 ? 12 : 8;
  return g;
}

// The parity of the XOR of the square indices picks the shade, so the square at 0, 0 is light; a
// side below 1 is taken as 1.
std::uint32_t CheckerPixel(int x, int y, int checkerSize) {
  const int side = std::max(1, checkerSize);
  return ((x / side) ^ (y / side)) & 1 ? kDark : kLight;
}

// Alpha blending weights by opacity times the pixel's alpha byte: opacity 128 with alpha 255 gives
// a 128. Colour mask drops pixels whose low 24 bits match maskColor and otherwise uses opacity
// alone, as no rendering does. Any other render value leaves the checker.
std::uint32_t PreviewBlend(std::uint32_t s, std::uint32_t d, const CSessionRecord& record) {
  // Opacity outside 0..255 would give weights outside the mix's range.
  const auto O = static_cast<std::uint32_t>(std::clamp(record.graphic_opac, 0, 255));
  switch (record.render) {
    case RenderAlphaBlend: {
      const std::uint32_t a = O * (s >> 24) / 255;
      if (a == 0) return d;
      if (a == 255) return s;
      return Mix(s, d, a);
    }
    case RenderColorMask:
      if (O == 0) return d;
      if ((s & 0xFFFFFF) == (record.maskColor & 0xFFFFFF)) return d;
      if (O == 255) return s;
      return Mix(s, d, O);
    case RenderNone:
      if (O == 0) return d;
      if (O == 255) return s;
      return Mix(s, d, O);
    default:
      return d;
  }
}

// Divides the video offsets by the scale to get preview pixels. Left and top are capped so the
// title starts no later than the far edge allows; right and bottom anchoring measure from the far
// edge. With width 320, scale 2, X_Offset 100 and tw 50, left is min(50, 270) = 50, and right
// anchoring gives 320 - min(100, 320) = 220.
PreviewRect PlacePreviewTitle(const CSessionRecord& record, int previewWidth, int previewHeight, double scaleX,
                              double scaleY, int tw, int th) {
  const std::int64_t pw = previewWidth, ph = previewHeight;
  const double X = record.X_Offset, Y = record.Y_Offset;
  const std::int64_t left = std::min(Trunc(X / scaleX), pw - tw);
  const std::int64_t right = pw - std::min(Trunc(X / scaleX + tw), pw);
  const std::int64_t top = std::min(Trunc(Y / scaleY), ph - th);
  // bottom is floored at 0 and top is not, so a title taller than the preview starts at the first
  // row when anchored at the bottom.
  const std::int64_t bottom = std::max(Trunc(ph - Y / scaleY - th), std::int64_t{0});
  // An unknown corner value places the title at the top left.
  CornerSides sides;
  const bool corner = SidesOfCorner(record.corner, sides);
  const std::int64_t col0 = !corner ? 0 : sides.right ? right : left;
  const std::int64_t row0 = !corner ? 0 : sides.bottom ? bottom : top;
  return {ToInt(col0), ToInt(row0), ToInt(col0 + tw), ToInt(row0 + th)};
}

// pixels_ is sized once from kPreviewMaxSide, so later geometry changes do not reallocate it. If
// allocation or encoding fails, the image starts with empty data.
CPreviewPane::CPreviewPane() : pixels_(static_cast<std::size_t>(kPreviewMaxSide) * kPreviewMaxSide, 0) {
  // A blank 320 x 240 picture until the first rebuild.
  Raster blank = Raster::Allocate(320, 240);
  std::string png;
  if (!blank.empty()) {
    std::fill(blank.pixels(), blank.pixels() + 320 * 240, 0xFF000000u);
    imaging::EncodePng(blank, &png);
  }
  shownPng_ = png;
  image_ = AddImage({"image/png", std::move(png)});
}

// The control lets go of the image, if its dialog still exists, before the image is removed.
CPreviewPane::~CPreviewPane() {
  if (IsWindow(dialog_)) SetControlImage(dialog_, frameId_, 0);
  RemoveImage(image_);
}

// A new dialog starts with no drag in progress.
void CPreviewPane::Attach(HWND dialog, int frameId) {
  dialog_ = dialog;
  frameId_ = frameId;
  dragging_ = false;
  PlaceFrame();
  SetControlImage(dialog_, frameId_, image_);
}

// Centres the frame on 385, 131 with one pixel of border on each side: a 320 by 180 preview gives
// 225, 41, 322, 182.
PixelRect CPreviewPane::FrameRect() const {
  return {385 - geometry_.width / 2, 131 - geometry_.height / 2, geometry_.width + 2, geometry_.height + 2};
}

void CPreviewPane::PlaceFrame() {
  if (!dialog_.IsNull()) PlaceControl(dialog_, frameId_, FrameRect());
}

// Negative sizes count as 0. Geometry is recomputed only when the connected size changes, and the
// frame moves only when the geometry itself differs.
void CPreviewPane::SetGeometry(int videoWidth, int videoHeight) {
  videoWidth = std::max(videoWidth, 0);
  videoHeight = std::max(videoHeight, 0);
  if (haveGeometry_ && videoWidth == connectedWidth_ && videoHeight == connectedHeight_) return;
  const PreviewGeometry g = ComputePreviewGeometry(videoWidth, videoHeight, geometry_.checkerSize);
  haveGeometry_ = true;
  connectedWidth_ = videoWidth;
  connectedHeight_ = videoHeight;
  if (g == geometry_) return;
  geometry_ = g;
  PlaceFrame();
}

void CPreviewPane::FillChecker(std::uint32_t* out) const {
  for (int y = 0; y < geometry_.height; ++y) {
    for (int x = 0; x < geometry_.width; ++x) *out++ = CheckerPixel(x, y, geometry_.checkerSize);
  }
}

// If encoding fails nothing changes. shownPng_ follows only the pane's own buffer, so the bare
// checker published while dragging is never what EndDrag restores.
void CPreviewPane::Publish(const std::uint32_t* pixels) {
  Raster shown = Raster::Allocate(geometry_.width, geometry_.height);
  std::string png;
  if (!shown.empty()) {
    const std::size_t n = static_cast<std::size_t>(geometry_.width) * geometry_.height;
    // The fourth byte plays no part in what is shown: the picture is opaque.
    for (std::size_t i = 0; i < n; ++i) shown.pixels()[i] = pixels[i] | 0xFF000000u;
    imaging::EncodePng(shown, &png);
  }
  if (png.empty()) return;  // keep showing the last picture rather than none
  if (pixels == pixels_.data()) shownPng_ = png;
  ReplaceImage(image_, {"image/png", std::move(png)});
  if (!dialog_.IsNull()) SetControlImage(dialog_, frameId_, image_);
}

// The next Rebuild may then report an unreadable file in a message box.
void CPreviewPane::SelectionChanged() { reportLoadFailure_ = true; }

// Forgetting the title's size and rectangle leaves OnTitle and OnMouse with nothing to grab.
void CPreviewPane::Clear() {
  titleWidth_ = titleHeight_ = 0;
  titleRect_ = {};
  FillChecker(pixels_.data());
  Publish(pixels_.data());
}

// The cached raster is reused for the same shared picture at the same video and preview sizes and
// overflow mode; the offsets matter only for a cropped title. A failed read clears the cache and
// fills why.
const CPreviewPane::ShownTitle* CPreviewPane::ShowTitle(const CSessionRecord& record, std::string* why) {
  // Shared with the filter, which knows when the file changed: the title shown
  // here is decoded once for both, and shrunk again only for another picture.
  std::string reason;
  std::shared_ptr<const Raster> picture =
      CTitlePictures::Shared().Get(record.currentPath, ImageAlphaSetting(), &reason);
  if (!picture) {
    shownTitle_.reset();
    if (why) *why = reason.empty() ? "the title file cannot be read" : reason;
    return nullptr;
  }
  if (shownTitle_) {
    const ShownTitle& t = *shownTitle_;
    if (t.picture == picture && !t.raster.empty() && t.videoWidth == videoWidth_ && t.videoHeight == videoHeight_ &&
        t.rasterWidth == geometry_.width && t.rasterHeight == geometry_.height && t.overflow == record.over_flow &&
        (!t.cropped || (t.cropX == record.X_Offset && t.cropY == record.Y_Offset))) {
      return &t;
    }
  }
  const Raster& decoded = *picture;

  ShownTitle t;
  t.picture = picture;
  t.videoWidth = videoWidth_;
  t.videoHeight = videoHeight_;
  t.rasterWidth = geometry_.width;
  t.rasterHeight = geometry_.height;
  t.overflow = record.over_flow;
  // A cropped title is one larger than the video outside scale mode; its cache entry is keyed on
  // the offsets it was fitted with.
  t.cropped = record.over_flow != OverflowScale && (decoded.width() > videoWidth_ || decoded.height() > videoHeight_);
  t.cropX = record.X_Offset;
  t.cropY = record.Y_Offset;
  t.decodedWidth = decoded.width();
  t.decodedHeight = decoded.height();

  // A title inside the video is fitted as it is, whether cropped or scaled.
  const bool inside = decoded.width() <= videoWidth_ && decoded.height() <= videoHeight_;
  Raster fittedCopy = inside ? Raster() : FitTitle(decoded, videoWidth_, videoHeight_, record);
  const Raster& fitted = inside ? decoded : fittedCopy;
  const bool scaled = record.over_flow == OverflowScale && !fitted.empty();
  // Only a scaled title reports its fitted size; otherwise the decoded size is kept, and OnMouse
  // compares it with the video size.
  t.fittedWidth = scaled ? fitted.width() : t.decodedWidth;
  t.fittedHeight = scaled ? fitted.height() : t.decodedHeight;
  // At scale 1 the fitted picture is used as it is; otherwise it is shrunk by the scale, so a 640
  // by 360 title at scale 2 becomes 320 by 180.
  if (!fitted.empty() && !(scaleX_ == 1.0 && scaleY_ == 1.0)) {
    // A title thinner than a raster pixel still shows as one row or column.
    const int tw = std::max(1, static_cast<int>(fitted.width() / scaleX_));
    const int th = std::max(1, static_cast<int>(fitted.height() / scaleY_));
    t.raster = imaging::Thumbnail(fitted, tw, th);
  } else {
    // The decoded picture is shared with the filter, so a title inside the video is copied rather
    // than moved.
    t.raster = inside ? imaging::CloneArea(decoded, 0, 0, decoded.width(), decoded.height()) : std::move(fittedCopy);
  }
  shownTitle_ = std::move(t);
  return &*shownTitle_;
}

// The geometry comes from the real size. Without a video the unconnected size stands in for the
// scales, so offsets still map to preview pixels.
bool CPreviewPane::Rebuild(const CSessionRecord& record, int videoWidth, int videoHeight, std::string* why) {
  SetGeometry(videoWidth, videoHeight);
  if (videoWidth <= 0 || videoHeight <= 0) {
    videoWidth = kUnconnectedWidth;
    videoHeight = kUnconnectedHeight;
  }
  videoWidth_ = videoWidth;
  videoHeight_ = videoHeight;
  scaleX_ = static_cast<double>(videoWidth_) / geometry_.width;
  scaleY_ = static_cast<double>(videoHeight_) / geometry_.height;
  // The flag is cleared on every rebuild, so each selection change reports a failure at most once.
  const bool report = reportLoadFailure_;
  reportLoadFailure_ = false;

  const ShownTitle* title = ShowTitle(record, why);
  if (!title) {
    titleWidth_ = titleHeight_ = 0;
    titleRect_ = {};
    if (!dialog_.IsNull()) {
      SetDlgItemText(dialog_, kTitleHeightLabel, u"0");
      SetDlgItemText(dialog_, kTitleWidthLabel, u"0");
    }
    FillChecker(pixels_.data());
    Publish(pixels_.data());
    // An empty path means no file is chosen (a session whose list has nothing
    // selected): that is not a failure to report.
    if (report && record.currentPath[0] != u'\0') {
      MessageBox(record.mainWindow, u"Could not open title file.", nullptr, MB_OK | MB_ICONSTOP);
    }
    return false;
  }
  if (!dialog_.IsNull()) {
    SetDlgItemText(dialog_, kTitleHeightLabel, Decimal(title->decodedHeight));
    SetDlgItemText(dialog_, kTitleWidthLabel, Decimal(title->decodedWidth));
  }
  titleWidth_ = title->fittedWidth;
  titleHeight_ = title->fittedHeight;
  const Raster* shown = &title->raster;

  std::uint32_t* out = pixels_.data();
  FillChecker(out);
  titleRect_ = {};
  // A picture that was read but gives an empty raster leaves the bare checker and shows the
  // failure message.
  if (shown->empty()) {
    if (!dialog_.IsNull()) MessageBox(dialog_, kLockFailure, nullptr, MB_OK);
  } else {
    const int tw = shown->width(), th = shown->height();
    const int pw = geometry_.width, ph = geometry_.height;
    titleRect_ = PlacePreviewTitle(record, pw, ph, scaleX_, scaleY_, tw, th);
    // c0 to c1 and r0 to r1 clip the title to the preview; a left edge at -10 with tw 50 starts at
    // column 10.
    const int c0 = std::max(0, -titleRect_.left), c1 = std::min(tw, pw - titleRect_.left);
    const int r0 = std::max(0, -titleRect_.top), r1 = std::min(th, ph - titleRect_.top);
    for (int r = r0; r < r1; ++r) {
      const std::uint32_t* s = shown->row(r);
      std::uint32_t* d = out + static_cast<std::size_t>(titleRect_.top + r) * pw + titleRect_.left;
      for (int c = c0; c < c1; ++c) d[c] = PreviewBlend(s[c], d[c], record);
    }
  }
  Publish(out);
  return true;
}

bool CPreviewPane::OnTitle(int x, int y) const {
  // With no title there is nothing to grab, not even the corner at 0, 0.
  if (titleRect_.empty()) return false;
  // The bounds are inclusive, so a point on the right or bottom edge also counts.
  return titleRect_.left <= x && x <= titleRect_.right && titleRect_.top <= y && y <= titleRect_.bottom;
}

void CPreviewPane::ShowCursor(int x, int y) {
  if (!dialog_.IsNull()) SetControlCursor(dialog_, frameId_, OnTitle(x, y) ? "move" : "");
}

// Keeps the outline inside the frame: with a frame 322 wide and an outline 50 wide, x runs from 0
// to 270.
void CPreviewPane::ClampDragPosition() {
  const int frameWidth = geometry_.width + 2, frameHeight = geometry_.height + 2;
  dragPosition_.x = std::max(0, std::min(dragPosition_.x, frameWidth - dragSize_.x - 2));
  dragPosition_.y = std::max(0, std::min(dragPosition_.y, frameHeight - dragSize_.y - 2));
}

// A fitting title is dragged as an outline rectangle; an oversize one is panned with a line from
// the press point.
void CPreviewPane::ShowOutline() {
  if (dialog_.IsNull()) return;
  if (draggingFitting_) {
    SetControlMark(dialog_, frameId_,
                   {FrameMark::Outline, dragPosition_.x, dragPosition_.y, dragPosition_.x + dragSize_.x + 1,
                    dragPosition_.y + dragSize_.y + 1});
  } else {
    SetControlMark(dialog_, frameId_,
                   {FrameMark::Line, pressPoint_.x, pressPoint_.y, currentPoint_.x, currentPoint_.y});
  }
  SetControlCursor(dialog_, frameId_, "move");
}

// The title is taken out of the picture while its outline is dragged; shownPng_ puts the last
// picture with the title back.
void CPreviewPane::EndDrag() {
  dragging_ = false;
  if (dialog_.IsNull()) return;
  SetControlMark(dialog_, frameId_, {});
  // The title comes back where it was until the page rebuilds with new offsets.
  if (draggingFitting_ && !shownPng_.empty()) ReplaceImage(image_, {"image/png", shownPng_});
}

// Returns true only for a button release inside the frame that ends a drag, with xOffset and
// yOffset set. A title the size of the video cannot be dragged, a larger one is panned, and a
// fitting one is dragged only when pressed on it.
bool CPreviewPane::OnMouse(UINT message, int x, int y, const CSessionRecord& record, int& xOffset, int& yOffset) {
  // Mouse positions are signed 16-bit values.
  x = static_cast<std::int16_t>(x);
  y = static_cast<std::int16_t>(y);
  // These compare the title size from the last Rebuild with the video size.
  const bool larger = titleWidth_ > videoWidth_ || titleHeight_ > videoHeight_;
  const bool equal = titleWidth_ == videoWidth_ && titleHeight_ == videoHeight_;
  auto follow = [&] {
    if (draggingFitting_) {
      dragPosition_ = {std::max(0, x - grabOffset_.x), std::max(0, y - grabOffset_.y)};
      ClampDragPosition();
    } else {
      currentPoint_ = {x, y};
    }
    ShowOutline();
  };

  switch (message) {
    case WM_LBUTTONDOWN: {
      if (dragging_) return false;
      pressPoint_ = currentPoint_ = {x, y};
      if (equal) {
        ShowCursor(x, y);
      } else if (larger) {
        draggingFitting_ = false;
        dragging_ = true;
        ShowOutline();
      } else if (OnTitle(x, y)) {
        draggingFitting_ = true;
        grabOffset_ = {x - titleRect_.left, y - titleRect_.top};
        dragSize_ = {titleRect_.right - titleRect_.left, titleRect_.bottom - titleRect_.top};
        dragPosition_ = {std::max(0, x - grabOffset_.x), std::max(0, y - grabOffset_.y)};
        ClampDragPosition();
        // The title leaves the picture while its outline is dragged.
        std::vector<std::uint32_t> bare(static_cast<std::size_t>(geometry_.width) * geometry_.height);
        FillChecker(bare.data());
        Publish(bare.data());
        dragging_ = true;
        ShowOutline();
      } else {
        ShowCursor(x, y);
      }
      return false;
    }
    case WM_MOUSEMOVE:
      if (dragging_) {
        follow();
      } else {
        ShowCursor(x, y);
      }
      return false;
    case WM_LBUTTONUP: {
      if (!dragging_) {
        ShowCursor(x, y);
        return false;
      }
      const PixelRect frame = FrameRect();
      // The drop counts only inside the frame; outside it the drag ends with the offsets
      // unchanged.
      const bool inside = x >= 0 && y >= 0 && x < frame.cx && y < frame.cy;
      if (inside) follow();
      EndDrag();
      if (!inside) return false;
      if (draggingFitting_) {
        const double sx = scaleX_, sy = scaleY_;
        const int pw = geometry_.width, ph = geometry_.height;
        // The outline's position goes back to video pixels by the scale, measured from the
        // corner's edges: x 50 at scale 2 is 100 from the left, and the right distance is pw -
        // width - x.
        const int fromLeft = ToInt(Trunc(dragPosition_.x * sx));
        const int fromTop = ToInt(Trunc(dragPosition_.y * sy));
        const int fromRight = ToInt(Trunc(static_cast<double>(pw - dragSize_.x - dragPosition_.x) * sx));
        const int fromBottom = ToInt(Trunc(static_cast<double>(ph - dragSize_.y - dragPosition_.y) * sy));
        CornerSides sides;
        if (SidesOfCorner(record.corner, sides)) {
          xOffset = sides.right ? fromRight : fromLeft;
          yOffset = sides.bottom ? fromBottom : fromTop;
        } else {
          // An unknown corner keeps the offsets as they were.
          xOffset = record.X_Offset, yOffset = record.Y_Offset;
        }
      } else {
        // Panning is in preview pixels and is not scaled: dragging 30 to the left raises X_Offset
        // by 30, and the result is floored at 0.
        const std::int64_t nx = std::int64_t{record.X_Offset} + pressPoint_.x - currentPoint_.x;
        const std::int64_t ny = std::int64_t{record.Y_Offset} + pressPoint_.y - currentPoint_.y;
        xOffset = ToInt(std::max<std::int64_t>(nx, 0));
        yOffset = ToInt(std::max<std::int64_t>(ny, 0));
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace vordic
