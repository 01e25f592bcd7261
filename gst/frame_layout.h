#pragma once
// The title engine composites one contiguous 4:2:0 frame: W x H luma bytes,
// then the chroma in memory order, either two planes of W/2 x H/2 (I420,
// YV12) or one plane of W/2 x H/2 interleaved U,V pairs (NV12). GStreamer maps
// a frame as planes with their own strides, which are contiguous in the usual
// case (width a multiple of 8, no padding) and may not be when upstream pads
// rows or places planes apart.

#include <cstddef>
#include <cstdint>

namespace vordic::gst {

struct PlanarFrame {
  std::uint8_t* plane[3];  // Y, then the chroma planes in memory order
  std::ptrdiff_t stride[3];
  int width = 0, height = 0;  // both even
  bool interleaved = false;   // one chroma plane of U,V pairs; plane[2] unused
  int planes() const { return interleaved ? 2 : 3; }
};

inline std::size_t ContiguousSize(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

// True when the planes lie end to end with no padding, as the engine reads a
// frame, so that it can be composited where it is.
bool IsContiguous(const PlanarFrame& frame);

// Row by row into or out of ContiguousSize bytes.
void CopyToContiguous(const PlanarFrame& frame, std::uint8_t* out);
void CopyFromContiguous(const std::uint8_t* in, const PlanarFrame& frame);

}  // namespace vordic::gst
