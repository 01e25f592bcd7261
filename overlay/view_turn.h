#pragma once
// Titles on video a player shows turned (a phone's portrait clip, by its
// display matrix): the title is drawn into the coded picture turned the
// other way, at the coded corner that is shown where the viewer asked, so
// that the viewer sees it upright. Done once per title change, not per frame.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/imaging/raster.h"
#include "session/session_record.h"

namespace vordic {

// A quarter turn, mirrored or not, as a 2 x 2 matrix of -1, 0 and 1 taking a
// coded pixel (x, y), rows down, to where it is shown: shown x = a x + c y,
// shown y = b x + d y, then moved to start at 0.
struct ViewTurn {
  std::int32_t a = 1, b = 0, c = 0, d = 1;

  // False for anything but a quarter turn, mirrored or not.
  bool valid() const;
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  bool swaps() const { return a == 0; }
  // Where pixel (x, y) of a width x height coded picture is shown.
  void Shown(int x, int y, int width, int height, int* sx, int* sy) const;
};

// The title as the coded picture must hold it for the viewer to see shown
// upright. Empty on failure.
imaging::Raster TurnTitle(const imaging::Raster& shown, const ViewTurn& turn);

// The record's corner and offsets, given as the viewer sees the picture, as
// the coded picture's corner and offsets.
void TurnPlacement(const ViewTurn& turn, CSessionRecord& record);

// The record as it places a title in a coded picture padded by rightPad
// columns and belowPad rows: turned with the view, and with offsets from the
// right or bottom counted from the visible picture's edge. Saturating.
CSessionRecord PlacedInPadded(const CSessionRecord& record, const ViewTurn& turn, int rightPad, int belowPad);

// An image orientation as GStreamer's tag and EXIF name it ("rotate-90",
// "flip-rotate-270", ...: turned clockwise, "flip-" mirrored as well); none
// for any other name.
std::optional<ViewTurn> ViewTurnFromOrientation(std::string_view name);

}  // namespace vordic
