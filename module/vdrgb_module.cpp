// vdrgb: the 32-bit RGB to YV12 converter.

#include <iterator>

#include "convert/color_converter.h"
#include "module/filter_setup.h"
#include "module/module_server.h"

namespace vordic {
namespace {

constexpr AMOVIESETUP_MEDIATYPE kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
constexpr AMOVIESETUP_MEDIATYPE kYv12 = {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12};
constexpr AMOVIESETUP_PIN kPins[] = {SetupPin(u"Input", false, &kRgb32), SetupPin(u"Output", true, &kYv12)};
constexpr AMOVIESETUP_FILTER kFilter = {&CLSID_ColorConverterRgb, u"Vordic Color Converter RGB", MERIT_DO_NOT_USE, 2,
                                        kPins};
constexpr CFactoryTemplate kTemplates[] = {
    {u"Vordic Color Converter RGB", &CLSID_ColorConverterRgb, CColorConverterRgb::CreateInstance, nullptr, &kFilter},
};

}  // namespace
}  // namespace vordic

VORDIC_MODULE_ENTRY_POINTS(vordic::kTemplates)
