#pragma once
// The title engine composites one contiguous 4:2:0 frame: W x H luma bytes,
// then the chroma in memory order, either two planes of W/2 x H/2 (I420,
// YV12) or one plane of W/2 x H/2 interleaved U,V pairs (NV12), W a multiple
// of 8 and H even. GStreamer maps a frame as planes with their own strides,
// which are contiguous in the usual case (rows padded to W, planes end to end:
// 854 x 480 has rows of 856) and may not be when upstream pads rows further,
// places planes apart, or the height is odd. Video of any other size is the
// visible picture at the top left of such a frame.

#include <cstddef>
#include <cstdint>

namespace vordic::gst {

struct PlanarFrame {
  std::uint8_t* plane[3];  // Y, then the chroma planes in memory order
  std::ptrdiff_t stride[3];
  int width = 0, height = 0;  // the engine's frame: a multiple of 8, and even
  // The picture in it, at most width x height; 0: all of it. Its chroma
  // covers the odd last column and row.
  int visibleWidth = 0, visibleHeight = 0;
  bool interleaved = false;  // one chroma plane of U,V pairs; plane[2] unused
  int planes() const { return interleaved ? 2 : 3; }
};

// The engine's frame for a picture of width x height.
inline int PaddedWidth(int width) { return (width + 7) / 8 * 8; }
inline int PaddedHeight(int height) { return (height + 1) / 2 * 2; }

inline std::size_t ContiguousSize(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

// True when the planes lie end to end with no padding, as the engine reads a
// frame, so that it can be composited where it is.
bool IsContiguous(const PlanarFrame& frame);

// The visible picture row by row into or out of ContiguousSize bytes; the
// rest of those bytes is left as it is.
void CopyToContiguous(const PlanarFrame& frame, std::uint8_t* out);
void CopyFromContiguous(const std::uint8_t* in, const PlanarFrame& frame);

}  // namespace vordic::gst
