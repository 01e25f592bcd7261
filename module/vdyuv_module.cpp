// vdyuv: the I420/YV12 converter.

#include <iterator>

#include "convert/color_converter.h"
#include "module/filter_setup.h"
#include "module/module_server.h"

namespace vordic {
namespace {

constexpr AMOVIESETUP_PIN kPins[] = {SetupPin(u"Input", false, &kAnyVideo), SetupPin(u"Output", true, &kAnyVideo)};
constexpr AMOVIESETUP_FILTER kFilter = {&CLSID_ColorConverterYuv, u"Vordic Color Converter YUV", MERIT_DO_NOT_USE, 2,
                                        kPins};
constexpr CFactoryTemplate kTemplates[] = {
    {u"Vordic Color Converter YUV", &CLSID_ColorConverterYuv, CColorConverterYuv::CreateInstance, nullptr, &kFilter},
};

}  // namespace
}  // namespace vordic

VORDIC_MODULE_ENTRY_POINTS(vordic::kTemplates)
