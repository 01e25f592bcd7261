/*
 * Checks a link and hands it, or a help file, to the front end; with no front end both fail.
 */
#include "platform/ui/shell.h"

#include <string>

#include "platform/ui/window.h"

namespace vordic {

namespace {

bool IsWebAddress(const std::u16string& url) {
  // Only absolute http or https addresses: the prefix must match at position 0.
  if (url.rfind(u"https://", 0) != 0 && url.rfind(u"http://", 0) != 0) return false;
  for (const char16_t c : url) {
    if (c <= 0x20 || c == 0x7F) return false;  // no spaces or controls in an address
  }
  return url.size() < 2048;
}

}  // namespace

HRESULT HlinkSimpleNavigateToString(const char16_t* target, std::uint32_t flags) {
  if (!target) return E_POINTER;
  const std::u16string url(target);
  if (!IsWebAddress(url)) return E_INVALIDARG;
  IUiFrontEnd* fe = GetUiFrontEnd();
  return fe && fe->OpenUrl(url) ? S_OK : E_FAIL;
}

HWND HtmlHelp(HWND caller, const char16_t* path, std::uint32_t command, std::uintptr_t data) {
  if (!path) return kNullWindow;
  IUiFrontEnd* fe = GetUiFrontEnd();
  const std::u16string anchor = command == HH_DISPLAY_TOC ? u"contents" : u"";
  // data is not used; the caller's own handle stands for success.
  return fe && fe->ShowHelpFile(path, anchor) ? caller : kNullWindow;
}

}  // namespace vordic
