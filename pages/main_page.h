#pragma once
// The Main page: the operator's console. It keeps a working copy of the
// filter's session, lists its titles, edits placement, fades, opacity and the
// mask colour, puts titles on and off air, and opens and saves sessions
// through the filter. Keys reach it before its controls do.

#include "pages/main_page_edits.h"
#include "pages/overlay_binding.h"
#include "pages/overlay_page.h"
#include "pages/preview_pane.h"

namespace vordic {

class CMainPage : public COverlayPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CMainPage(IUnknown* outer, HINSTANCE module = kNullInstance);
  ~CMainPage() override;

  // Arrows nudge the title and still reach the focused control; Tab moves
  // forward; Ctrl (or Alt+Shift) with a letter clicks its button. Always
  // S_OK while the page is shown: the frame does nothing more with the key.
  HRESULT TranslateAccelerator(MSG* message) override;

 protected:
  void OnBound() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnCommand(int id, UINT code);
  void OnEditChanged(int id);
  void OnSliderReleased();
  void OnPreviewMouse(UINT message, LPARAM lParam);
  void OnRefreshNotification();
  // The filter's session changed from outside the pages: the page takes all
  // of it and drops its own edits.
  void ReloadSession();
  // The status line from what the filter has on air.
  void StatusFromProgram();

  void RefreshControls();
  void TakeSelection();
  void RebuildPreview();
  void ShowChosenTitle();
  void SetStatus(int onAir);
  void ShowMaskControls();
  void SetEditText(int id, const std::u16string& text);
  void SetEditNumber(int id, int value);
  void SetSessionCaption();
  void NotifyPreferencesPage();
  void FocusTitleList();
  // Asks whether to save the session first and saves on Yes; returns the answer.
  int AskToSave(const char16_t* caption);
  void SaveBeforeLeaving();

  void Move(Nudge direction);
  void CenterTitle();
  void AddTitles();
  void RemoveTitle();
  void PickMaskColor();
  void StartFadeIn();
  void StartFadeOut();
  void ClearTitle();
  void NewSession();
  // The filter opened a session: the list, the controls and the preview show it.
  void TakeOpenedSession();
  void OpenSession();
  void OpenRecentSession();
  void SaveSession(bool ask);

  int ListCount() const;
  int ListSelection() const;
  HWND Item(int id) const;

  CSessionRecord working_;
  // Default values: New copies them over the working copy.
  CSessionRecord blank_;
  bool sessionModified_ = false;
  bool active_ = false;
  int videoWidth_ = 0;
  int videoHeight_ = 0;
  CPreviewPane preview_;
  ImageHandle swatch_ = 0;
};

}  // namespace vordic
