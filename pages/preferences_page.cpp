/*
 * Keeps the page's own copy of the preferences in a session record. OnBound clears what the filter
 * has pending and reads its values. Clicks edit the copy, and any command while the page is active
 * marks it dirty. Apply hands the copy to the filter and sends the Main page the refresh message.
 * A refresh or reload message from another page reads the values again and redraws the buttons.
 */
#include "pages/preferences_page.h"

#include "pages/overlay_binding.h"
#include "resources/resource_ids.h"

namespace vordic {

CUnknown* CPreferencesPage::CreateInstance(IUnknown* outer, HRESULT* result) {
  return CreatePage<CPreferencesPage>(outer, result);
}

CPreferencesPage::CPreferencesPage(IUnknown* outer, HINSTANCE module)
    : COverlayPage("Vordic Tavrin pref", outer, kPreferencesPageDialog, kPreferencesPageTitle, module) {}

void CPreferencesPage::OnBound() {
  // What the filter has pending is forgotten: the page starts from the
  // filter's session.
  control()->ResetPreferences();
  control()->GetPreferences(&preferences_);
  active_ = false;
}

HRESULT CPreferencesPage::OnActivate() {
  // The dialog handle travels in the record handed to SetPreferencesWindow; control() is null
  // while the page is not connected, so the call is skipped then.
  preferences_.preferencesWindow = Dialog();
  active_ = true;
  if (control()) control()->SetPreferencesWindow(&preferences_);
  ShowValues();
  SetControlTooltip(Dialog(), kAutoCenterCheck, u"Center Graphic upon Opening");
  SetControlTooltip(Dialog(), kLoadLastCheck, u"Load Last Open Session on Initialization");
  return S_OK;
}

// Values not yet applied stay with the page until Apply or until the page is destroyed.
HRESULT CPreferencesPage::OnDeactivate() {
  active_ = false;
  return S_OK;
}

HRESULT CPreferencesPage::OnApplyChanges() {
  IOverlayControl* const filter = control();
  if (!filter) return E_POINTER;
  filter->SetPreferences(&preferences_);
  // GetMainWindow fills mainWindow in the same record, and that handle is then the target of the
  // refresh message.
  filter->GetMainWindow(&preferences_);
  // A Main page whose dialog is gone reads the values at its next activation.
  SendMessage(preferences_.mainWindow, WM_REFRESH_PAGES, kRefreshPagesCode, static_cast<LPARAM>(kRefreshPagesCode));
  return S_OK;
}

void CPreferencesPage::ShowValues() {
  const HWND d = Dialog();
  if (d.IsNull()) return;
  // corner, render and over_flow hold control ids themselves, as OnClick stores them, so each goes
  // straight to CheckRadioButton as the button to check.
  CheckRadioButton(d, kCornerTopLeftRadio, kCornerBottomRightRadio, preferences_.corner);
  CheckRadioButton(d, kAlphaBlendRadio, kNoRenderingRadio, preferences_.render);
  CheckRadioButton(d, kCropRadio, kScaleRadio, preferences_.over_flow);
  CheckDlgButton(d, kAutoCenterCheck, preferences_.auto_center == 1);
  CheckDlgButton(d, kLoadLastCheck, preferences_.load_last == 1);
}

void CPreferencesPage::OnClick(int id) {
  const HWND d = Dialog();
  // Each group is recognised by a range of ids, so any id between a group's first and last button
  // is taken as one of its radio buttons.
  if (id >= kCornerTopLeftRadio && id <= kCornerBottomRightRadio) {
    preferences_.corner = id;
    CheckRadioButton(d, kCornerTopLeftRadio, kCornerBottomRightRadio, id);
  } else if (id >= kAlphaBlendRadio && id <= kNoRenderingRadio) {
    preferences_.render = id;
    CheckRadioButton(d, kAlphaBlendRadio, kNoRenderingRadio, id);
  } else if (id == kCropRadio || id == kScaleRadio) {
    preferences_.over_flow = id;
    CheckRadioButton(d, kCropRadio, kScaleRadio, id);
  } else if (id == kAutoCenterCheck) {
    preferences_.auto_center = IsDlgButtonChecked(d, kAutoCenterCheck) ? 1 : 0;
  } else if (id == kLoadLastCheck) {
    preferences_.load_last = IsDlgButtonChecked(d, kLoadLastCheck) ? 1 : 0;
  }
}

INT_PTR CPreferencesPage::OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The message counts only when wParam carries the refresh or the reload code and lParam carries
  // the same value; anything else is left to the base handler.
  const bool refresh = wParam == kRefreshPagesCode || wParam == kReloadSessionCode;
  if (message == WM_REFRESH_PAGES && refresh && lParam == static_cast<LPARAM>(wParam)) {
    if (control()) control()->GetPreferences(&preferences_);
    ShowValues();
  } else if (message == WM_COMMAND) {
    // Any command while active marks the page dirty, whether or not it is a click; only BN_CLICKED
    // then updates the copy.
    if (active_) SetDirty();
    if (HIWORD(wParam) == BN_CLICKED) OnClick(static_cast<int>(LOWORD(wParam)));
  }
  // Every message, handled here or not, also reaches the base page's handler.
  return COverlayPage::OnReceiveMessage(dialog, message, wParam, lParam);
}

}  // namespace vordic
