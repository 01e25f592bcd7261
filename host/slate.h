#pragma once
// A still picture (PNG, JPEG, any single image FFmpeg reads) made into one
// frame laid out exactly as VideoReader::Next lays out its frames, to stand in
// for the video.

#include <cstdint>
#include <string>
#include <vector>

namespace vordic::host {

// The largest slate file read: the whole of it is one packet in memory.
inline constexpr std::uintmax_t kMaxSlateBytes = std::uintmax_t{64} << 20;

// Whether a frame of this size is taken for HD, and so given BT.709 rather
// than BT.601 (what players assume of video that does not say).
inline bool SlateIsHd(int width, int height) { return width >= 1280 || height > 576; }

// The picture at path, scaled to fit width x height keeping its aspect ratio
// and centred on black, transparent pixels composited on black. planar: I420
// (YV12, V before U, when yv12) in limited range, BT.709 for HD and BT.601
// otherwise, planes paddedWidth x paddedHeight and half that; else 32-bit
// BGRA (alpha 255), bottom row first, rows paddedWidth pixels. The picture
// lies at the top left with its last column and row repeated into the rest.
// False with why, naming the file, when the file is missing, over 64 MiB,
// larger than 8192 on a side, or cannot be decoded, or when the sizes given
// cannot hold a frame.
bool LoadSlate(const std::string& path, int width, int height, int paddedWidth, int paddedHeight, bool planar,
               bool yv12, std::vector<std::uint8_t>* frame, std::string* why);

}  // namespace vordic::host
