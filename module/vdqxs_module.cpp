// vdqxs: the overlay filter and its three property pages.

#include <iterator>

#include "module/filter_setup.h"
#include "module/module_server.h"
#include "overlay/overlay_filter.h"
#include "pages/property_pages.h"
#include "resources/overlay_resources.h"

namespace vordic {
namespace {

constexpr AMOVIESETUP_PIN kPins[] = {SetupPin(u"Input", false, &kAnyVideo), SetupPin(u"Output", true, &kAnyVideo)};
constexpr AMOVIESETUP_FILTER kFilter = {&CLSID_Overlay, u"Vordic Tavrin", MERIT_DO_NOT_USE, 2, kPins};

constexpr CFactoryTemplate kTemplates[] = {
    {u"Vordic Tavrin", &CLSID_Overlay, COverlayFilter::CreateInstance, nullptr, &kFilter},
    {u"Vordic Tavrin main", &CLSID_MainPage, CMainPage::CreateInstance, nullptr, nullptr},
    {u"Vordic Tavrin pref", &CLSID_PreferencesPage, CPreferencesPage::CreateInstance, nullptr, nullptr},
    {u"Vordic Tavrin about", &CLSID_AboutPage, CAboutPage::CreateInstance, nullptr, nullptr},
};

// The filter copies the instance handle into its record when it is made.
__attribute__((constructor)) void OnLoad() { SetOverlayModuleInstance(ThisModuleInstance()); }

// The pages' dialogs, strings and images are the window system's while the
// module is loaded. A static object rather than a destructor function: its
// destructor is queued after the window system's statics were made, so at
// process exit it runs while they still exist, also when the window system
// was loaded only along with this module.
struct ModuleResources {
  ModuleResources() { RegisterOverlayResources(ThisModuleInstance()); }
  ~ModuleResources() { UnregisterOverlayResources(ThisModuleInstance()); }
  ModuleResources(const ModuleResources&) = delete;
  ModuleResources& operator=(const ModuleResources&) = delete;
} g_resources;

}  // namespace
}  // namespace vordic

VORDIC_MODULE_ENTRY_POINTS(vordic::kTemplates)
