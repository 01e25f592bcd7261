/*
 * Builds and reads the VIDEOINFOHEADER format block of uncompressed video types, and sizes frames
 * from subtype and dimensions.
 */
#include "platform/dshow/media_type.h"

#include <cstdlib>
#include <cstring>

namespace vordic {

const VIDEOINFOHEADER* AM_MEDIA_TYPE::VideoInfo() const {
  // Null unless the format is FORMAT_VideoInfo and the block is large enough for a whole header.
  if (!(formattype == FORMAT_VideoInfo) || format.size() < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(format.data());
}

VIDEOINFOHEADER* AM_MEDIA_TYPE::VideoInfo() {
  return const_cast<VIDEOINFOHEADER*>(static_cast<const AM_MEDIA_TYPE*>(this)->VideoInfo());
}

std::uint32_t FrameBytes(const GUID& subtype, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height == 0) return 0;
  // The height is taken as an absolute value, so top-down frames get the same size; the product is
  // formed in 64 bits.
  const std::uint64_t n = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(std::llabs(height));
  std::uint64_t bytes = 0;
  // Planar 4:2:0 uses 12 bits a pixel, so 640×480 gives 307200 × 3 / 2 = 460800; RGB32 at 640×480
  // gives 1228800.
  if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_I420) bytes = n * 3 / 2;
  if (subtype == MEDIASUBTYPE_RGB32) bytes = n * 4;
  return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

AM_MEDIA_TYPE MakeVideoType(const GUID& subtype, std::int32_t width, std::int32_t height,
                            REFERENCE_TIME avgTimePerFrame) {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  mt.formattype = FORMAT_VideoInfo;
  mt.lSampleSize = FrameBytes(subtype, width, height);
  // Zeroed first, so fields not set below, such as the rectangles, are 0 and VideoInfo finds a
  // whole header.
  mt.format.assign(sizeof(VIDEOINFOHEADER), 0);
  VIDEOINFOHEADER* vih = mt.VideoInfo();
  vih->AvgTimePerFrame = avgTimePerFrame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB32 ? 32 : 12;
  // Non-RGB32 subtypes put the first field of the subtype GUID in biCompression, and they also get
  // 12 bits a pixel.
  vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_RGB32 ? 0 : subtype.Data1;
  vih->bmiHeader.biSizeImage = mt.lSampleSize;
  return mt;
}

}  // namespace vordic
