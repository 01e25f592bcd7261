#pragma once
// Media types: major type, subtype, format block. Video uses VIDEOINFOHEADER.

#include <cstdint>
#include <vector>

#include "platform/com/geometry.h"
#include "platform/com/guid.h"

namespace vordic {

using REFERENCE_TIME = std::int64_t;  // 100-ns units

inline constexpr GUID MEDIATYPE_Video = MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_YV12 = MakeGuid("{32315659-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_I420 = MakeGuid("{30323449-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_None = MakeGuid("{0F6417D6-C318-11D0-A43F-00A0C9223196}");

struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  std::uint32_t dwBitRate;
  std::uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

// A media type that owns its format block.
struct AM_MEDIA_TYPE {
  GUID majortype{};
  GUID subtype{};
  bool bFixedSizeSamples = true;
  bool bTemporalCompression = false;
  std::uint32_t lSampleSize = 0;
  GUID formattype{};
  std::vector<std::uint8_t> format;

  // The video header when the format block holds one whole, else null.
  const VIDEOINFOHEADER* VideoInfo() const;
  VIDEOINFOHEADER* VideoInfo();
  friend bool operator==(const AM_MEDIA_TYPE&, const AM_MEDIA_TYPE&) = default;
};

// Bytes of one frame of a subtype at a size; 0 for subtypes not known here.
std::uint32_t FrameBytes(const GUID& subtype, std::int32_t width, std::int32_t height);

// An uncompressed video type. biHeight is stored as given (negative is top-down RGB).
AM_MEDIA_TYPE MakeVideoType(const GUID& subtype, std::int32_t width, std::int32_t height,
                            REFERENCE_TIME avgTimePerFrame);

}  // namespace vordic
