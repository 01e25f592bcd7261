// vdrgb: the 32-bit RGB to YV12 converter.

#include "convert/color_converter.h"
#include "module/converter_module.h"
#include "module/filter_setup.h"

namespace vordic {
namespace {

// The input pin takes only 32-bit RGB video, and the output offers only YV12.
constexpr AMOVIESETUP_MEDIATYPE kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
constexpr AMOVIESETUP_MEDIATYPE kYv12 = {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12};

}  // namespace

// constinit forces constant initialisation, so converter_module.cpp's tables read this value
// already set.
constinit const ConverterModule kConverterModule = {&CLSID_ColorConverterRgb, u"Vordic Color Converter RGB",
                                                    CColorConverterRgb::CreateInstance, &kRgb32, &kYv12};

}  // namespace vordic
