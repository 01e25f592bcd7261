#pragma once
// Property pages and the frame that hosts them: the page is an object of the
// module that shows the properties, the site is the frame's side of one page,
// and the object whose properties are shown names its pages. All cross module
// boundaries, so only these abstract classes do.

#include <cstdint>

#include "platform/com/geometry.h"
#include "platform/com/unknown.h"
#include "platform/ui/window.h"

namespace vordic {

inline constexpr IID IID_IPropertyPage = MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IPropertyPageSite = MakeGuid("{B196B28C-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_ISpecifyPropertyPages = MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");

// What a page tells its site about itself.
inline constexpr std::uint32_t PROPPAGESTATUS_DIRTY = 0x01;     // values changed; the frame offers Apply
inline constexpr std::uint32_t PROPPAGESTATUS_VALIDATE = 0x02;  // values should be checked now
inline constexpr std::uint32_t PROPPAGESTATUS_CLEAN = 0x04;     // nothing left to apply

struct PROPPAGEINFO {
  std::uint32_t cb;    // sizeof(PROPPAGEINFO)
  char16_t* pszTitle;  // task memory, freed by the caller
  SIZE size;           // dialog units
};

struct IPropertyPageSite : IUnknown {
  // The page's state changed: PROPPAGESTATUS_* flags.
  virtual HRESULT OnStatusChange(std::uint32_t flags) = 0;
};

struct IPropertyPage : IUnknown {
  // Once with the frame's site before anything else, and with null at the end.
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  // Makes the page's window inside parent at rect's top left (rect in the
  // parent's dialog units).
  virtual HRESULT Activate(HWND parent, const RECT* rect, bool modal) = 0;
  // Destroys the page's window; the page keeps its values.
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  // One object to show (count 1), or none to let go of it (count 0).
  virtual HRESULT SetObjects(std::uint32_t count, IUnknown** objects) = 0;
  // Moves the page's window to rect's top left.
  virtual HRESULT Move(const RECT* rect) = 0;
  // S_OK when there is something to apply, S_FALSE otherwise.
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  // A key message of the frame, offered to the active page first: S_OK when
  // the page dealt with it and the frame must do nothing more.
  virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

// An object with property pages: the class ids of its pages.
struct ISpecifyPropertyPages : IUnknown {
  struct CAUUID {
    std::uint32_t cElems;
    GUID* pElems;  // task memory, freed by the caller
  };
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

}  // namespace vordic
