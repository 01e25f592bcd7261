/*
 * Draws one synthetic 4:2:0 frame into the caller's buffer: eight vertical colour bars that slide
 * left four pixels a frame, then a black box at the top left holding the frame index in a 5 x 7
 * bitmap font. A single pass over columns fills luma and both chroma planes. The counter then
 * overwrites its box, with studio-range white and black luma and neutral chroma.
 */
#include "host/test_pattern.h"

#include <utility>

#include <algorithm>
#include <cstring>
#include <string>

namespace vordic::host {
namespace {

// Studio-range YUV of white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// 5 x 7 digits, one byte a row, high bit on the left.
constexpr std::uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

}  // namespace

void DrawTestPattern(long index, int width, int height, std::uint8_t* frame, bool yv12) {
  const int cw = width / 2, ch = height / 2;
  std::uint8_t* y = frame;
  std::uint8_t* u = frame + width * height;
  std::uint8_t* v = u + cw * ch;
  if (yv12) std::swap(u, v);
  // The offset grows four pixels per frame and wraps at the width. With index 300 and width 640,
  // 1200 % 640 gives 560.
  const int shift = static_cast<int>((index * 4) % width);
  for (int x = 0; x < width; ++x) {
    // With width 640, shift 560 and x 100, (660 % 640) * 8 / 640 gives bar 0, which is white.
    const int bar = ((x + shift) % width) * 8 / width;
    for (int row = 0; row < height; ++row) y[row * width + x] = kBars[bar][0];
    // Chroma is half width, so each even column writes the sample it shares with its right
    // neighbour.
    if (x % 2 == 0) {
      for (int row = 0; row < ch; ++row) {
        u[row * cw + x / 2] = kBars[bar][1];
        v[row * cw + x / 2] = kBars[bar][2];
      }
    }
  }
  // The frame counter, white on black, top left.
  const std::string digits = std::to_string(index);
  const int scale = std::max(2, height / 120);
  // Each digit takes six cells: five of glyph and one of gap. There is a one-cell margin on each
  // side and above and below. At height 1080, scale is 9, so "42" gives a box of 126 x 81.
  const int boxW = static_cast<int>(digits.size()) * 6 * scale + 2 * scale, boxH = 9 * scale;
  // The box is clipped to the frame when the frame is small.
  for (int row = 0; row < std::min(boxH, height); ++row) {
    for (int x = 0; x < std::min(boxW, width); ++x) {
      int value = 16;
      const int gx = x / scale - 1, gy = row / scale - 1;
      if (gx >= 0 && gy >= 0 && gy < 7 && gx / 6 < static_cast<int>(digits.size()) && gx % 6 < 5) {
        // The glyph is five bits wide, so 0x10 >> column picks its leftmost bit first.
        if (kDigits[digits[gx / 6] - '0'][gy] & (0x10 >> (gx % 6))) value = 235;
      }
      y[row * width + x] = static_cast<std::uint8_t>(value);
      u[(row / 2) * cw + x / 2] = 128;
      v[(row / 2) * cw + x / 2] = 128;
    }
  }
}

}  // namespace vordic::host
