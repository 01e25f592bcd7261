#pragma once
// Opening and saving session files, and the startup store: what the overlay
// filter does on behalf of its Main page, on the filter's own record. Nothing
// here shows a message: each call says what went wrong, and its caller tells
// the operator.

#include <string>

#include "platform/com/hresult.h"
#include "session/session_record.h"

namespace vordic {

// What a call came to. hr is what the filter answers; error is the message the
// operator is to see (a static text, shown as an error with no caption), null
// when there is nothing to tell. A cancelled dialog fails without an error,
// and a failed save still answers S_OK with one.
struct SessionFileResult {
  HRESULT hr = S_OK;
  const char16_t* error = nullptr;
};

inline constexpr const char16_t* kOpenSessionFailed = u"Could not open session file.";
inline constexpr const char16_t* kSaveSessionFailed = u"Could not save session file.";
inline constexpr const char16_t* kNoSessionDocument = u"MSXML 4.0 could not be initialized.";

// withDialog not 0: the user picks the file; 0: the file named by sessionPath.
// S_OK when a session was loaded; E_FAIL when cancelled or it did not load.
SessionFileResult OpenSession(CSessionRecord& record, char16_t* loadedPath, std::int32_t withDialog);
// withDialog 0 saves to sessionPath when there is one; otherwise asks. S_OK
// whether or not a file was written.
SessionFileResult SaveSessionAs(CSessionRecord& record, std::int32_t withDialog);

// The store file "store.qxs" in the installation folder.
SessionFileResult SaveStore(const CSessionRecord& record);
SessionFileResult LoadStore(CSessionRecord& record, char16_t* loadedPath);
// Empty when the installation folder is not in the registry or too long.
std::u16string StorePath();
// The installation folder the registry names ("Install"); empty when none.
std::u16string InstallFolder();

// The short name a session takes from a path opened by path: the file name, or
// "..." and the path's last 14 characters when the name is longer than 16.
std::u16string SessionNameFromPath(const char16_t* path);

}  // namespace vordic
