#pragma once
// The Main page's preview: the video rectangle as a grey checkerboard with the
// selected title composed on it where and how the filter would put it, shown
// as the image of the page's black frame, and the mouse drag that moves the
// title there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlay/title_image.h"
#include "platform/imaging/raster.h"
#include "platform/ui/window.h"
#include "session/session_record.h"

namespace vordic {

// The largest raster side the geometry gives (a nearly square landscape video
// is 320 wide and up to 319 high).
inline constexpr int kPreviewMaxSide = 320;

struct PreviewGeometry {
  int width = 320;
  int height = 240;
  int checkerSize = 16;
  bool operator==(const PreviewGeometry&) const = default;
};

// Raster size and checker side for a video size. While no video is connected
// (a side of 0) the raster is 320 x 240 and the checker side keeps its previous value.
PreviewGeometry ComputePreviewGeometry(int videoWidth, int videoHeight, int previousChecker);

// Checkerboard colour of raster pixel (x, y): 0x666666 or 0x999999.
std::uint32_t CheckerPixel(int x, int y, int checkerSize);

// The preview's own blend of title pixel s over raster pixel d, all four bytes
// alike, by the record's render, graphic_opac and maskColor.
std::uint32_t PreviewBlend(std::uint32_t s, std::uint32_t d, const CSessionRecord& record);

// Raster pixels; right and bottom exclusive.
struct PreviewRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const PreviewRect&) const = default;
};

// Where a tw x th title goes in a raster of the geometry, video pixels per
// raster pixel scaleX, scaleY; may reach outside the raster.
PreviewRect PlacePreviewTitle(const CSessionRecord& record, int previewWidth, int previewHeight, double scaleX,
                              double scaleY, int tw, int th);

class CPreviewPane {
 public:
  CPreviewPane();
  ~CPreviewPane();
  CPreviewPane(const CPreviewPane&) = delete;
  CPreviewPane& operator=(const CPreviewPane&) = delete;

  // The page's dialog and its frame control: moves and sizes the frame around
  // the raster and shows the last composed preview in it.
  void Attach(HWND dialog, int frameId);
  // Decodes record.currentPath and composes the preview for the video size (0
  // for not connected), publishing it as the frame's image and the title's
  // size as labels 1007 and 1008. False with why when the title cannot be
  // read: the preview is then the bare checkerboard, and the failure is told
  // to the user when the selection changed since the last rebuild.
  bool Rebuild(const CSessionRecord& record, int videoWidth, int videoHeight, std::string* why);
  // The bare checkerboard and no title.
  void Clear();
  // The next rebuild tells the user of a title it cannot read.
  void SelectionChanged();

  // The title's size in video pixels: decoded when cropping, scaled when
  // scaling; 0 with no title.
  int TitleWidth() const { return titleWidth_; }
  int TitleHeight() const { return titleHeight_; }

  // The mouse on the frame, in its pixels (the raster starts at 1, 1). True
  // when a drag ends inside the frame, with the title's new offsets.
  bool OnMouse(UINT message, int x, int y, const CSessionRecord& record, int& xOffset, int& yOffset);

  // What the pane shows, for the page and for tests.
  const PreviewGeometry& geometry() const { return geometry_; }
  int videoWidth() const { return videoWidth_; }
  int videoHeight() const { return videoHeight_; }
  double scaleX() const { return scaleX_; }
  double scaleY() const { return scaleY_; }
  const PreviewRect& titleRect() const { return titleRect_; }
  // previewWidth x previewHeight pixels 0x00RRGGBB, rows from the top.
  const std::uint32_t* pixels() const { return pixels_.data(); }
  // The frame's place in the dialog, in pixels.
  PixelRect FrameRect() const;
  ImageHandle image() const { return image_; }
  bool dragging() const { return dragging_; }

 private:
  void SetGeometry(int videoWidth, int videoHeight);
  void FillChecker(std::uint32_t* out) const;
  void Publish(const std::uint32_t* pixels);
  void PlaceFrame();
  void ShowCursor(int x, int y);
  bool OnTitle(int x, int y) const;
  void ClampDragPosition();
  void ShowOutline();
  void EndDrag();
  // The title to show, read and shrunk or kept from the last time; null
  // with why when the file cannot be read.
  struct ShownTitle;
  const ShownTitle* ShowTitle(const CSessionRecord& record, std::string* why);

  HWND dialog_ = kNullWindow;
  int frameId_ = 0;
  ImageHandle image_ = 0;
  std::string shownPng_;  // the composed preview, put back after a drag that changes nothing

  PreviewGeometry geometry_;
  bool haveGeometry_ = false;
  int connectedWidth_ = -1, connectedHeight_ = -1;
  int videoWidth_ = 320, videoHeight_ = 240;
  double scaleX_ = 1.0, scaleY_ = 1.0;
  PreviewRect titleRect_;
  int titleWidth_ = 0, titleHeight_ = 0;
  bool reportLoadFailure_ = false;
  std::vector<std::uint32_t> pixels_;

  // The title as last shown, shrunk to the raster, kept while the picture
  // (the same file, unchanged) and everything its shrinking depends on stay
  // the same: nudging a title rebuilds the preview at every key press. One
  // title, so bounded.
  struct ShownTitle {
    std::shared_ptr<const imaging::Raster> picture;
    int videoWidth = 0, videoHeight = 0, rasterWidth = 0, rasterHeight = 0;
    std::int32_t overflow = 0;
    bool cropped = false;  // a larger title cropped: the offsets chose the part
    std::int32_t cropX = 0, cropY = 0;
    int decodedWidth = 0, decodedHeight = 0, fittedWidth = 0, fittedHeight = 0;
    imaging::Raster raster;
  };
  std::optional<ShownTitle> shownTitle_;

  struct Point {
    int x = 0, y = 0;
  };
  bool dragging_ = false;
  bool draggingFitting_ = false;
  Point pressPoint_, currentPoint_, grabOffset_, dragSize_, dragPosition_;
};

}  // namespace vordic
