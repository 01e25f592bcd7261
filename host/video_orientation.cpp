#include "host/video_orientation.h"

#include <cstdlib>
#include <cstring>

namespace vordic::host {
namespace {

// The sign of a matrix entry, or 0 for one that is (almost) zero.
int Sign(std::int32_t v) {
  constexpr std::int32_t kHalf = 1 << 15;  // 0.5 in 16.16
  return v > kHalf ? 1 : v < -kHalf ? -1 : std::abs(v) <= kHalf / 16 ? 0 : 2;
}

}  // namespace

DisplayTurn DisplayTurn::FromDisplayMatrix(const std::int32_t* m) {
  if (!m) return {};
  // Shown x = m[0] x + m[3] y, shown y = m[1] x + m[4] y (FFmpeg's layout).
  const DisplayTurn t{Sign(m[0]), Sign(m[1]), Sign(m[3]), Sign(m[4])};
  const bool entries = std::abs(t.a) <= 1 && std::abs(t.b) <= 1 && std::abs(t.c) <= 1 && std::abs(t.d) <= 1;
  const bool quarter = (t.a != 0 && t.d != 0 && t.b == 0 && t.c == 0) || (t.a == 0 && t.d == 0 && t.b != 0 && t.c != 0);
  return entries && quarter ? t : DisplayTurn{};
}

int DisplayTurn::degrees() const {
  // Mirroring the shown picture left for right undoes the flip, leaving the turn.
  const int ua = mirrored() ? -a : a, ub = b;
  // Where the coded x axis points once shown: right 0, down 90, left 180, up 270.
  if (ua == 1) return 0;
  if (ub == 1) return 90;
  if (ua == -1) return 180;
  return 270;
}

void DisplayTurn::Shown(int x, int y, int width, int height, int* sx, int* sy) const {
  *sx = a * x + c * y + (a < 0 ? width - 1 : 0) + (c < 0 ? height - 1 : 0);
  *sy = b * x + d * y + (b < 0 ? width - 1 : 0) + (d < 0 ? height - 1 : 0);
}

void TurnPicture(const std::uint8_t* from, std::ptrdiff_t fromStride, int width, int height, std::size_t pixelBytes,
                 const DisplayTurn& turn, std::uint8_t* to, std::ptrdiff_t toStride) {
  if (width <= 0 || height <= 0) return;
  // Each coded row becomes a run of shown pixels one step apart.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  turn.Shown(0, 0, width, height, &x0, &y0);
  turn.Shown(1, 0, width, height, &x1, &y1);
  const std::ptrdiff_t px = static_cast<std::ptrdiff_t>(pixelBytes);
  const std::ptrdiff_t step = (x1 - x0) * px + (y1 - y0) * toStride;
  for (int y = 0; y < height; ++y) {
    int sx = 0, sy = 0;
    turn.Shown(0, y, width, height, &sx, &sy);
    std::uint8_t* out = to + sy * toStride + sx * px;
    const std::uint8_t* in = from + y * fromStride;
    if (pixelBytes == 1) {
      for (int x = 0; x < width; ++x, out += step) *out = in[x];
    } else {
      for (int x = 0; x < width; ++x, out += step) std::memcpy(out, in + x * px, pixelBytes);
    }
  }
}

}  // namespace vordic::host
