// vdyuv: the I420/YV12 converter.

#include "convert/color_converter.h"
#include "module/converter_module.h"
#include "module/filter_setup.h"

namespace vordic {

// Both pins take any video subtype through kAnyVideo. constinit fixes the value before
// converter_module.cpp builds its tables.
constinit const ConverterModule kConverterModule = {&CLSID_ColorConverterYuv, u"Vordic Color Converter YUV",
                                                    CColorConverterYuv::CreateInstance, &kAnyVideo, &kAnyVideo};

}  // namespace vordic
