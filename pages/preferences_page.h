#pragma once
// The Preferences page: the corner of origin, the rendering, what an
// oversize title does, centring and loading the last session. Clicks change
// the page's own values at once; the filter takes them at Apply, and the
// Main page is told to read them again.

#include "pages/overlay_page.h"
#include "session/session_record.h"

namespace vordic {

class CPreferencesPage : public COverlayPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CPreferencesPage(IUnknown* outer, HINSTANCE module = kNullInstance);

  // The values as the page holds them (corner, render, over_flow,
  // auto_center, load_last), for tests.
  const CSessionRecord& preferences() const { return preferences_; }

 protected:
  void OnBound() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ShowValues();
  void OnClick(int id);

  CSessionRecord preferences_;
  bool active_ = false;
};

}  // namespace vordic
