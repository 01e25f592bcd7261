/*
 * Keeps the recent-session list as ten registry values named "0" to "9" under kRecentSessionsKey,
 * opening and closing the key on every call, and runs the dialog that lists them.
 * PromoteRecentSession rewrites the slots so that a path comes first, and RecentSession reads a
 * single slot. The dialog procedure fills its list from RecentSession and stores the picked row in
 * RecentSessionChoice.
 */
#include "session/recent_sessions.h"

#include <string>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "session/product_key.h"

namespace vordic {
namespace {

// A single digit, so i must be 0 to 9.
std::u16string Name(int i) { return std::u16string(1, static_cast<char16_t>(u'0' + i)); }

// A missing or unreadable value reads as empty, the same as a free slot.
std::u16string Read(HKEY key, int i) {
  FixedString buf{};
  std::uint32_t size = sizeof buf;
  if (RegQueryValue(key, Name(i).c_str(), buf, &size) != ERROR_SUCCESS) return {};
  return std::u16string(buf, FixedLength(buf));
}

// Only A to Z are folded; any other character must match exactly.
bool SameIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

void PromoteRecentSession(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kRecentSessionsKey, &key) != ERROR_SUCCESS) return;
  const std::u16string p(path, FixedLength(path));
  // "9" is not searched: it is overwritten by "8" below anyway.
  int found = 9;
  for (int i = 0; i < 9; ++i) {
    // There is no break: if the path is in several slots, the last one found is used.
    if (SameIgnoringAsciiCase(Read(key, i), p)) found = i;
  }
  // Each slot from found down to 1 takes the slot above it. For found 3, slot 3 takes 2, 2 takes 1
  // and 1 takes 0, and slots past 3 stay. When the path is not found, the old "9" is dropped.
  for (int i = found; i >= 1; --i) RegSetValue(key, Name(i).c_str(), Read(key, i - 1).c_str());
  RegSetValue(key, u"0", p.c_str());
  RegCloseKey(key);
}

std::u16string RecentSession(int position) {
  HKEY key = nullptr;
  if (position < 0 || position >= kRecentSessionsCount ||
      RegOpenKey(HKEY_LOCAL_MACHINE, kRecentSessionsKey, &key) != ERROR_SUCCESS) {
    return {};
  }
  const std::u16string text = Read(key, position);
  RegCloseKey(key);
  return text;
}

std::u16string RecentDisplayText(const std::u16string& path) {
  // A 40-character path shows as its first 10, "..." and its last 16, 29 characters in all.
  if (path.size() <= 30) return path;
  return path.substr(0, 10) + u"..." + path.substr(path.size() - 16);
}

const DialogTemplate& RecentSessionsTemplate() {
  static const DialogTemplate t{kRecentSessionsDialog,
                                u"Recent Sessions",
                                235,
                                95,
                                u"MS Shell Dlg",
                                8,
                                {{kRecentSessionsList, ControlKind::ListBox, u"", 0, 7, 6, 162, 83},
                                 {IDOK, ControlKind::DefaultButton, u"Open", 0, 180, 7, 50, 14},
                                 {IDCANCEL, ControlKind::Button, u"Cancel", 0, 180, 24, 50, 14}}};
  return t;
}

// Function-local static, so the choice outlives the dialog and its caller can read it after
// EndDialog.
int& RecentSessionChoice() {
  static int choice = 0;
  return choice;
}

INT_PTR RecentSessionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  const HWND list = GetDlgItem(dialog, kRecentSessionsList);
  switch (message) {
    case WM_INITDIALOG:
      for (int i = 0; i < kRecentSessionsCount; ++i) {
        const std::u16string path = RecentSession(i);
        if (!path.empty()) {
          const std::u16string shown = RecentDisplayText(path);
          SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        }
        SendMessage(list, LB_SETCURSEL, 0, 0);
      }
      return 1;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // The selected row, or -1 from the list box when nothing is selected.
        RecentSessionChoice() = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
        EndDialog(dialog, 1);
        return 1;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 2);
        return 1;
      }
      return 0;
    case WM_CLOSE:
      EndDialog(dialog, 2);
      return 1;
    default:
      return 0;
  }
}

}  // namespace vordic
