#pragma once

#include <cstdint>

namespace vordic::host {

// Moving colour bars with a frame counter, as one I420 frame of width x height
// (width a multiple of 8, height even).
void DrawTestPattern(long index, int width, int height, std::uint8_t* i420);

}  // namespace vordic::host
