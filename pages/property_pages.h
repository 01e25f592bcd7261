#pragma once
// The overlay filter's three property pages, as classes its module can create.
// Their dialogs and behaviour come with the user-interface layer.

#include "platform/com/unknown.h"

namespace vordic {

class CMainPage : public CUnknown {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CMainPage(IUnknown* outer) : CUnknown("Vordic Tavrin main", outer) {}
};

class CPreferencesPage : public CUnknown {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CPreferencesPage(IUnknown* outer) : CUnknown("Vordic Tavrin pref", outer) {}
};

class CAboutPage : public CUnknown {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CAboutPage(IUnknown* outer) : CUnknown("Vordic Tavrin about", outer) {}
};

}  // namespace vordic
