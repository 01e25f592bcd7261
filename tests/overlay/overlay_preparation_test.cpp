/*
 * Tests the title preparation stage: placing a title on a 32-bit ARGB canvas, fitting oversize
 * titles, converting the canvas to a planar overlay, and PrepareTitle, which does all three while
 * tracking the changed areas. ReferenceOverlay restates the conversion formulas on their own, so
 * kernel output can be compared byte for byte. Several tests build an expected result by running
 * PlaceTitle on a zeroed canvas and converting it, then require PrepareTitle's buffers to equal
 * that.
 */
#include "overlay/overlay_preparation.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "overlay/title_image.h"
#include "platform/ui/message_box.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using imaging::Raster;

// Integer division truncates toward zero; this subtracts one when there is a remainder and the
// signs differ, giving the floor: FloorDiv(-7, 2) is -3 - 1 = -4, while FloorDiv(7, 2) stays 3.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The conversion written out plainly from its formulas, independent of the kernels.
std::vector<std::uint8_t> ReferenceOverlay(const std::vector<std::uint32_t>& canvas, int W, int H, ChromaOrder order) {
  const int N = W * H;
  // Layout for N pixels: luma at 0, two quarter-size chroma planes at N and 5N/4, full-size luma
  // alpha at 3N/2, then one quarter-size alpha per chroma plane at 5N/2 and 11N/4, ending at 3N.
  std::vector<std::uint8_t> out(3 * N);
  auto ch = [&](int i, int shift) { return static_cast<int>((canvas[i] >> shift) & 0xFF); };
  // Premultiplies a value by alpha; at alpha 0 it gives 0, at alpha 255 black luma 13 becomes
  // (3315 + 255 + 128) >> 8 = 14.
  auto pre = [](int c, int a) { return (c * a + a + 128) >> 8; };
  for (int i = 0; i < N; ++i) {
    const int r = ch(i, 16), g = ch(i, 8), b = ch(i, 0), a = ch(i, 24);
    const int y = (9798 * r + 19235 * g + 3736 * b) >> 15;
    // Squeezes luma toward 128 by 115/128, with each side handled separately so no negative value
    // is shifted. White: y = 255 gives 128 + (127 * 115 >> 7) = 242; black: y = 0 gives 128 - 115
    // = 13.
    const int Y = y >= 128 ? 128 + (((y - 128) * 115) >> 7) : 128 - (((128 - y) * 115) >> 7);
    out[i] = static_cast<std::uint8_t>(pre(Y, a));
    out[3 * N / 2 + i] = static_cast<std::uint8_t>(a);
  }
  const int first = N, second = N + N / 4;
  for (int by = 0; by < H / 2; ++by) {
    for (int bx = 0; bx < W / 2; ++bx) {
      int us = 0, vs = 0, as = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int i = (2 * by + dy) * W + 2 * bx + dx;
          const int r = ch(i, 16), g = ch(i, 8), b = ch(i, 0);
          // Each pixel's chroma is floored and offset before the four are summed. For red, U is
          // floor(-5538 * 255 / 32768) + 128 = -44 + 128 = 84 per pixel.
          us += FloorDiv(16417 * b - 10879 * g - 5538 * r, 32768) + 128;
          vs += FloorDiv(16384 * r - 13729 * g - 2654 * b, 32768) + 128;
          as += ch(i, 24);
        }
      }
      // The block mean is squeezed like luma: red U gives 128 + floor((84 - 128) * 115 / 128) =
      // 128 - 40 = 88, which premultiplies at alpha 255 to 89.
      const int U = 128 + FloorDiv((FloorDiv(us, 4) - 128) * 115, 128);
      const int V = 128 + FloorDiv((FloorDiv(vs, 4) - 128) * 115, 128);
      // Chroma alpha is the truncated mean of the block, so one opaque pixel among three
      // transparent ones gives 255 / 4 = 63.
      const int a = as / 4;
      const int k = by * (W / 2) + bx;
      // I420 puts U in the first chroma plane and V in the second; YV12 swaps them.
      out[(order == ChromaOrder::I420 ? first : second) + k] = static_cast<std::uint8_t>(pre(U, a));
      out[(order == ChromaOrder::I420 ? second : first) + k] = static_cast<std::uint8_t>(pre(V, a));
      // The block alpha is written twice, once after each chroma plane's position in the layout.
      out[5 * N / 2 + k] = out[11 * N / 4 + k] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

// Output size follows the 3N layout above; YV12 is the default order.
std::vector<std::uint8_t> Convert(const std::vector<std::uint32_t>& canvas, int W, int H,
                                  ChromaOrder order = ChromaOrder::YV12) {
  std::vector<std::uint8_t> out(3 * W * H);
  ConvertCanvas(canvas.data(), W, H, order, out.data());
  return out;
}

Raster Solid(int w, int h, std::uint32_t px) {
  Raster r = Raster::Allocate(w, h);
  std::fill_n(r.pixels(), static_cast<std::size_t>(w) * h, px);
  return r;
}

// Pixels that say where they came from: x in bits 12..23, y in bits 0..11.
Raster Coordinates(int w, int h) {
  Raster r = Raster::Allocate(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r.row(y)[x] = 0xFF000000u | (x << 12) | y;
  return r;
}

// A record with its default settings; each test sets only the fields it checks.
std::unique_ptr<CSessionRecord> Record() { return std::make_unique<CSessionRecord>(); }

TEST(ConvertCanvas, KnownColours) {
  // 2 x 2 blocks: white, black, red; all opaque.
  const std::vector<std::uint32_t> canvas = {0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFF0000, 0xFFFF0000,
                                             0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFF0000, 0xFFFF0000};
  // The 6 x 2 canvas has three chroma blocks per plane, so U of block k sits at N + k and V at N +
  // 3 + k in I420 order.
  const auto out = Convert(canvas, 6, 2, ChromaOrder::I420);
  const int N = 12;
  EXPECT_EQ(out[0], 242);      // white
  EXPECT_EQ(out[2], 14);       // black: 13, then +1 from premultiplying at alpha 255
  EXPECT_EQ(out[N + 1], 128);  // black U
  EXPECT_EQ(out[N + 3 + 1], 128);
  EXPECT_EQ(out[N + 2], 89);       // red U 88, premultiplied
  EXPECT_EQ(out[N + 3 + 2], 242);  // red V
  EXPECT_EQ(out[3 * N / 2 + 5], 255);
}

// A red 16 x 2 canvas has eight entries per chroma plane; red V is 242 and premultiplied red U is
// 89, so the first byte of the chroma area shows which plane comes first.
TEST(ConvertCanvas, ChromaOrderFollowsTheSubtype) {
  const std::vector<std::uint32_t> canvas(16 * 2, 0xFFFF0000);
  const auto yv12 = Convert(canvas, 16, 2, ChromaOrder::YV12);
  const auto i420 = Convert(canvas, 16, 2, ChromaOrder::I420);
  const int N = 32;
  EXPECT_EQ(yv12[N], 242);  // V first
  EXPECT_EQ(yv12[N + N / 4], 89);
  EXPECT_EQ(i420[N], 89);  // U first
  EXPECT_EQ(i420[N + N / 4], 242);
}

// White at alpha 0 premultiplies to 0, while the block's chroma alpha is (255 + 0 + 0 + 0) / 4 =
// 63 in both chroma alpha planes.
TEST(ConvertCanvas, TransparentPixelsEndBlackAndChromaAlphaIsFloored) {
  std::vector<std::uint32_t> canvas(8 * 2, 0x00FFFFFF);
  canvas[0] = 0xFFFFFFFF;
  const auto out = Convert(canvas, 8, 2);
  const int N = 16;
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[0], 242);
  EXPECT_EQ(out[5 * N / 2], 63);
  EXPECT_EQ(out[11 * N / 4], 63);
}

// Seeded random pixels keep the canvases repeatable; every size is checked against the formulas in
// both chroma orders.
TEST(ConvertCanvas, MatchesTheFormulasOnRandomCanvases) {
  std::mt19937 rng(5);
  for (const auto& [W, H] : std::vector<std::pair<int, int>>{{8, 2}, {64, 6}, {320, 240}, {136, 18}}) {
    std::vector<std::uint32_t> canvas(W * H);
    for (auto& p : canvas) p = rng();
    for (ChromaOrder order : {ChromaOrder::YV12, ChromaOrder::I420}) {
      EXPECT_EQ(Convert(canvas, W, H, order), ReferenceOverlay(canvas, W, H, order)) << W << "x" << H;
    }
  }
}

// Only the alpha byte changes; the colour bits pass through. At opacity 255 the extremes stay
// exact while 128 and 254 come out one lower, an opaque pixel at opacity 100 gives exactly 100,
// and opacity 0 clears alpha.
TEST(PlaceTitle, AlphaBlendScalesAlphaByOpacity) {
  struct Case {
    std::uint32_t a, opacity, expected;
  };
  for (const Case c : {Case{128, 255, 127}, Case{255, 100, 100}, Case{0, 255, 0}, Case{255, 255, 255}, Case{1, 255, 0},
                       Case{254, 255, 253}, Case{200, 0, 0}}) {
    auto rec = Record();
    rec->graphic_opac = static_cast<int>(c.opacity);
    rec->corner = CornerTopLeft;
    std::vector<std::uint32_t> canvas(8 * 2, 0);
    PlaceTitle(Solid(1, 1, c.a << 24 | 0x123456), canvas.data(), 8, 2, *rec);
    EXPECT_EQ(canvas[0], c.expected << 24 | 0x123456) << "A=" << c.a << " O=" << c.opacity;
  }
}

// A ramp over all 256 alphas with default settings checks the off-by-one rule at every value, not
// just sampled ones.
TEST(PlaceTitle, AlphaBlendGivesOneLessForEveryMiddleAlpha) {
  auto rec = Record();
  rec->corner = CornerTopLeft;
  Raster ramp = Raster::Allocate(256, 1);
  for (std::uint32_t a = 0; a < 256; ++a) ramp.pixels()[a] = a << 24;
  std::vector<std::uint32_t> canvas(256 * 2, 0);
  PlaceTitle(ramp, canvas.data(), 256, 2, *rec);
  for (std::uint32_t a = 0; a < 256; ++a) {
    EXPECT_EQ(canvas[a] >> 24, a == 0 || a == 255 ? a : a - 1) << a;
  }
}

// A pixel whose RGB equals the mask colour gets alpha 0 and keeps its colour, whatever its own
// alpha; every other pixel takes the opacity (200, 0xC8) as its alpha, even one whose alpha was
// 0x10.
TEST(PlaceTitle, ColourMaskMatchesExactlyAndNoneIsOpaque) {
  auto rec = Record();
  rec->corner = CornerTopLeft;
  rec->render = RenderColorMask;
  rec->maskColor = 0xFF00FF00;
  rec->graphic_opac = 200;
  Raster title = Raster::Allocate(3, 1);
  title.pixels()[0] = 0x0000FF00;  // pure green, alpha ignored
  title.pixels()[1] = 0xFF00FE00;  // green 254
  title.pixels()[2] = 0x10FF00FF;
  std::vector<std::uint32_t> canvas(8 * 2, 0);
  PlaceTitle(title, canvas.data(), 8, 2, *rec);
  EXPECT_EQ(canvas[0], 0x0000FF00u);
  EXPECT_EQ(canvas[1], 0xC800FE00u);
  EXPECT_EQ(canvas[2], 0xC8FF00FFu);

  // With no render mode the masked green is no longer special and also gets the opacity as its
  // alpha.
  rec->render = RenderNone;
  PlaceTitle(title, canvas.data(), 8, 2, *rec);
  EXPECT_EQ(canvas[0], 0xC800FF00u);
}

// Offsets are measured from the chosen corner: corner 1014 with offsets 10, 20 puts the title's
// top-left at 320 - 100 - 10 = 210, 240 - 50 - 20 = 170. An offset larger than the room left is
// clamped, so x = 300 at 1011 lands at 220 and 500 at 1012 lands at 0. The opaque count shows
// nothing outside the title is written.
TEST(PlaceTitle, CornersAndOffsets) {
  struct Case {
    int corner, x, y, col, row;
  };
  // 100 x 50 title on 320 x 240 video.
  for (const Case c : {Case{1014, 10, 20, 210, 170}, Case{1011, 300, 0, 220, 0}, Case{1011, 10, 20, 10, 20},
                       Case{1012, 10, 20, 210, 20}, Case{1013, 10, 20, 10, 170}, Case{1013, 0, 500, 0, 0},
                       Case{1012, 500, 0, 0, 0}, Case{1014, 0, 0, 220, 190}}) {
    auto rec = Record();
    rec->corner = c.corner;
    rec->X_Offset = c.x;
    rec->Y_Offset = c.y;
    std::vector<std::uint32_t> canvas(320 * 240, 0);
    PlaceTitle(Coordinates(100, 50), canvas.data(), 320, 240, *rec);
    SCOPED_TRACE(::testing::Message() << "corner " << c.corner << " offsets " << c.x << "," << c.y);
    EXPECT_EQ(canvas[c.row * 320 + c.col], 0xFF000000u);  // title pixel (0, 0)
    EXPECT_EQ(canvas[(c.row + 49) * 320 + c.col + 99], 0xFF000000u | (99 << 12) | 49);
    int opaque = 0;
    for (auto p : canvas) opaque += (p >> 24) != 0;
    EXPECT_EQ(opaque, 100 * 50);
  }
}

// With a corner or render value outside the handled ones, nothing is drawn, yet every canvas pixel
// loses its alpha and keeps its colour.
TEST(PlaceTitle, UnknownCornerOrModeOnlyClearsAlpha) {
  for (auto [corner, render] : {std::pair{1010, 1015}, std::pair{1011, 1018}}) {
    auto rec = Record();
    rec->corner = corner;
    rec->render = render;
    std::vector<std::uint32_t> canvas(8 * 2, 0xFFABCDEF);
    PlaceTitle(Solid(2, 2, 0xFF010203), canvas.data(), 8, 2, *rec);
    for (auto p : canvas) EXPECT_EQ(p, 0x00ABCDEFu);
  }
}

// Offsets of -1000 and -5 clamp to 0 and an opacity of 300 still yields alpha 0xFF; the word past
// the 8 x 2 canvas proves no write lands beyond it.
TEST(PlaceTitle, NegativeOffsetsAndWildOpacityStayInsideTheCanvas) {
  auto rec = Record();
  rec->corner = CornerTopLeft;
  rec->X_Offset = -1000;
  rec->Y_Offset = -5;
  rec->graphic_opac = 300;
  rec->render = RenderNone;
  std::vector<std::uint32_t> canvas(8 * 2 + 1, 0);
  canvas.back() = 0xDEADBEEF;
  PlaceTitle(Solid(8, 2, 0xFF112233), canvas.data(), 8, 2, *rec);
  EXPECT_EQ(canvas[0], 0xFF112233u);
  EXPECT_EQ(canvas.back(), 0xDEADBEEFu);
}

// A 400 x 300 title on 320 x 240 video keeps x from 50, but the y offset of 100 exceeds the 60
// spare rows, so the kept rectangle starts at row 300 - 240 = 60.
TEST(FitTitle, CropKeepsTheRectangleTheOffsetsChoose) {
  auto rec = Record();
  rec->X_Offset = 50;
  rec->Y_Offset = 100;
  const Raster fitted = FitTitle(Coordinates(400, 300), 320, 240, *rec);
  ASSERT_EQ(fitted.width(), 320);
  ASSERT_EQ(fitted.height(), 240);
  EXPECT_EQ(fitted.row(0)[0], 0xFF000000u | (50 << 12) | 60);
  // Wherever the corner, an oversize title fills the frame from (0, 0).
  for (int corner : {1011, 1012, 1013, 1014}) {
    rec->corner = corner;
    std::vector<std::uint32_t> canvas(320 * 240, 0);
    PlaceTitle(fitted, canvas.data(), 320, 240, *rec);
    EXPECT_EQ(canvas[0], 0xFF000000u | (50 << 12) | 60) << corner;
  }
}

// Cropping applies only to the axis that overflows: the tall title keeps its width and starts at
// row 3, the wide one keeps its height and starts at column 7.
TEST(FitTitle, CropInOneDirectionOnly) {
  auto rec = Record();
  rec->X_Offset = 7;
  rec->Y_Offset = 3;
  const Raster tall = FitTitle(Coordinates(100, 300), 320, 240, *rec);
  ASSERT_EQ(tall.width(), 100);
  ASSERT_EQ(tall.height(), 240);
  EXPECT_EQ(tall.row(0)[0], 0xFF000000u | 3);
  const Raster wide = FitTitle(Coordinates(400, 50), 320, 240, *rec);
  ASSERT_EQ(wide.width(), 320);
  ASSERT_EQ(wide.height(), 50);
  EXPECT_EQ(wide.row(0)[0], 0xFF000000u | (7 << 12));
}

// Scaling keeps the aspect ratio, fits within 320 x 240 and does not enlarge: 200 x 100 stays as
// it is, 1000 x 100 scales by 0.32 to 320 x 32, 100 x 1000 by 0.24 to 24 x 240, and 3000 x 1 keeps
// one row.
TEST(FitTitle, ScaleSizes) {
  struct Case {
    int iw, ih, tw, th;
  };
  auto rec = Record();
  rec->over_flow = OverflowScale;
  for (const Case c : {Case{640, 360, 320, 180}, Case{200, 100, 200, 100}, Case{400, 480, 200, 240},
                       Case{1000, 100, 320, 32}, Case{100, 1000, 24, 240}, Case{3000, 1, 320, 1}}) {
    const Raster fitted = FitTitle(Solid(c.iw, c.ih, 0xFF808080), 320, 240, *rec);
    EXPECT_EQ(fitted.width(), c.tw) << c.iw << "x" << c.ih;
    EXPECT_EQ(fitted.height(), c.th) << c.iw << "x" << c.ih;
  }
}

// Resampling a uniform half-transparent colour must return that exact value everywhere, with no
// rounding drift in colour or alpha.
TEST(FitTitle, ScalingKeepsAFlatTitleFlat) {
  auto rec = Record();
  rec->over_flow = OverflowScale;
  const Raster fitted = FitTitle(Solid(640, 360, 0x80336699), 320, 240, *rec);
  ASSERT_FALSE(fitted.empty());
  for (int i = 0; i < 320 * 180; ++i) ASSERT_EQ(fitted.pixels()[i], 0x80336699u) << i;
}

class PrepareTitleTest : public ::testing::Test {
 protected:
  // A canvas and an overlay of one size, zeroed as their owners allocate them.
  struct Buffers {
    Buffers(int w, int h)
        : width(w), height(h), canvas(static_cast<std::size_t>(w) * h, 0), overlay(3 * canvas.size(), 0) {}
    int width, height;
    std::vector<std::uint32_t> canvas;
    std::vector<std::uint8_t> overlay;
  };

  // Keeps the random pixels in pixels_ so a test can rebuild the same title in memory for its
  // expected result.
  std::string WriteTitle(const std::string& name, int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> px(w * h);
    for (auto& p : px) p = rng();
    pixels_ = px;
    test::WriteBytes(dir_.Path(name), test::MakeTarga32(w, h, px));
    return dir_.Path(name);
  }
  static Raster Decode(const std::string& path) { return DecodeTitleImage(FromUtf8(path).c_str(), ImageAlpha::Keep); }
  // Both areas start as the whole frame; a failed decode returns false before PrepareTitle is
  // called.
  static bool Prepare(const std::string& path, const CSessionRecord& rec, ChromaOrder order, Buffers& b) {
    const Raster decoded = Decode(path);
    CanvasArea canvasArea = WholeFrame(b.width, b.height), overlayArea = canvasArea;
    return !decoded.empty() && PrepareTitle(decoded, rec, order, b.width, b.height, b.canvas.data(), &canvasArea,
                                            b.overlay.data(), &overlayArea);
  }
  test::TempDir dir_;
  std::vector<std::uint32_t> pixels_;
};

TEST_F(PrepareTitleTest, EqualsPlacementThenConversion) {
  const std::string path = WriteTitle("t.tga", 40, 30, 9);
  for (int render : {1015, 1016, 1017}) {
    for (ChromaOrder order : {ChromaOrder::YV12, ChromaOrder::I420}) {
      auto rec = Record();
      rec->render = render;
      // The mask colour is taken from the title itself so a colour-mask compare has at least one
      // pixel to match.
      rec->maskColor = pixels_[5];
      rec->graphic_opac = 180;
      rec->X_Offset = 5;
      rec->Y_Offset = 3;
      Buffers buffers(64, 48);
      ASSERT_TRUE(Prepare(path, *rec, order, buffers));

      Raster title = Raster::Allocate(40, 30);
      std::copy(pixels_.begin(), pixels_.end(), title.pixels());
      std::vector<std::uint32_t> canvas(64 * 48, 0);
      PlaceTitle(title, canvas.data(), 64, 48, *rec);
      const auto expected = ReferenceOverlay(canvas, 64, 48, order);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffers.overlay.begin())) << render;
    }
  }
}

// The second, 1 x 1 title clears only alpha, leaving the red colour of the first title in the
// canvas; the first chroma block then averages white with three transparent reds, as the expected
// canvas restates.
TEST_F(PrepareTitleTest, OldColourStillEntersTheChromaOfPartlyCoveredBlocks) {
  auto rec = Record();
  rec->corner = CornerTopLeft;
  Buffers buffers(8, 2);
  test::WriteBytes(dir_.Path("red.tga"), test::MakeTarga32(8, 2, std::vector<std::uint32_t>(16, 0xFFFF0000)));
  test::WriteBytes(dir_.Path("dot.tga"), test::MakeTarga32(1, 1, {0xFFFFFFFF}));
  ASSERT_TRUE(Prepare(dir_.Path("red.tga"), *rec, ChromaOrder::YV12, buffers));
  ASSERT_TRUE(Prepare(dir_.Path("dot.tga"), *rec, ChromaOrder::YV12, buffers));

  std::vector<std::uint32_t> canvas(16, 0x00FF0000);
  canvas[0] = 0xFFFFFFFF;
  const auto expected = ReferenceOverlay(canvas, 8, 2, ChromaOrder::YV12);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffers.overlay.begin()));
  EXPECT_EQ(buffers.canvas[1], 0x00FF0000u);
}

// Writing only where the last title was and where the next goes makes the
// same canvas and overlay as placing each title on the whole canvas and
// converting all of it, whatever the titles.
TEST(PrepareTitleAreas, TrackedAreasGiveTheWholeFrameResult) {
  struct Step {
    int w, h, x, y, corner, overflow;
    std::uint32_t seed;
  };
  const Step steps[] = {
      {20, 10, 3, 5, CornerTopLeft, OverflowCrop, 1},       // odd edges
      {64, 48, 0, 0, CornerTopLeft, OverflowCrop, 2},       // the whole frame
      {7, 3, 1, 1, CornerBottomRight, OverflowCrop, 3},     // a sliver at the other corner
      {90, 30, 10, 4, CornerTopLeft, OverflowScale, 4},     // scaled down to fit
      {80, 70, 9, 13, CornerBottomRight, OverflowCrop, 5},  // cropped to fit
      {1, 1, 63, 47, CornerTopLeft, OverflowCrop, 6},       // the last pixel
      {16, 16, -4, -4, CornerTopLeft, OverflowCrop, 7},     // clamped into the frame
  };
  constexpr int W = 64, H = 48;
  for (ChromaOrder order : {ChromaOrder::YV12, ChromaOrder::I420}) {
    std::vector<std::uint32_t> canvas(W * H, 0), wholeCanvas(W * H, 0);
    std::vector<std::uint8_t> overlay(3 * W * H, 0);
    // Both areas begin as the whole frame, so the first step writes every pixel of both buffers.
    CanvasArea canvasArea = WholeFrame(W, H), overlayArea = canvasArea;
    for (const Step& step : steps) {
      std::mt19937 rng(step.seed);
      Raster title = Raster::Allocate(step.w, step.h);
      for (int i = 0; i < step.w * step.h; ++i) title.pixels()[i] = rng();
      auto rec = Record();
      rec->X_Offset = step.x;
      rec->Y_Offset = step.y;
      rec->corner = step.corner;
      rec->over_flow = step.overflow;
      ASSERT_TRUE(PrepareTitle(title, *rec, order, W, H, canvas.data(), &canvasArea, overlay.data(), &overlayArea));
      // The reference canvas is never reset between steps, so this also checks that PrepareTitle
      // leaves the same leftover colours as placing on the whole canvas.
      PlaceTitle(FitTitle(title, W, H, *rec), wholeCanvas.data(), W, H, *rec);
      ASSERT_EQ(canvas, wholeCanvas) << "title " << step.seed;
      ASSERT_EQ(overlay, Convert(wholeCanvas, W, H, order)) << "title " << step.seed;
    }
  }
}

TEST(PrepareTitleAreas, AnEmptyTitleIsRefusedWithItsReason) {
  auto rec = Record();
  std::vector<std::uint32_t> canvas(16, 0);
  std::vector<std::uint8_t> overlay(48, 0);
  CanvasArea canvasArea = WholeFrame(4, 4), overlayArea = canvasArea;
  std::string why;
  EXPECT_FALSE(PrepareTitle(Raster(), *rec, ChromaOrder::YV12, 4, 4, canvas.data(), &canvasArea, overlay.data(),
                            &overlayArea, &why));
  // An empty raster fails at fitting, and the reason string says so.
  EXPECT_EQ(why, "the title could not be fitted to the video");
}

// The preparation reports what it lacked and shows nothing itself: telling
// the user is the component filter's part.
TEST_F(PrepareTitleTest, MissingBuffersAreReportedNotShown) {
  const std::string path = WriteTitle("t.tga", 4, 4, 2);
  test::RecordingBoxes boxes;
  auto rec = Record();
  Shortages missing;
  std::string why;
  // At the unconnected size with both buffer pointers null, the shortages name canvas and overlay
  // but not the fade buffer, and the recorder proves no message box is shown.
  CanvasArea canvasArea = WholeFrame(kUnconnectedWidth, kUnconnectedHeight), overlayArea = canvasArea;
  EXPECT_FALSE(PrepareTitle(Decode(path), *rec, ChromaOrder::YV12, kUnconnectedWidth, kUnconnectedHeight, nullptr,
                            &canvasArea, nullptr, &overlayArea, &why, &missing));
  EXPECT_TRUE(missing.canvas);
  EXPECT_TRUE(missing.overlay);
  EXPECT_FALSE(missing.fadeBuffer);
  EXPECT_EQ(why, "not enough memory for the overlay");
  EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
}  // namespace vordic
