#pragma once
// The two converter filters that bring video into YV12 for the overlay filter:
// I420 and YV12 into each other, and 32-bit RGB into YV12.

#include "platform/com/class_ids.h"
#include "platform/dshow/transform.h"

namespace vordic {

// Shared negotiation: one output buffer of a whole YV12/I420 frame, and the
// offered type built from the input's header.
class CColorConverterBase : public CTransformFilter {
 public:
  CColorConverterBase(const char* name, IUnknown* outer, const CLSID& clsid) : CTransformFilter(name, outer, clsid) {}
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 protected:
  // The offered output type of the given subtype for the connected input.
  HRESULT OfferType(int position, AM_MEDIA_TYPE* mt, const GUID& subtype);
  // Checks both of a proposed output type's size and header; subtype left to the caller.
  static bool SameFrameSize(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out);
  // Width and rows of the connected input; rows are counted whatever the direction.
  void InputSize(std::int32_t& width, std::int32_t& rows) const;
};

class CColorConverterYuv : public CColorConverterBase {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CColorConverterYuv(IUnknown* outer);

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

  const GUID& AcceptedSubtype() const { return inputSubtype_; }

 private:
  GUID inputSubtype_;
};

class CColorConverterRgb : public CColorConverterBase {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CColorConverterRgb(IUnknown* outer);

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
};

// I420 to YV12 or back: the luma plane copied, the chroma planes exchanged.
void SwapChromaPlanes(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

// The RGB conversion of one frame into a YV12 buffer; rows is the image
// height. bottomUp: the first row in memory is the bottom of the picture.
void ConvertRgbFrame(const std::uint8_t* rgb, std::int32_t width, std::int32_t rows, bool bottomUp, std::uint8_t* yv12);
// The same with the plain reference kernels, for tests.
void ConvertRgbFrame_C(const std::uint8_t* rgb, std::int32_t width, std::int32_t rows, bool bottomUp,
                       std::uint8_t* yv12);

}  // namespace vordic
