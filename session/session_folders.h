#pragma once
// Session files opened and saved on a remote operator's word: only files
// named *.qxs within the folders the show allows, reached without a symbolic
// link on the way, and a file there is replaced only when it is a session.

#include <string>
#include <string_view>
#include <vector>

#include "session/session_record.h"

namespace vordic {

enum class SessionPathError {
  None,
  ControlCharacter,  // a byte below 0x20, or 0x7F, NUL included
  Outside,           // not within the folders, or through a symbolic link; nothing outside was looked at
  NotQxs,            // the name does not end in .qxs
  NotSession,        // saving over a file that is not a session file: it is left as it was
  Missing,           // the file, or a folder on the way, is not there
  Failed,            // within the folders, but it could not be read or written
};

// Whether text holds a control character (below 0x20, or 0x7F).
bool HasControlCharacter(std::string_view text);

// The folder as the system resolves it (no link, no "." or ".."); false with
// why when it is not there or not a folder.
bool CanonicalFolder(const std::string& path, std::string& canonical, std::string* why);

// The checks on the text alone, with nothing on disk looked at: None when
// utf8Path is a full path to a .qxs file within one of folders (canonical).
SessionPathError CheckSessionPath(const std::vector<std::string>& folders, const std::string& utf8Path);

// Reads the session file at utf8Path into record, as ReadSessionFile does,
// once CheckSessionPath passes; each folder below the allowed one is opened
// without following a link, and so is the file, which must be a session (its
// root element the session's). why tells more for Missing, Failed and
// NotSession.
SessionPathError ReadSessionFileWithin(const std::vector<std::string>& folders, const std::string& utf8Path,
                                       CSessionRecord& record, std::string* why = nullptr);

// Writes record there, whole or not at all, by a new file in the same folder
// renamed over the old one. A file already there is replaced only when it is
// a regular file that parses as a session (its root element is the session's).
SessionPathError WriteSessionFileWithin(const std::vector<std::string>& folders, const CSessionRecord& record,
                                        const std::string& utf8Path, std::string* why = nullptr);

}  // namespace vordic
