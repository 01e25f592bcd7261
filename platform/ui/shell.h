#pragma once
// Opening what lies outside the interface: web pages and the help file. Both
// go to the front end, which shows them beside the interface (a browser tab)
// without the caller waiting; with no front end nothing opens.

#include <cstdint>

#include "platform/com/handles.h"
#include "platform/com/hresult.h"

namespace vordic {

inline constexpr std::uint32_t HLNF_OPENINNEWWINDOW = 0x00000004;
// Open the help file at its table of contents.
inline constexpr std::uint32_t HH_DISPLAY_TOC = 0x0001;

// Navigates to target (an absolute http or https address) in a new window.
// E_INVALIDARG for anything else; E_FAIL when nothing can show it.
HRESULT HlinkSimpleNavigateToString(const char16_t* target, std::uint32_t flags);

// Shows the help file at path (HH_DISPLAY_TOC: at its contents). Null when
// there is nothing to show it with.
HWND HtmlHelp(HWND caller, const char16_t* path, std::uint32_t command, std::uintptr_t data);

}  // namespace vordic
