#pragma once

#include <cstdint>

namespace vordic::host {

// Moving colour bars with a frame counter, as one I420 frame of width x height
// (width a multiple of 8, height even).
// With yv12, the chroma planes in YV12 order (V before U).
void DrawTestPattern(long index, int width, int height, std::uint8_t* frame, bool yv12 = false);

}  // namespace vordic::host
