/*
 * Implements two video converters over a shared base. One swaps the chroma planes between I420 and
 * YV12; the other turns 32-bit RGB frames into YV12. CheckVideoInput is the input test both use.
 * The base's OfferType proposes one output type built from the connected input's size and timing,
 * and DecideBufferSize asks the allocator for one buffer of a 4:2:0 frame. Each Transform checks
 * that both samples hold a whole frame before writing, and returns S_FALSE otherwise; ConvertFrame
 * feeds the RGB input to a row kernel two rows at a time.
 */
#include "convert/color_converter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/rgb_kernels.h"

namespace vordic {
namespace {

// The 88-byte header other filters pass.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

// The input checks both converters share, in their order: format, major type,
// subtype, header length, width a multiple of 8, height even. Zero and
// negative widths are refused: there is no frame to convert.
HRESULT CheckVideoInput(const AM_MEDIA_TYPE* mt, bool (*subtypeOk)(const GUID&), bool negativeHeightOk) {
  if (!mt) return E_POINTER;
  if (!(mt->formattype == FORMAT_VideoInfo) || !(mt->majortype == MEDIATYPE_Video) || !subtypeOk(mt->subtype)) {
    return E_INVALIDARG;
  }
  const VIDEOINFOHEADER* vih = mt->VideoInfo();
  if (!vih) return E_INVALIDARG;
  const std::int32_t w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight;
  // A width of 100 leaves 4 modulo 8 and is refused. The C++ remainder keeps the sign, so -8
  // passes here and is caught on the next line.
  if (w % 8 != 0 || h % 2 != 0) return E_INVALIDARG;
  // A height of 0 is even, so only this test rejects it. A negative height is accepted only where
  // negativeHeightOk is set.
  if (w <= 0 || h == 0 || (h < 0 && !negativeHeightOk)) return E_INVALIDARG;
  return S_OK;
}

}  // namespace

// Gives zeros when the current input type has no video header; rows is the magnitude of the
// height, whichever way the rows are stored.
void CColorConverterBase::InputSize(std::int32_t& width, std::int32_t& rows) const {
  const VIDEOINFOHEADER* vih = input_->CurrentMediaType().VideoInfo();
  width = vih ? vih->bmiHeader.biWidth : 0;
  rows = vih ? std::abs(vih->bmiHeader.biHeight) : 0;
}

// Compares the width exactly and the height up to sign. in is dereferenced before any check, so
// callers must pass non-null types.
bool CColorConverterBase::SameFrameSize(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
  const VIDEOINFOHEADER* vi = in->VideoInfo();
  const VIDEOINFOHEADER* vo = out->VideoInfo();
  if (!(out->majortype == MEDIATYPE_Video) || !vi || !vo) return false;
  // A top-down RGB input still leaves as ordinary (top-down) YV12 of its rows.
  return vo->bmiHeader.biWidth == vi->bmiHeader.biWidth &&
         (vo->bmiHeader.biHeight == vi->bmiHeader.biHeight || vo->bmiHeader.biHeight == -vi->bmiHeader.biHeight);
}

HRESULT CColorConverterBase::OfferType(int position, AM_MEDIA_TYPE* mt, const GUID& subtype) {
  if (!input_->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  // Exactly one type is offered, at position 0.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  const VIDEOINFOHEADER* in = input_->CurrentMediaType().VideoInfo();
  if (!in) return E_UNEXPECTED;
  *mt = MakeVideoType(subtype, in->bmiHeader.biWidth, std::abs(in->bmiHeader.biHeight), in->AvgTimePerFrame);
  mt->lSampleSize = 1;
  VIDEOINFOHEADER* out = mt->VideoInfo();
  // The source and target rectangles are copied from the input, so its cropping carries through.
  out->rcSource = in->rcSource;
  out->rcTarget = in->rcTarget;
  return S_OK;
}

HRESULT CColorConverterBase::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  if (!input_->IsConnected()) return E_UNEXPECTED;
  if (!allocator || !props) return E_POINTER;
  std::int32_t w, rows;
  InputSize(w, rows);
  ALLOCATOR_PROPERTIES request = *props;
  request.cBuffers = 1;
  // Both converters put out 4:2:0; a frame beyond a buffer's 32-bit size is none.
  const std::uint32_t bytes = FrameBytes(MEDIASUBTYPE_YV12, w, rows);
  // cbBuffer is a signed 32-bit field, so a size of zero or above the largest positive 32-bit
  // value is reported as out of memory.
  if (bytes == 0 || bytes > 0x7FFFFFFFu) return E_OUTOFMEMORY;
  request.cbBuffer = static_cast<std::int32_t>(bytes);
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant other properties; fewer than one buffer, or a smaller one than asked
  // for, fails.
  return actual.cBuffers < 1 || actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

CUnknown* CColorConverterYuv::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) CColorConverterYuv(outer);
  // nothrow new reports allocation failure through result; on success result is left as it was.
  if (!filter && result) *result = E_OUTOFMEMORY;
  return filter;
}

CColorConverterYuv::CColorConverterYuv(IUnknown* outer)
    : CColorConverterBase("Vordic Color Converter YUV", outer, CLSID_ColorConverterYuv),
      inputSubtype_(MEDIASUBTYPE_I420) {}

HRESULT CColorConverterYuv::CheckInputType(const AM_MEDIA_TYPE* mt) {
  const HRESULT hr = CheckVideoInput(
      mt, [](const GUID& s) { return s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_YV12; }, false);
  // Every accepted check records the subtype, so GetMediaType offers the other one.
  if (hr == S_OK) inputSubtype_ = mt->subtype;
  return hr;
}

HRESULT CColorConverterYuv::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
  if (!in || !out) return E_POINTER;
  const VIDEOINFOHEADER* vi = in->VideoInfo();
  const VIDEOINFOHEADER* vo = out->VideoInfo();
  // Besides matching width and height magnitude, the heights must have the same sign and the
  // subtypes must differ, so only a real swap is accepted.
  if (!SameFrameSize(in, out) || vo->bmiHeader.biHeight != vi->bmiHeader.biHeight || out->subtype == in->subtype) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CColorConverterYuv::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  // YV12 in offers I420 out. I420 in, which is also the value before any input is checked, offers
  // YV12.
  return OfferType(position, mt, inputSubtype_ == MEDIASUBTYPE_YV12 ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_YV12);
}

HRESULT CColorConverterYuv::Transform(IMediaSample* in, IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  std::uint8_t *src = nullptr, *dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  std::int32_t w, rows;
  InputSize(w, rows);
  // n is the luma size, and 4:2:0 adds two quarter-size planes. A frame is n * 3 / 2 bytes, so
  // 640x480 gives 307200 + 2 * 76800 = 460800.
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(rows);
  // Never past a whole frame of either sample: a short one passes nothing on.
  if (in->GetSize() < 0 || out->GetSize() < 0 || static_cast<std::size_t>(in->GetSize()) < n * 3 / 2 ||
      static_cast<std::size_t>(out->GetSize()) < n * 3 / 2) {
    return S_FALSE;
  }
  SwapChromaPlanes(src, dst, n);
  return S_OK;
}

CUnknown* CColorConverterRgb::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) CColorConverterRgb(outer);
  if (!filter && result) *result = E_OUTOFMEMORY;
  return filter;
}

CColorConverterRgb::CColorConverterRgb(IUnknown* outer)
    : CColorConverterBase("Vordic Color Converter RGB", outer, CLSID_ColorConverterRgb) {}

HRESULT CColorConverterRgb::CheckInputType(const AM_MEDIA_TYPE* mt) {
  return CheckVideoInput(
      mt, [](const GUID& s) { return s == MEDIASUBTYPE_RGB32; }, true);
}

HRESULT CColorConverterRgb::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
  if (!in || !out) return E_POINTER;
  if (!SameFrameSize(in, out)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The rows of a bottom-up input are turned upright here into a positive
  // height; an output of the other sign would describe them the wrong way up.
  const bool bottomUpInput = in->VideoInfo()->bmiHeader.biHeight > 0;
  return bottomUpInput && out->VideoInfo()->bmiHeader.biHeight < 0 ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

HRESULT CColorConverterRgb::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  return OfferType(position, mt, MEDIASUBTYPE_YV12);
}

HRESULT CColorConverterRgb::Transform(IMediaSample* in, IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  std::uint8_t *src = nullptr, *dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  // Reads the header itself rather than through InputSize, because the conversion needs the
  // height's sign as well.
  const VIDEOINFOHEADER* vih = input_->CurrentMediaType().VideoInfo();
  if (!vih) return E_UNEXPECTED;
  const std::int32_t w = vih->bmiHeader.biWidth, rows = std::abs(vih->bmiHeader.biHeight);
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(rows);
  // Input takes 4 bytes per pixel and output 1.5. For 640x480 that is 1228800 bytes in and 460800
  // out.
  if (in->GetSize() < 0 || out->GetSize() < 0 || static_cast<std::size_t>(in->GetSize()) < 4 * pixels ||
      static_cast<std::size_t>(out->GetSize()) < pixels * 3 / 2) {
    return S_FALSE;
  }
  // A positive height means bottom-up rows, which ConvertFrame writes in reverse order.
  ConvertRgbFrame(src, w, rows, vih->bmiHeader.biHeight > 0, dst);
  return S_OK;
}

namespace {

// Rows go straight to their place in the output, so no scratch frame is needed:
// a bottom-up picture's memory row k is output row rows - 1 - k, and the chroma
// of a block comes from the first pixel of its first row in memory.
template <typename RowPair>
void ConvertFrame(const std::uint8_t* rgb, std::int32_t w, std::int32_t rows, bool bottomUp, std::uint8_t* yv12,
                  RowPair rowPair) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(rows);
  const std::size_t n = W * H, cw = W / 2;
  // In YV12 the V plane follows luma and U follows V, each n / 4 bytes. For 640x480, v starts at
  // 307200 and u at 384000.
  std::uint8_t* v = yv12 + n;
  std::uint8_t* u = yv12 + n * 5 / 4;
  // One chroma row for every two luma rows; the even height that CheckVideoInput demands leaves no
  // row out.
  for (std::size_t r = 0; r < H / 2; ++r) {
    // Input rows are read in memory order, 4 * W bytes each.
    const std::uint8_t* row0 = rgb + 4 * W * (2 * r);
    const std::size_t out0 = bottomUp ? H - 1 - 2 * r : 2 * r;
    const std::size_t out1 = bottomUp ? out0 - 1 : out0 + 1;
    // Bottom-up with H = 4: memory rows 0 and 1 go to output rows 3 and 2 and chroma row 1, and
    // memory rows 2 and 3 go to output rows 1 and 0 and chroma row 0.
    const std::size_t outChroma = bottomUp ? H / 2 - 1 - r : r;
    rowPair(row0, row0 + 4 * W, yv12 + W * out0, yv12 + W * out1, u + cw * outChroma, v + cw * outChroma, W);
  }
}

}  // namespace

// Copies luma unchanged, then moves the plane at n * 5 / 4 to n and the plane at n to n * 5 / 4,
// each n / 4 bytes. The same swap turns I420 into YV12 and back. memcpy requires that src and dst
// do not overlap.
void SwapChromaPlanes(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  std::memcpy(dst, src, pixels);
  std::memcpy(dst + pixels, src + pixels * 5 / 4, pixels / 4);
  std::memcpy(dst + pixels * 5 / 4, src + pixels, pixels / 4);
}

void ConvertRgbFrame(const std::uint8_t* rgb, std::int32_t w, std::int32_t rows, bool bottomUp, std::uint8_t* yv12) {
  ConvertFrame(rgb, w, rows, bottomUp, yv12, kernels::RgbToYuvRowPair);
}

// Differs from ConvertRgbFrame only in the row kernel it passes.
void ConvertRgbFrame_C(const std::uint8_t* rgb, std::int32_t w, std::int32_t rows, bool bottomUp, std::uint8_t* yv12) {
  ConvertFrame(rgb, w, rows, bottomUp, yv12, kernels::RgbToYuvRowPair_C);
}

}  // namespace vordic
