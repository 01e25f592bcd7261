#pragma once
// Opening and saving session files, and the startup store: what the overlay
// filter does on behalf of its Main page, on the filter's own record.

#include <string>

#include "platform/com/hresult.h"
#include "session/session_record.h"

namespace vordic {

// withDialog not 0: the user picks the file; 0: the file named by sessionPath.
// S_OK when a session was loaded; E_FAIL when cancelled or it did not load.
HRESULT OpenSession(CSessionRecord& record, char16_t* loadedPath, std::int32_t withDialog);
// withDialog 0 saves to sessionPath when there is one; otherwise asks. S_OK
// whether or not a file was written.
HRESULT SaveSessionAs(CSessionRecord& record, std::int32_t withDialog);

// The store file "store.qxs" in the installation folder.
HRESULT SaveStore(const CSessionRecord& record);
HRESULT LoadStore(CSessionRecord& record, char16_t* loadedPath);
// Empty when the installation folder is not in the registry or too long.
std::u16string StorePath();
// The installation folder the registry names ("Install"); empty when none.
std::u16string InstallFolder();

// The short name a session takes from a path opened by path: the file name, or
// "..." and the path's last 14 characters when the name is longer than 16.
std::u16string SessionNameFromPath(const char16_t* path);

}  // namespace vordic
