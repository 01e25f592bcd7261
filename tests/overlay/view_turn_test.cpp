/*
 * Checks that a title turned by TurnTitle and placed by TurnPlacement and TitleArea in the coded
 * picture appears upright at the viewer's corner once a player turns the coded picture for
 * display. For each of eight ViewTurn matrices and each of the four corners, the turned title is
 * painted into a blank 40 x 24 picture. Every coded pixel is then mapped through a show formula
 * written out for that turn, and every shown pixel is compared with the untouched title at its
 * expected place, or with zero elsewhere. The test ends by checking that matrices other than
 * quarter turns, and orientation names other than the exact ones, are refused.
 */
#include "overlay/view_turn.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "overlay/overlay_preparation.h"

namespace vordic {
namespace {

using imaging::Raster;

// A title is turned into the coded picture and placed there as the record
// says; the coded picture is then turned as a player shows it, by formulas
// written out here for each turn, and the title must appear upright at the
// viewer's corner and offsets, and nowhere else.
TEST(ViewTurn, TitlesAreShownUprightAtTheViewersCornerForEveryTurn) {
  using Show = std::function<void(int x, int y, int w, int h, int* sx, int* sy)>;
  // Each case pairs a ViewTurn with its own formula for where a player shows coded pixel (x, y),
  // so the check does not lean on ViewTurn's mapping; swaps is true for the quarter turns, where
  // the shown picture is h wide and w tall.
  struct Case {
    std::string name;
    ViewTurn turn;
    Show show;  // where coded (x, y) of a w x h picture is shown
    bool swaps;
  };
  // For example, clockwise sends coded (0, 0) of the 40 x 24 picture to shown (23, 0): the coded
  // top-left ends at the top-right of a picture 24 wide.
  const Case cases[] = {
      {"none", {1, 0, 0, 1}, [](int x, int y, int, int, int* sx, int* sy) { *sx = x, *sy = y; }, false},
      {"clockwise", {0, 1, -1, 0}, [](int x, int y, int, int h, int* sx, int* sy) { *sx = h - 1 - y, *sy = x; }, true},
      {"half", {-1, 0, 0, -1},
       [](int x, int y, int w, int h, int* sx, int* sy) { *sx = w - 1 - x, *sy = h - 1 - y; }, false},
      {"anticlockwise", {0, -1, 1, 0}, [](int x, int y, int w, int, int* sx, int* sy) { *sx = y, *sy = w - 1 - x; },
       true},
      {"mirrored", {-1, 0, 0, 1}, [](int x, int y, int w, int, int* sx, int* sy) { *sx = w - 1 - x, *sy = y; }, false},
      {"upside down", {1, 0, 0, -1}, [](int x, int y, int, int h, int* sx, int* sy) { *sx = x, *sy = h - 1 - y; },
       false},
      {"clockwise mirrored", {0, 1, 1, 0}, [](int x, int y, int, int, int* sx, int* sy) { *sx = y, *sy = x; }, true},
      {"anticlockwise mirrored", {0, -1, -1, 0},
       [](int x, int y, int w, int h, int* sx, int* sy) { *sx = h - 1 - y, *sy = w - 1 - x; }, true},
  };
  // Title, picture and offsets all have unequal sides, so exchanging x with y, or width with
  // height, anywhere moves the title and fails the comparison.
  constexpr int kCodedWidth = 40, kCodedHeight = 24, kTitleWidth = 6, kTitleHeight = 4, kX = 3, kY = 1;
  Raster title = Raster::Allocate(kTitleWidth, kTitleHeight);
  ASSERT_FALSE(title.empty());
  // Every pixel gets its own value with full alpha, never the zero of the background, so a pixel
  // shown in the wrong place or order is caught.
  for (int i = 0; i < kTitleWidth * kTitleHeight; ++i) title.pixels()[i] = 0xFF000000u | static_cast<std::uint32_t>(i + 1);
  for (const Case& c : cases) {
    // Each case must be a valid turn whose swap flag matches its formula before the title is
    // turned.
    ASSERT_TRUE(c.turn.valid()) << c.name;
    EXPECT_EQ(c.turn.swaps(), c.swaps) << c.name;
    const Raster coded = TurnTitle(title, c.turn);
    ASSERT_FALSE(coded.empty()) << c.name;
    for (const int corner : {CornerTopLeft, CornerTopRight, CornerBottomLeft, CornerBottomRight}) {
      SCOPED_TRACE(c.name + ", corner " + std::to_string(corner));
      CSessionRecord record;
      record.corner = corner;
      record.X_Offset = kX;
      record.Y_Offset = kY;
      record.render = RenderAlphaBlend;
      // TurnPlacement may rewrite the viewer's corner and offsets into coded-picture terms, so a
      // fresh record is built for every corner.
      TurnPlacement(c.turn, record);
      // TitleArea's half-open area must be exactly the coded title's size, because the copy below
      // indexes the picture through it.
      const CanvasArea area = TitleArea(coded, kCodedWidth, kCodedHeight, record);
      ASSERT_EQ(area.x1 - area.x0, coded.width());
      ASSERT_EQ(area.y1 - area.y0, coded.height());
      std::vector<std::uint32_t> picture(kCodedWidth * kCodedHeight, 0);
      for (int y = 0; y < coded.height(); ++y) {
        for (int x = 0; x < coded.width(); ++x) picture[(area.y0 + y) * kCodedWidth + area.x0 + x] = coded.row(y)[x];
      }
      const int shownWidth = c.swaps ? kCodedHeight : kCodedWidth, shownHeight = c.swaps ? kCodedWidth : kCodedHeight;
      std::vector<std::uint32_t> shown(picture.size(), 0);
      for (int y = 0; y < kCodedHeight; ++y) {
        for (int x = 0; x < kCodedWidth; ++x) {
          int sx = 0, sy = 0;
          c.show(x, y, kCodedWidth, kCodedHeight, &sx, &sy);
          // A formula that lands outside the shown picture stops the case before it writes.
          ASSERT_TRUE(sx >= 0 && sx < shownWidth && sy >= 0 && sy < shownHeight);
          shown[sy * shownWidth + sx] = picture[y * kCodedWidth + x];
        }
      }
      const bool right = corner == CornerTopRight || corner == CornerBottomRight;
      const bool bottom = corner == CornerBottomLeft || corner == CornerBottomRight;
      // The title's top-left as the viewer sees it; for example, bottom-right with a quarter turn
      // gives x0 = 24 - 3 - 6 = 15 and y0 = 40 - 1 - 4 = 35.
      const int x0 = right ? shownWidth - kX - kTitleWidth : kX;
      const int y0 = bottom ? shownHeight - kY - kTitleHeight : kY;
      int wrong = 0;
      for (int y = 0; y < shownHeight; ++y) {
        for (int x = 0; x < shownWidth; ++x) {
          const bool inside = x >= x0 && x < x0 + kTitleWidth && y >= y0 && y < y0 + kTitleHeight;
          const std::uint32_t want = inside ? title.row(y - y0)[x - x0] : 0;
          // Only the first three mismatches are printed; wrong still counts them all.
          if (shown[y * shownWidth + x] != want && ++wrong <= 3) {
            ADD_FAILURE() << "shown at " << x << "," << y << ": " << shown[y * shownWidth + x] << ", not " << want;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
  // Anything but a quarter turn is refused.
  EXPECT_FALSE((ViewTurn{1, 1, 0, 1}.valid()));
  // Besides the shear above, the zero matrix and a doubled entry are refused, and TurnTitle
  // answers the shear with an empty raster.
  EXPECT_FALSE((ViewTurn{0, 0, 0, 0}.valid()));
  EXPECT_FALSE((ViewTurn{2, 0, 0, 1}.valid()));
  EXPECT_TRUE(TurnTitle(title, ViewTurn{1, 1, 0, 1}).empty());
  // Orientation names are GStreamer's, exactly.
  for (const char* name : {"", "rotate-45", "ROTATE-90", "rotate-90 ", "flip-rotate-360", "flip"}) {
    // Wrong case, a trailing space, an unsupported angle, a missing angle and the empty string
    // each give no turn.
    EXPECT_FALSE(ViewTurnFromOrientation(name).has_value()) << name;
  }
  // rotate-0 is accepted and gives the identity turn.
  EXPECT_TRUE(ViewTurnFromOrientation("rotate-0")->identity());
}

}  // namespace
}  // namespace vordic
