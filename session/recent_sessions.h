#pragma once
// The ten most recently used session files, most recent first, in the registry
// under "Software\Vordic\Tavrin\RecentSessions" (values "0" to "9"), and the
// "Recent Sessions" dialog that lists them.

#include <string>

#include "platform/ui/window.h"

namespace vordic {

inline constexpr int kRecentSessionsDialog = 123;
inline constexpr int kRecentSessionsList = 1053;
inline constexpr int kRecentSessionsCount = 10;

// Moves path to the front of the list; fails silently.
void PromoteRecentSession(const char16_t* path);

// The entries "0" to "9" as stored; an empty text is a free slot.
std::u16string RecentSession(int position);

// A path as the dialog shows it: more than 30 characters become the first 10,
// "..." and the last 16.
std::u16string RecentDisplayText(const std::u16string& path);

// The dialog: its layout, and its procedure. The procedure ends the dialog with
// 1 for "Open" (the chosen position, or -1, in RecentSessionChoice()) and 2 for
// "Cancel" or closing.
const DialogTemplate& RecentSessionsTemplate();
INT_PTR RecentSessionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int& RecentSessionChoice();

}  // namespace vordic
