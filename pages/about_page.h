#pragma once
// The About/Help page: the product's name and version, the help file and two
// pages of the maker's web site. It binds to the filter like the other pages
// but asks nothing of it.

#include <string>

#include "pages/overlay_page.h"

namespace vordic {

class CAboutPage : public COverlayPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CAboutPage(IUnknown* outer);

  // The help file in the installation folder (registry value "Install");
  // without one, the file name alone.
  static std::u16string HelpFilePath();
  static std::u16string FeedbackAddress();
  static std::u16string ProductPageAddress();

 protected:
  void OnBound() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool active_ = false;
};

}  // namespace vordic
