#pragma once
// How a clip is meant to be shown: the quarter turns and mirroring its
// display matrix asks of a player, and the pictures turned that way.

#include <cstddef>
#include <cstdint>

namespace vordic::host {

// A turn of the picture by quarter turns, mirrored or not, as a 2 x 2 matrix
// of -1, 0 and 1 taking a coded pixel (x, y), rows down, to where it is shown:
// shown x = a x + c y, shown y = b x + d y, then moved to start at 0.
struct DisplayTurn {
  int a = 1, b = 0, c = 0, d = 1;

  // From a display matrix as FFmpeg gives it (nine 16.16 and 2.30 values);
  // the identity for none, or for one that is no quarter turn.
  static DisplayTurn FromDisplayMatrix(const std::int32_t* matrix);
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  // Whether the shown picture has width and height swapped.
  bool swaps() const { return a == 0; }
  // Whether it is mirrored as well as turned.
  bool mirrored() const { return a * d - b * c < 0; }
  // Clockwise degrees the coded picture is turned to be shown, before any
  // mirroring (left for right).
  int degrees() const;

  // The shown size of a width x height picture.
  int shownWidth(int width, int height) const { return swaps() ? height : width; }
  int shownHeight(int width, int height) const { return swaps() ? width : height; }
  // Where coded pixel (x, y) of a width x height picture is shown.
  void Shown(int x, int y, int width, int height, int* sx, int* sy) const;
};

// Copies a width x height picture of pixelBytes-byte pixels, rows from
// fromStride bytes apart, turned into to, rows toStride bytes apart (either
// may be negative for pictures stored bottom row first).
void TurnPicture(const std::uint8_t* from, std::ptrdiff_t fromStride, int width, int height, std::size_t pixelBytes,
                 const DisplayTurn& turn, std::uint8_t* to, std::ptrdiff_t toStride);

}  // namespace vordic::host
