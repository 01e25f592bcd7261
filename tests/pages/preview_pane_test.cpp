// The Main page's preview: geometry, checkerboard, placement, its own blend,
// the picture it publishes, the failure message and dragging the title. Every
// expected pixel below is worked out by hand from the byte rule
// D := floor(S x a / 256) + floor(D x (255 - a) / 256) per byte.

#include "pages/preview_pane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/imaging/raster.h"
#include "resources/resource_ids.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

constexpr std::uint32_t kLight = 0x999999, kDark = 0x666666;

CSessionRecord Record(std::int32_t corner, std::int32_t render, int x, int y, int opacity = 255) {
  CSessionRecord r;
  r.corner = corner;
  r.render = render;
  r.over_flow = OverflowCrop;
  r.X_Offset = x;
  r.Y_Offset = y;
  r.graphic_opac = opacity;
  return r;
}

// A title file of the given pixels, named in the record.
void UseTitle(CSessionRecord& r, const test::TempDir& dir, const std::string& name, int w, int h,
              const std::vector<std::uint32_t>& px) {
  const std::string path = dir.Path(name);
  test::WriteBytes(path, test::MakeTarga32(w, h, px));
  CopyFixed(r.currentPath, FromUtf8(path));
}

std::uint32_t At(const CPreviewPane& pane, int x, int y) { return pane.pixels()[y * pane.geometry().width + x]; }

// The page's dialog as far as the pane uses it: the frame and the size labels.
HWND MakeDialog() {
  DialogTemplate t{kMainPageDialog, u"Main", 379, 296, u"MS Shell Dlg", 8, {}};
  t.controls = {{kTitleHeightLabel, ControlKind::Static, u"", 0, 10, 10, 30, 10},
                {kTitleWidthLabel, ControlKind::Static, u"", 0, 10, 30, 30, 10},
                {kPreviewFrame, ControlKind::Frame, u"", kStyleNotify, 150, 5, 215, 151}};
  return CreateDialogIndirect(
      t, kNullWindow, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
}

// ---------------------------------------------------------------- geometry

TEST(PreviewGeometryTest, SmallLandscapeAndPortraitVideo) {
  struct Case {
    int w, h, previousChecker;
    PreviewGeometry want;
  } cases[] = {
      // Small video: its own size, checker 16.
      {176, 144, 8, {176, 144, 16}},
      {320, 240, 8, {320, 240, 16}},
      // Not connected: 320 x 240, checker unchanged.
      {0, 0, 8, {320, 240, 8}},
      {0, 0, 16, {320, 240, 16}},
      {0, 144, 12, {320, 240, 12}},
      // Landscape: 320 across, height 320 / (w / h) truncated.
      {720, 576, 16, {320, 256, 8}},
      {640, 480, 16, {320, 240, 12}},
      {1920, 1080, 16, {320, 180, 8}},
      {330, 320, 16, {320, 310, 12}},  // 320 / 1.03125 = 310.3
      {328, 240, 16, {320, 234, 12}},  // 320 / 1.3667 = 234.1
      // Portrait and square: 240 high, width 240 x (w / h) truncated.
      // 640 high is over 480: the finer checker, as for any video past 640 x 480.
      {480, 640, 16, {180, 240, 8}},
      {1080, 1920, 16, {135, 240, 8}},
      {704, 720, 16, {234, 240, 8}},  // 240 x 0.97778 = 234.7
      {480, 480, 16, {240, 240, 12}},
      // A sliver of a video still gets a raster one pixel across.
      {8, 2000, 16, {1, 240, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(ComputePreviewGeometry(c.w, c.h, c.previousChecker), c.want);
  }
}

TEST(PreviewGeometryTest, ScalesAndFramePlaceFollowTheVideo) {
  struct Case {
    int w, h;
    double scaleX, scaleY;
    PixelRect frame;
  } cases[] = {
      {720, 576, 2.25, 2.25, {225, 3, 322, 258}},
      {640, 480, 2.0, 2.0, {225, 11, 322, 242}},
      {480, 640, 480.0 / 180, 640.0 / 240, {295, 11, 182, 242}},
      {176, 144, 1.0, 1.0, {297, 59, 178, 146}},
      {0, 0, 1.0, 1.0, {225, 11, 322, 242}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const HWND dialog = MakeDialog();
    CPreviewPane pane;
    pane.Attach(dialog, kPreviewFrame);
    CSessionRecord r;
    pane.Rebuild(r, c.w, c.h, nullptr);
    EXPECT_EQ(pane.scaleX(), c.scaleX);
    EXPECT_EQ(pane.scaleY(), c.scaleY);
    EXPECT_EQ(pane.FrameRect(), c.frame);
    const ControlState* frame = Control(dialog, kPreviewFrame);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->placed);
    EXPECT_EQ(frame->pixelRect, c.frame);
    DestroyWindow(dialog);
  }
}

TEST(PreviewGeometryTest, UnconnectedVideoCountsAs320By240) {
  CPreviewPane pane;
  CSessionRecord r;
  pane.Rebuild(r, 0, 0, nullptr);
  EXPECT_EQ(pane.videoWidth(), 320);
  EXPECT_EQ(pane.videoHeight(), 240);
}

// ------------------------------------------------------------ checkerboard

TEST(PreviewCheckerTest, SquaresAlternateBySide) {
  struct Case {
    int x, y, side;
    std::uint32_t want;
  } cases[] = {
      {0, 0, 16, kLight},   {15, 15, 16, kLight},  {16, 0, 16, kDark}, {0, 16, 16, kDark},
      {16, 16, 16, kLight}, {7, 0, 8, kLight},     {8, 0, 8, kDark},   {11, 12, 12, kDark},
      {12, 12, 12, kLight}, {319, 255, 8, kLight},  // 39 xor 31 = 56, even
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckerPixel(c.x, c.y, c.side), c.want) << c.x << "," << c.y << " side " << c.side;
  }
}

TEST(PreviewCheckerTest, BareRasterWhenNoTitle) {
  CPreviewPane pane;
  CSessionRecord r;
  EXPECT_FALSE(pane.Rebuild(r, 720, 576, nullptr));
  for (int y = 0; y < 256; y += 7) {
    for (int x = 0; x < 320; x += 5) ASSERT_EQ(At(pane, x, y), CheckerPixel(x, y, 8)) << x << "," << y;
  }
  EXPECT_TRUE(pane.titleRect().empty());
  EXPECT_EQ(pane.TitleWidth(), 0);
  EXPECT_EQ(pane.TitleHeight(), 0);
}

// ------------------------------------------------------------------- blend

TEST(PreviewBlendTest, EachRuleByteForByte) {
  struct Case {
    const char* what;
    std::int32_t render;
    int opacity;
    std::uint32_t mask, s, d, want;
  } cases[] = {
      // Alpha: a = O x alpha / 255.
      {"alpha 128 at full opacity mixes with 128", RenderAlphaBlend, 255, 0, 0x80FF0000, 0x00999999, 0x40CA4B4B},
      {"alpha 128 over the dark square", RenderAlphaBlend, 255, 0, 0x80FF0000, 0x00666666, 0x40B13232},
      {"opaque at opacity 200 mixes with 200", RenderAlphaBlend, 200, 0, 0xFF00FF00, 0x00666666, 0xC715DC15},
      {"weight 1 keeps almost all of D", RenderAlphaBlend, 128, 0, 0x02FFFFFF, 0x00999999, 0x00979797},
      {"alpha 0 leaves D", RenderAlphaBlend, 255, 0, 0x00FFFFFF, 0x00999999, 0x00999999},
      {"opacity 0 leaves D", RenderAlphaBlend, 0, 0, 0xFFFFFFFF, 0x00666666, 0x00666666},
      {"a 255 copies S", RenderAlphaBlend, 255, 0, 0xFF123456, 0x00999999, 0xFF123456},
      // Colour mask: the mask colour's RGB is transparent.
      {"mask colour black leaves D", RenderColorMask, 255, 0xFF000000, 0xFF000000, 0x00999999, 0x00999999},
      {"mask ignores the alpha byte", RenderColorMask, 255, 0x00000000, 0x12000000, 0x00666666, 0x00666666},
      {"near the mask is drawn", RenderColorMask, 255, 0xFF000000, 0xFF010000, 0x00999999, 0xFF010000},
      {"mask at opacity 100 mixes with 100", RenderColorMask, 100, 0xFF000000, 0xFFFFFFFF, 0x00999999, 0x63BFBFBF},
      {"mask at opacity 0 shows nothing", RenderColorMask, 0, 0xFF000000, 0xFFFFFFFF, 0x00999999, 0x00999999},
      // None: the opacity alone.
      {"none at 255 copies S", RenderNone, 255, 0, 0x00ABCDEF, 0x00999999, 0x00ABCDEF},
      {"none at 0 leaves D", RenderNone, 0, 0, 0xFFABCDEF, 0x00999999, 0x00999999},
      {"none at 64 mixes with 64", RenderNone, 64, 0, 0xFF204060, 0x00666666, 0x3F545C64},
      // Anything else draws nothing.
      {"unknown render", 1018, 255, 0, 0xFFFFFFFF, 0x00666666, 0x00666666},
      // A wild opacity from a session file counts as full.
      {"opacity above 255", RenderNone, 300, 0, 0xFF204060, 0x00666666, 0xFF204060},
      {"negative opacity", RenderNone, -5, 0, 0xFF204060, 0x00666666, 0x00666666},
  };
  for (const Case& c : cases) {
    CSessionRecord r;
    r.render = c.render;
    r.graphic_opac = c.opacity;
    r.maskColor = c.mask;
    EXPECT_EQ(PreviewBlend(c.s, c.d, r), c.want) << c.what;
  }
}

// --------------------------------------------------------------- placement

TEST(PreviewPlacementTest, CornersAndOffsetsAtScale225) {
  // 720 x 576 video: raster 320 x 256, 2.25 video pixels per raster pixel.
  struct Case {
    std::int32_t corner;
    int x, y;
    PreviewRect want;
  } cases[] = {
      {CornerTopLeft, 90, 45, {40, 20, 80, 40}},
      {CornerTopRight, 90, 45, {240, 20, 280, 40}},
      {CornerBottomLeft, 90, 45, {40, 216, 80, 236}},
      {CornerBottomRight, 90, 45, {240, 216, 280, 236}},
      // 10 / 2.25 = 4.44 and 7 / 2.25 = 3.11, cut towards zero.
      {CornerTopLeft, 10, 7, {4, 3, 44, 23}},
      {CornerTopRight, 10, 7, {276, 3, 316, 23}},    // 320 - trunc(44.44)
      {CornerBottomLeft, 10, 7, {4, 232, 44, 252}},  // trunc(256 - 3.11 - 20) = 232
      {CornerBottomRight, 10, 7, {276, 232, 316, 252}},
      // Far offsets stop at the opposite edge.
      {CornerTopLeft, 1000, 1000, {280, 236, 320, 256}},
      {CornerBottomRight, 1000, 1000, {0, 0, 40, 20}},
      // Unknown corner: top left without offsets.
      {1099, 90, 45, {0, 0, 40, 20}},
  };
  for (const Case& c : cases) {
    CSessionRecord r = Record(c.corner, RenderNone, c.x, c.y);
    EXPECT_EQ(PlacePreviewTitle(r, 320, 256, 2.25, 2.25, 40, 20), c.want) << c.corner << " " << c.x << "," << c.y;
  }
}

// A 2 x 2 title on 176 x 144 video (scale 1, no resampling) at offsets 3, 5.
TEST(PreviewRebuildTest, OpaqueTitleAtEachCorner) {
  test::TempDir dir;
  const std::vector<std::uint32_t> title = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};
  struct Case {
    std::int32_t corner;
    int col0, row0;
    int outsideX, outsideY;
    std::uint32_t outside;
  } cases[] = {
      {CornerTopLeft, 3, 5, 5, 5, kLight},
      {CornerTopRight, 171, 5, 170, 5, kLight},         // 176 - (3 + 2); 170 / 16 = 10: even
      {CornerBottomLeft, 3, 137, 2, 137, kLight},       // 144 - 5 - 2; 137 / 16 = 8: even
      {CornerBottomRight, 171, 137, 170, 137, kLight},  // 170 / 16 = 10, 137 / 16 = 8: even
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corner);
    CSessionRecord r = Record(c.corner, RenderNone, 3, 5);
    UseTitle(r, dir, "t.tga", 2, 2, title);
    CPreviewPane pane;
    std::string why;
    ASSERT_TRUE(pane.Rebuild(r, 176, 144, &why)) << why;
    EXPECT_EQ(pane.titleRect(), (PreviewRect{c.col0, c.row0, c.col0 + 2, c.row0 + 2}));
    EXPECT_EQ(At(pane, c.col0, c.row0) & 0xFFFFFF, 0x112233u);
    EXPECT_EQ(At(pane, c.col0 + 1, c.row0) & 0xFFFFFF, 0x445566u);
    EXPECT_EQ(At(pane, c.col0, c.row0 + 1) & 0xFFFFFF, 0x778899u);
    EXPECT_EQ(At(pane, c.col0 + 1, c.row0 + 1) & 0xFFFFFF, 0xAABBCCu);
    EXPECT_EQ(At(pane, c.outsideX, c.outsideY), c.outside);
    EXPECT_EQ(pane.TitleWidth(), 2);
    EXPECT_EQ(pane.TitleHeight(), 2);
  }
}

TEST(PreviewRebuildTest, BlendRulesOnTheCheckerboard) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::int32_t render;
    int opacity;
    std::uint32_t mask, title;
    int x, y;  // offsets, top left
    std::uint32_t want;
  } cases[] = {
      {"alpha 128 on light", RenderAlphaBlend, 255, 0, 0x80FF0000, 3, 5, 0x40CA4B4B},
      {"alpha 128 on dark", RenderAlphaBlend, 255, 0, 0x80FF0000, 16, 0, 0x40B13232},
      {"opacity 200 on dark", RenderAlphaBlend, 200, 0, 0xFF00FF00, 0, 16, 0xC715DC15},
      {"masked black leaves the checker", RenderColorMask, 255, 0xFF000000, 0xFF000000, 3, 5, kLight},
      {"mask at opacity 0", RenderColorMask, 0, 0xFF000000, 0xFFFFFFFF, 3, 5, kLight},
      {"mask at 100", RenderColorMask, 100, 0xFF000000, 0xFFFFFFFF, 3, 5, 0x63BFBFBF},
      {"none at 64 on dark", RenderNone, 64, 0, 0xFF204060, 16, 0, 0x3F545C64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSessionRecord r = Record(CornerTopLeft, c.render, c.x, c.y, c.opacity);
    r.maskColor = c.mask;
    UseTitle(r, dir, "p.tga", 1, 1, {c.title});
    CPreviewPane pane;
    ASSERT_TRUE(pane.Rebuild(r, 176, 144, nullptr));
    EXPECT_EQ(At(pane, c.x, c.y), c.want);
    EXPECT_EQ(At(pane, c.x + 1, c.y), CheckerPixel(c.x + 1, c.y, 16));
  }
}

TEST(PreviewRebuildTest, PublishesExactlyTheComposedPixels) {
  test::TempDir dir;
  const HWND dialog = MakeDialog();
  CPreviewPane pane;
  pane.Attach(dialog, kPreviewFrame);
  CSessionRecord r = Record(CornerBottomRight, RenderAlphaBlend, 30, 20, 180);
  std::vector<std::uint32_t> title(64 * 32);
  for (std::size_t i = 0; i < title.size(); ++i) title[i] = static_cast<std::uint32_t>(i * 2654435761u);
  UseTitle(r, dir, "big.tga", 64, 32, title);
  ASSERT_TRUE(pane.Rebuild(r, 720, 576, nullptr));

  const ControlState* frame = Control(dialog, kPreviewFrame);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->image, pane.image());
  Image png;
  ASSERT_TRUE(GetImage(frame->image, &png));
  EXPECT_EQ(png.mime, "image/png");
  const std::vector<unsigned char> bytes(png.bytes.begin(), png.bytes.end());
  const imaging::Raster shown = imaging::DecodeImageBytes(bytes);
  ASSERT_EQ(shown.width(), 320);
  ASSERT_EQ(shown.height(), 256);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(shown.row(y)[x], At(pane, x, y) | 0xFF000000u) << x << "," << y;
    }
  }
  // The title was resampled to 64 / 2.25 x 32 / 2.25 = 28 x 14 and placed
  // 30 / 2.25 = 13.3 and 20 / 2.25 = 8.9 from the bottom right: columns
  // 320 - trunc(13.3 + 28) = 279 on, rows trunc(256 - 8.9 - 14) = 233 on.
  EXPECT_EQ(pane.titleRect(), (PreviewRect{279, 233, 307, 247}));
  // Labels show the file's own size.
  EXPECT_EQ(GetDlgItemText(dialog, kTitleWidthLabel), u"64");
  EXPECT_EQ(GetDlgItemText(dialog, kTitleHeightLabel), u"32");
  DestroyWindow(dialog);
}

TEST(PreviewRebuildTest, CropAndScaleSizes) {
  test::TempDir dir;
  struct Case {
    std::int32_t overflow;
    int w, h, videoW, videoH;
    int titleW, titleH;
    PreviewRect rect;  // top left, no offsets
  } cases[] = {
      // Cropping keeps the file's size as the title's.
      {OverflowCrop, 400, 100, 176, 144, 400, 100, {0, 0, 176, 100}},
      // Scaling: only the width is larger, to 176 x 100 x 176 / 400 = 44.
      {OverflowScale, 400, 100, 176, 144, 176, 44, {0, 0, 176, 44}},
      // Both larger, the width by more: 176 x (300 x 176 / 400 = 132).
      {OverflowScale, 400, 300, 176, 144, 176, 132, {0, 0, 176, 132}},
      // Both larger, the height by more: (200 x 144 / 400 = 72) x 144.
      {OverflowScale, 200, 400, 176, 144, 72, 144, {0, 0, 72, 144}},
      // Smaller than the video: untouched.
      {OverflowScale, 20, 10, 176, 144, 20, 10, {0, 0, 20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
    r.over_flow = c.overflow;
    UseTitle(r, dir, "s.tga", c.w, c.h, std::vector<std::uint32_t>(static_cast<std::size_t>(c.w) * c.h, 0xFF00FF00));
    CPreviewPane pane;
    ASSERT_TRUE(pane.Rebuild(r, c.videoW, c.videoH, nullptr));
    EXPECT_EQ(pane.TitleWidth(), c.titleW);
    EXPECT_EQ(pane.TitleHeight(), c.titleH);
    EXPECT_EQ(pane.titleRect(), c.rect);
  }
}

TEST(PreviewRebuildTest, ThinTitleStillShowsOneColumn) {
  // 1 pixel wide on 1920 x 1080 video: 1 / 6 of a raster pixel.
  test::TempDir dir;
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  UseTitle(r, dir, "thin.tga", 1, 60, std::vector<std::uint32_t>(60, 0xFFFF0000));
  CPreviewPane pane;
  test::RecordingBoxes boxes;
  ASSERT_TRUE(pane.Rebuild(r, 1920, 1080, nullptr));
  EXPECT_EQ(pane.titleRect(), (PreviewRect{0, 0, 1, 10}));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST(PreviewRebuildTest, ResampledTitleKeepsItsColourAndAlpha) {
  // A uniform half-transparent 100 x 100 red on 720 x 576: 44 x 44 in the
  // raster (100 / 2.25 = 44.4), every pixel still 0x80FF0000, so the mix
  // has weight 128 as unscaled.
  test::TempDir dir;
  CSessionRecord r = Record(CornerTopLeft, RenderAlphaBlend, 0, 0);
  UseTitle(r, dir, "half.tga", 100, 100, std::vector<std::uint32_t>(100 * 100, 0x80FF0000));
  CPreviewPane pane;
  ASSERT_TRUE(pane.Rebuild(r, 720, 576, nullptr));
  ASSERT_EQ(pane.titleRect(), (PreviewRect{0, 0, 44, 44}));
  EXPECT_EQ(At(pane, 0, 0), 0x40CA4B4Bu);    // over light
  EXPECT_EQ(At(pane, 8, 0), 0x40B13232u);    // over dark (checker 8)
  EXPECT_EQ(At(pane, 43, 43), 0x40CA4B4Bu);  // 5 xor 5: light
  EXPECT_EQ(At(pane, 44, 0), CheckerPixel(44, 0, 8));
}

TEST(PreviewRebuildTest, ThumbnailGivesTheAskedSize) {
  imaging::Raster src = imaging::Raster::Allocate(1920, 1080);
  std::fill(src.pixels(), src.pixels() + 1920 * 1080, 0xFF204060u);
  struct Case {
    int w, h;
  } cases[] = {{320, 180}, {1, 1}, {319, 7}, {1920, 1080}};
  for (const Case& c : cases) {
    const imaging::Raster out = imaging::Thumbnail(src, c.w, c.h);
    ASSERT_EQ(out.width(), c.w);
    ASSERT_EQ(out.height(), c.h);
    EXPECT_EQ(out.row(c.h - 1)[c.w - 1], 0xFF204060u);
  }
  EXPECT_TRUE(imaging::Thumbnail(src, 0, 5).empty());
  EXPECT_TRUE(imaging::Thumbnail(imaging::Raster(), 5, 5).empty());
}

TEST(PreviewRebuildTest, ThumbnailIsTheRoundedMeanOfEachBox) {
  // 3 x 2 to 2 x 1: the first column's box is column 0, the second's columns
  // 1 and 2; each byte averaged alone, halves rounded up.
  imaging::Raster src = imaging::Raster::Allocate(3, 2);
  const std::uint32_t px[] = {0xFF000000u, 0x80FF0001u, 0x00000002u,  //
                              0x01020304u, 0x7F0000FFu, 0x00FF0004u};
  std::copy(std::begin(px), std::end(px), src.pixels());
  const imaging::Raster out = imaging::Thumbnail(src, 2, 1);
  ASSERT_EQ(out.width(), 2);
  // Column 0: (FF+01)/2=80, (00+02)/2=01, (00+03)/2=01.5->02, (00+04)/2=02.
  EXPECT_EQ(out.row(0)[0], 0x80010202u);
  // Columns 1-2: A (80+00+7F+00)/4=3F.75->40; R (FF+00+00+FF)/4=7F.5->80;
  // G 0; B (01+02+FF+04)/4=41.5->42.
  EXPECT_EQ(out.row(0)[1], 0x40800042u);
}

// ---------------------------------------------------------------- failures

TEST(PreviewFailureTest, UnreadableTitleIsToldOncePerSelection) {
  test::TempDir dir;
  const HWND dialog = MakeDialog();
  test::RecordingBoxes boxes;
  CPreviewPane pane;
  pane.Attach(dialog, kPreviewFrame);
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  r.mainWindow = dialog;
  CopyFixed(r.currentPath, FromUtf8(dir.Path("missing.png")));
  SetDlgItemText(dialog, kTitleWidthLabel, u"12");

  std::string why;
  EXPECT_FALSE(pane.Rebuild(r, 640, 480, &why));  // no selection change yet: silent
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(GetDlgItemText(dialog, kTitleWidthLabel), u"0");
  EXPECT_EQ(GetDlgItemText(dialog, kTitleHeightLabel), u"0");

  pane.SelectionChanged();
  EXPECT_FALSE(pane.Rebuild(r, 640, 480, nullptr));
  EXPECT_FALSE(pane.Rebuild(r, 640, 480, nullptr));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, u"Could not open title file.");
  EXPECT_TRUE(boxes.shown[0].caption.empty());
  EXPECT_EQ(boxes.shown[0].owner, dialog);
  EXPECT_EQ(boxes.shown[0].flags & 0xF0, MB_ICONSTOP);

  // Nothing selected yet (an empty path) is no failure to tell.
  pane.SelectionChanged();
  CopyFixed(r.currentPath, u"");
  EXPECT_FALSE(pane.Rebuild(r, 640, 480, nullptr));
  EXPECT_EQ(boxes.shown.size(), 1u);

  // A good title after a selection change says nothing and lowers the flag.
  pane.SelectionChanged();
  UseTitle(r, dir, "ok.tga", 1, 1, {0xFFFFFFFF});
  EXPECT_TRUE(pane.Rebuild(r, 640, 480, nullptr));
  CopyFixed(r.currentPath, u"");
  EXPECT_FALSE(pane.Rebuild(r, 640, 480, nullptr));
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(pane.titleRect().empty());
  EXPECT_EQ(pane.TitleWidth(), 0);
  DestroyWindow(dialog);
}

TEST(PreviewFailureTest, ClearLeavesTheCheckerboard) {
  test::TempDir dir;
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  UseTitle(r, dir, "c.tga", 1, 1, {0xFFFFFFFF});
  CPreviewPane pane;
  ASSERT_TRUE(pane.Rebuild(r, 176, 144, nullptr));
  EXPECT_EQ(At(pane, 0, 0) & 0xFFFFFF, 0xFFFFFFu);
  pane.Clear();
  EXPECT_EQ(At(pane, 0, 0), kLight);
  EXPECT_TRUE(pane.titleRect().empty());
  EXPECT_EQ(pane.TitleWidth(), 0);
}

// -------------------------------------------------------------------- drag

struct Dragged {
  bool ended;
  int x, y;
};

Dragged Drag(CPreviewPane& pane, const CSessionRecord& r, std::vector<std::pair<int, int>> path) {
  int x = -1, y = -1;
  pane.OnMouse(WM_LBUTTONDOWN, path.front().first, path.front().second, r, x, y);
  for (std::size_t i = 1; i + 1 < path.size(); ++i) pane.OnMouse(WM_MOUSEMOVE, path[i].first, path[i].second, r, x, y);
  const bool ended = pane.OnMouse(WM_LBUTTONUP, path.back().first, path.back().second, r, x, y);
  return {ended, x, y};
}

TEST(PreviewDragTest, FittingTitleOffsetsByCorner) {
  // A 20 x 10 title on 176 x 144 video (scale 1); frame 178 x 146.
  test::TempDir dir;
  struct Case {
    const char* what;
    std::int32_t corner;
    int x, y;
    PreviewRect rect;  // where the title is before the drag
    std::vector<std::pair<int, int>> path;
    Dragged want;
  } cases[] = {
      // Grabbed at 5,5 of the title, released at 55,35: the title at 50,30.
      {"top left", CornerTopLeft, 0, 0, {0, 0, 20, 10}, {{5, 5}, {30, 20}, {55, 35}}, {true, 50, 30}},
      // Grabbed at 4,5, released at 110,35: at 106,30, 176 - 20 - 106 = 50 from the right.
      {"top right", CornerTopRight, 0, 0, {156, 0, 176, 10}, {{160, 5}, {110, 35}}, {true, 50, 30}},
      // Grabbed at 5,6, released at 55,40: at 50,34, 144 - 10 - 34 = 100 from the bottom.
      {"bottom left", CornerBottomLeft, 0, 0, {0, 134, 20, 144}, {{5, 140}, {55, 40}}, {true, 50, 100}},
      {"bottom right", CornerBottomRight, 0, 0, {156, 134, 176, 144}, {{160, 140}, {110, 40}}, {true, 50, 100}},
      // Pushed past the bottom-right edge the outline stops there: offsets 0, 0.
      {"against the edge",
       CornerBottomRight,
       0,
       0,
       {156, 134, 176, 144},
       {{160, 138}, {300, 300}, {170, 140}},
       {true, 0, 0}},
      // Pushed past the top-left edge it stops at 0, 0.
      {"against the origin", CornerTopLeft, 50, 50, {50, 50, 70, 60}, {{55, 55}, {-30, -30}, {2, 3}}, {true, 0, 0}},
      // Released outside the frame: nothing changes.
      {"released outside", CornerTopLeft, 0, 0, {0, 0, 20, 10}, {{5, 5}, {55, 35}, {200, 35}}, {false, -1, -1}},
      // Pressed beside the title: no drag.
      {"press beside", CornerTopLeft, 0, 0, {0, 0, 20, 10}, {{60, 60}, {80, 80}}, {false, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSessionRecord r = Record(c.corner, RenderNone, c.x, c.y);
    UseTitle(r, dir, "d.tga", 20, 10, std::vector<std::uint32_t>(200, 0xFF0000FF));
    CPreviewPane pane;
    ASSERT_TRUE(pane.Rebuild(r, 176, 144, nullptr));
    ASSERT_EQ(pane.titleRect(), c.rect);
    const Dragged got = Drag(pane, r, c.path);
    EXPECT_EQ(got.ended, c.want.ended);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_FALSE(pane.dragging());
  }
}

TEST(PreviewDragTest, OffsetsScaleBackToVideoPixels) {
  // 352 x 288: raster 320 x 261, 1.1 and 288 / 261 video pixels per raster pixel.
  test::TempDir dir;
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  UseTitle(r, dir, "v.tga", 20, 10, std::vector<std::uint32_t>(200, 0xFF0000FF));
  CPreviewPane pane;
  ASSERT_TRUE(pane.Rebuild(r, 352, 288, nullptr));
  ASSERT_EQ(pane.geometry(), (PreviewGeometry{320, 261, 12}));
  EXPECT_EQ(pane.titleRect(), (PreviewRect{0, 0, 18, 9}));  // 20 / 1.1, 10 / 1.103
  const Dragged got = Drag(pane, r, {{5, 5}, {55, 35}});
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.x, 55);  // 50 x 1.1
  EXPECT_EQ(got.y, 33);  // 30 x 1.1034 = 33.1
}

TEST(PreviewDragTest, LargerTitleMovesTheCroppedPart) {
  // 1000 x 800 cropped on 720 x 576: labels 1000 and 800; a drag from 100,100
  // to 90,95 shows 10 more columns and 5 more rows from the left and top.
  test::TempDir dir;
  const HWND dialog = MakeDialog();
  CPreviewPane pane;
  pane.Attach(dialog, kPreviewFrame);
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  UseTitle(r, dir, "large.tga", 1000, 800, std::vector<std::uint32_t>(1000 * 800, 0xFF808080));
  ASSERT_TRUE(pane.Rebuild(r, 720, 576, nullptr));
  EXPECT_EQ(GetDlgItemText(dialog, kTitleWidthLabel), u"1000");
  EXPECT_EQ(GetDlgItemText(dialog, kTitleHeightLabel), u"800");
  EXPECT_EQ(pane.TitleWidth(), 1000);
  EXPECT_EQ(pane.TitleHeight(), 800);

  Dragged got = Drag(pane, r, {{100, 100}, {95, 97}, {90, 95}});
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.x, 10);
  EXPECT_EQ(got.y, 5);
  // Dragging the other way cannot make offsets negative.
  r.X_Offset = 3;
  got = Drag(pane, r, {{100, 100}, {110, 101}});
  EXPECT_EQ(got.x, 0);
  EXPECT_EQ(got.y, 0);
  DestroyWindow(dialog);
}

TEST(PreviewDragTest, TitleOfTheVideoSizeDoesNotMove) {
  test::TempDir dir;
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  UseTitle(r, dir, "eq.tga", 176, 144, std::vector<std::uint32_t>(176 * 144, 0xFF808080));
  CPreviewPane pane;
  ASSERT_TRUE(pane.Rebuild(r, 176, 144, nullptr));
  const Dragged got = Drag(pane, r, {{50, 50}, {60, 60}, {70, 70}});
  EXPECT_FALSE(got.ended);
  EXPECT_FALSE(pane.dragging());
}

TEST(PreviewDragTest, NoTitleNothingToGrab) {
  CPreviewPane pane;
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  pane.Rebuild(r, 176, 144, nullptr);
  const Dragged got = Drag(pane, r, {{0, 0}, {40, 40}});
  EXPECT_FALSE(got.ended);
}

TEST(PreviewDragTest, CursorOutlineAndPictureWhileDragging) {
  test::TempDir dir;
  const HWND dialog = MakeDialog();
  CPreviewPane pane;
  pane.Attach(dialog, kPreviewFrame);
  CSessionRecord r = Record(CornerBottomRight, RenderNone, 0, 0);
  UseTitle(r, dir, "o.tga", 20, 10, std::vector<std::uint32_t>(200, 0xFF0000FF));
  ASSERT_TRUE(pane.Rebuild(r, 176, 144, nullptr));
  ASSERT_EQ(pane.titleRect(), (PreviewRect{156, 134, 176, 144}));
  const ControlState* frame = Control(dialog, kPreviewFrame);
  Image before;
  ASSERT_TRUE(GetImage(pane.image(), &before));

  int x = 0, y = 0;
  pane.OnMouse(WM_MOUSEMOVE, 10, 10, r, x, y);
  EXPECT_EQ(frame->cursor, "");
  pane.OnMouse(WM_MOUSEMOVE, 160, 138, r, x, y);
  EXPECT_EQ(frame->cursor, "move");
  // Edges count as on the title: right and bottom included.
  pane.OnMouse(WM_MOUSEMOVE, 176, 144, r, x, y);
  EXPECT_EQ(frame->cursor, "move");

  pane.OnMouse(WM_LBUTTONDOWN, 160, 138, r, x, y);
  EXPECT_TRUE(pane.dragging());
  EXPECT_EQ(frame->mark, (FrameMark{FrameMark::Outline, 156, 134, 177, 145}));
  // The title leaves the picture while its outline moves.
  Image during;
  ASSERT_TRUE(GetImage(pane.image(), &during));
  const imaging::Raster bare =
      imaging::DecodeImageBytes(std::vector<unsigned char>(during.bytes.begin(), during.bytes.end()));
  ASSERT_EQ(bare.width(), 176);
  EXPECT_EQ(bare.row(134)[156], 0xFF000000u | CheckerPixel(156, 134, 16));

  pane.OnMouse(WM_MOUSEMOVE, 100, 50, r, x, y);
  EXPECT_EQ(frame->mark, (FrameMark{FrameMark::Outline, 96, 46, 117, 57}));
  pane.OnMouse(WM_MOUSEMOVE, 1000, 1000, r, x, y);  // stops at the edge
  EXPECT_EQ(frame->mark, (FrameMark{FrameMark::Outline, 156, 134, 177, 145}));
  EXPECT_FALSE(pane.OnMouse(WM_LBUTTONUP, 400, 400, r, x, y));  // outside
  EXPECT_EQ(frame->mark, FrameMark{});
  Image after;
  ASSERT_TRUE(GetImage(pane.image(), &after));
  EXPECT_EQ(after.bytes, before.bytes);
  DestroyWindow(dialog);
}

TEST(PreviewDragTest, LargerTitleDrawsALine) {
  test::TempDir dir;
  const HWND dialog = MakeDialog();
  CPreviewPane pane;
  pane.Attach(dialog, kPreviewFrame);
  CSessionRecord r = Record(CornerTopLeft, RenderNone, 0, 0);
  UseTitle(r, dir, "l.tga", 200, 100, std::vector<std::uint32_t>(200 * 100, 0xFF808080));
  ASSERT_TRUE(pane.Rebuild(r, 176, 144, nullptr));
  const ControlState* frame = Control(dialog, kPreviewFrame);
  int x = 0, y = 0;
  pane.OnMouse(WM_LBUTTONDOWN, 40, 30, r, x, y);
  pane.OnMouse(WM_MOUSEMOVE, 35, 28, r, x, y);
  EXPECT_EQ(frame->mark, (FrameMark{FrameMark::Line, 40, 30, 35, 28}));
  EXPECT_EQ(frame->cursor, "move");
  // Signed 16-bit positions: 0xFFFF is -1, off the frame.
  EXPECT_FALSE(pane.OnMouse(WM_LBUTTONUP, 0xFFFF, 28, r, x, y));
  EXPECT_EQ(frame->mark, FrameMark{});
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace vordic
