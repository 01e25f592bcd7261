/*
 * Measures the 4:2:0 planes of a PlanarFrame and moves its visible picture between GStreamer's
 * mapped planes and the engine's packed layout. SizeOf gives a plane's row bytes and row count.
 * Whole measures the engine's frame and Visible measures the picture, so the copies step through
 * the packed buffer by Whole sizes while copying only Visible bytes of each row.
 */
#include "gst/frame_layout.h"

#include <cstring>

namespace vordic::gst {
namespace {

struct PlaneSize {
  std::size_t rowBytes, rows;
};

PlaneSize SizeOf(int width, int height, bool interleaved, int p) {
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  if (p == 0) return {w, h};
  // Chroma rounds up: a 5 x 3 picture has 3 x 2 chroma, which NV12 holds as one plane of 6-byte
  // rows of U,V pairs.
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  return interleaved ? PlaneSize{2 * cw, ch} : PlaneSize{cw, ch};
}

// The engine's plane p.
PlaneSize Whole(const PlanarFrame& f, int p) { return SizeOf(f.width, f.height, f.interleaved, p); }

// The picture's part of plane p.
PlaneSize Visible(const PlanarFrame& f, int p) {
  const int w = f.visibleWidth > 0 ? f.visibleWidth : f.width, h = f.visibleHeight > 0 ? f.visibleHeight : f.height;
  return SizeOf(w, h, f.interleaved, p);
}

}  // namespace

bool IsContiguous(const PlanarFrame& f) {
  std::uintptr_t expected = reinterpret_cast<std::uintptr_t>(f.plane[0]);
  for (int p = 0; p < f.planes(); ++p) {
    const PlaneSize s = Whole(f, p);
    // Each plane must start exactly where the previous plane's packed bytes end, and the first one
    // sets the base.
    if (reinterpret_cast<std::uintptr_t>(f.plane[p]) != expected) return false;
    if (f.stride[p] != static_cast<std::ptrdiff_t>(s.rowBytes)) return false;
    // The buffer holds the picture's rows; the engine's frame must not have more.
    if (Visible(f, p).rows != s.rows) return false;
    expected += s.rowBytes * s.rows;
  }
  return true;
}

void CopyToContiguous(const PlanarFrame& f, std::uint8_t* out) {
  for (int p = 0; p < f.planes(); ++p) {
    const PlaneSize whole = Whole(f, p), s = Visible(f, p);
    for (std::size_t y = 0; y < s.rows; ++y) {
      std::memcpy(out + y * whole.rowBytes, f.plane[p] + static_cast<std::ptrdiff_t>(y) * f.stride[p], s.rowBytes);
    }
    // Stepping by the whole plane, not the visible part, puts each plane where the engine reads
    // it.
    out += whole.rowBytes * whole.rows;
  }
}

void CopyFromContiguous(const std::uint8_t* in, const PlanarFrame& f) {
  for (int p = 0; p < f.planes(); ++p) {
    const PlaneSize whole = Whole(f, p), s = Visible(f, p);
    for (std::size_t y = 0; y < s.rows; ++y) {
      std::memcpy(f.plane[p] + static_cast<std::ptrdiff_t>(y) * f.stride[p], in + y * whole.rowBytes, s.rowBytes);
    }
    in += whole.rowBytes * whole.rows;
  }
}

}  // namespace vordic::gst
