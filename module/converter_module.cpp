// What the converter modules share: one filter with an input and an output
// pin, its factory table and the module's entry points, made from the
// module's own kConverterModule.

#include <iterator>

#include "module/converter_module.h"
#include "module/filter_setup.h"
#include "module/module_server.h"

namespace vordic {
namespace {

const AMOVIESETUP_PIN kPins[] = {SetupPin(u"Input", false, kConverterModule.input),
                                 SetupPin(u"Output", true, kConverterModule.output)};
const AMOVIESETUP_FILTER kFilter = {kConverterModule.clsid, kConverterModule.name, MERIT_DO_NOT_USE, 2, kPins};
const CFactoryTemplate kTemplates[] = {
    {kConverterModule.name, kConverterModule.clsid, kConverterModule.createInstance, nullptr, &kFilter},
};

}  // namespace
}  // namespace vordic

VORDIC_MODULE_ENTRY_POINTS(vordic::kTemplates)
