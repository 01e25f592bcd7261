/*
 * Turns a title raster and its placement from the viewer's frame into the coded picture's frame,
 * and maps orientation names to turns. Every mapping goes through ViewTurn::Shown: TurnTitle pulls
 * each coded pixel from where it is shown, and TurnPlacement finds the corner by running Shown on
 * a 2 x 2 picture.
 */
#include "overlay/view_turn.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace vordic {

// Entries must lie in -1..1, and only the diagonal or only the anti-diagonal may be nonzero, which
// makes each of those entries plus or minus 1.
bool ViewTurn::valid() const {
  const bool entries = std::abs(a) <= 1 && std::abs(b) <= 1 && std::abs(c) <= 1 && std::abs(d) <= 1;
  return entries && ((a != 0 && d != 0 && b == 0 && c == 0) || (a == 0 && d == 0 && b != 0 && c != 0));
}

// A negative term is moved back into range by the extent it runs over. For rotate-90 (0, 1, -1, 0)
// on width w and height h, sx = h - 1 - y and sy = x, so coded (0, 0) is shown at (h - 1, 0).
void ViewTurn::Shown(int x, int y, int width, int height, int* sx, int* sy) const {
  *sx = a * x + c * y + (a < 0 ? width - 1 : 0) + (c < 0 ? height - 1 : 0);
  *sy = b * x + d * y + (b < 0 ? width - 1 : 0) + (d < 0 ? height - 1 : 0);
}

imaging::Raster TurnTitle(const imaging::Raster& shown, const ViewTurn& turn) {
  if (shown.empty() || !turn.valid()) return {};
  // A quarter turn swaps the sides: a title shown 1080 wide and 1920 tall becomes 1920 x 1080
  // coded.
  const int w = turn.swaps() ? shown.height() : shown.width();
  const int h = turn.swaps() ? shown.width() : shown.height();
  imaging::Raster coded = imaging::Raster::Allocate(w, h);
  if (coded.empty()) return {};
  for (int y = 0; y < h; ++y) {
    std::uint32_t* row = coded.row(y);
    for (int x = 0; x < w; ++x) {
      int sx = 0, sy = 0;
      turn.Shown(x, y, w, h, &sx, &sy);
      row[x] = shown.row(sy)[sx];
    }
  }
  return coded;
}

void TurnPlacement(const ViewTurn& turn, CSessionRecord& record) {
  if (!turn.valid() || turn.identity()) return;
  CornerSides seen;
  if (!SidesOfCorner(record.corner, seen)) return;
  // The coded corner shown at the viewer's corner, found on a 2 x 2 picture.
  for (int cy = 0; cy < 2; ++cy) {
    for (int cx = 0; cx < 2; ++cx) {
      int sx = 0, sy = 0;
      turn.Shown(cx, cy, 2, 2, &sx, &sy);
      // For rotate-90 and a top-left corner as the viewer sees it, only cx = 0, cy = 1 is shown at
      // (0, 0), so the coded corner is bottom-left.
      if ((sx == 1) != seen.right || (sy == 1) != seen.bottom) continue;
      record.corner = CornerOfSides({cx == 1, cy == 1});
    }
  }
  // Across the shown picture is down the coded one after a quarter turn.
  if (turn.swaps()) std::swap(record.X_Offset, record.Y_Offset);
}

CSessionRecord PlacedInPadded(const CSessionRecord& record, const ViewTurn& turn, int rightPad, int belowPad) {
  CSessionRecord placed = record;
  TurnPlacement(turn, placed);
  CornerSides sides;
  const bool corner = SidesOfCorner(placed.corner, sides);
  const bool atRight = corner && sides.right, atBottom = corner && sides.bottom;
  // A record may hold any offset.
  auto moved = [](std::int32_t offset, int by) {
    // The pads added are positive, so only the upper end saturates: 2147483000 plus 1000 gives
    // INT32_MAX.
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{offset} + by, INT32_MAX));
  };
  if (atRight && rightPad > 0) placed.X_Offset = moved(placed.X_Offset, rightPad);
  if (atBottom && belowPad > 0) placed.Y_Offset = moved(placed.Y_Offset, belowPad);
  return placed;
}

std::optional<ViewTurn> ViewTurnFromOrientation(std::string_view name) {
  // GStreamer's reading of the mirrored quarter turns: flip-rotate-90 is the
  // transpose, flip-rotate-270 the anti-transpose.
  static constexpr struct {
    std::string_view name;
    ViewTurn turn;
  } kOrientations[] = {
      {"rotate-0", {1, 0, 0, 1}},        {"rotate-90", {0, 1, -1, 0}},       {"rotate-180", {-1, 0, 0, -1}},
      {"rotate-270", {0, -1, 1, 0}},     {"flip-rotate-0", {-1, 0, 0, 1}},   {"flip-rotate-90", {0, 1, 1, 0}},
      {"flip-rotate-180", {1, 0, 0, -1}}, {"flip-rotate-270", {0, -1, -1, 0}},
  };
  for (const auto& o : kOrientations) {
    if (o.name == name) return o.turn;
  }
  return std::nullopt;
}

}  // namespace vordic
