/*
 * Implements the About page, whose buttons open the help file and two web pages. Its only state is
 * whether the page is active, which decides whether a command marks it dirty.
 */
#include "pages/about_page.h"

#include "pages/overlay_binding.h"
#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "platform/ui/shell.h"
#include "resources/resource_ids.h"
#include "session/product_key.h"

namespace vordic {

CUnknown* CAboutPage::CreateInstance(IUnknown* outer, HRESULT* result) { return CreatePage<CAboutPage>(outer, result); }

CAboutPage::CAboutPage(IUnknown* outer)
    : COverlayPage("Vordic Tavrin about", outer, kAboutPageDialog, kAboutPageTitle) {}

std::u16string CAboutPage::HelpFilePath() {
  FixedString folder{};
  HKEY key = nullptr;
  // With no key or no value, folder stays or becomes empty and the bare file name is returned. The
  // name is appended directly, with no separator added.
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kProductKey, &key) == ERROR_SUCCESS) {
    std::uint32_t size = sizeof folder;
    if (RegQueryValue(key, u"Install", folder, &size) != ERROR_SUCCESS) folder[0] = u'\0';
    RegCloseKey(key);
  }
  return std::u16string(folder, FixedLength(folder)) + kHelpFileName;
}

std::u16string CAboutPage::FeedbackAddress() {
  // The product version travels as a query parameter of the feedback page.
  return std::u16string(kMakerSite) + u"/qx/feedback.aspx?version=" + kProductVersion;
}

std::u16string CAboutPage::ProductPageAddress() { return std::u16string(kMakerSite) + u"/qx"; }

// Binding resets active_ so that commands before activation do not mark the page dirty.
void CAboutPage::OnBound() { active_ = false; }

HRESULT CAboutPage::OnActivate() {
  active_ = true;
  return S_OK;
}

HRESULT CAboutPage::OnDeactivate() {
  active_ = false;
  return S_OK;
}

// Nothing to apply: the page only opens things.
HRESULT CAboutPage::OnApplyChanges() { return control() ? S_OK : E_POINTER; }

INT_PTR CAboutPage::OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    // Like the other pages, a click offers Apply although nothing changed.
    if (active_) SetDirty();
    // Only button clicks open anything; other command notifications only mark the page dirty.
    if (HIWORD(wParam) == BN_CLICKED) {
      // The help file and web pages open outside the page; a failure to open them is not reported.
      switch (LOWORD(wParam)) {
        case kLaunchHelpButton:
          HtmlHelp(kNullWindow, HelpFilePath().c_str(), HH_DISPLAY_TOC, 0);
          break;
        case kLaunchFeedbackButton:
          HlinkSimpleNavigateToString(FeedbackAddress().c_str(), HLNF_OPENINNEWWINDOW);
          break;
        case kLaunchProductPageButton:
          HlinkSimpleNavigateToString(ProductPageAddress().c_str(), HLNF_OPENINNEWWINDOW);
          break;
        default:
          break;
      }
    }
  }
  // Every message, handled or not, still reaches the base page.
  return COverlayPage::OnReceiveMessage(dialog, message, wParam, lParam);
}

}  // namespace vordic
