#include "gst/frame_layout.h"

#include <cstring>

namespace vordic::gst {
namespace {

struct PlaneSize {
  std::size_t rowBytes, rows;
};

PlaneSize SizeOf(const PlanarFrame& f, int p) {
  const auto w = static_cast<std::size_t>(f.width), h = static_cast<std::size_t>(f.height);
  if (p == 0) return {w, h};
  return f.interleaved ? PlaneSize{w, h / 2} : PlaneSize{w / 2, h / 2};
}

}  // namespace

bool IsContiguous(const PlanarFrame& f) {
  std::uintptr_t expected = reinterpret_cast<std::uintptr_t>(f.plane[0]);
  for (int p = 0; p < f.planes(); ++p) {
    const PlaneSize s = SizeOf(f, p);
    if (reinterpret_cast<std::uintptr_t>(f.plane[p]) != expected) return false;
    if (f.stride[p] != static_cast<std::ptrdiff_t>(s.rowBytes)) return false;
    expected += s.rowBytes * s.rows;
  }
  return true;
}

void CopyToContiguous(const PlanarFrame& f, std::uint8_t* out) {
  for (int p = 0; p < f.planes(); ++p) {
    const PlaneSize s = SizeOf(f, p);
    for (std::size_t y = 0; y < s.rows; ++y, out += s.rowBytes) {
      std::memcpy(out, f.plane[p] + static_cast<std::ptrdiff_t>(y) * f.stride[p], s.rowBytes);
    }
  }
}

void CopyFromContiguous(const std::uint8_t* in, const PlanarFrame& f) {
  for (int p = 0; p < f.planes(); ++p) {
    const PlaneSize s = SizeOf(f, p);
    for (std::size_t y = 0; y < s.rows; ++y, in += s.rowBytes) {
      std::memcpy(f.plane[p] + static_cast<std::ptrdiff_t>(y) * f.stride[p], in, s.rowBytes);
    }
  }
}

}  // namespace vordic::gst
