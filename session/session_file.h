#pragma once
// Session files for callers above the session layer: a record in, a record
// out, and the XML library stays behind these calls.

#include <string>

#include "session/session_record.h"

namespace vordic {

// Reads the session file at utf8Path into record, as opening a session does.
// False, with a reason, when the file cannot be read or parsed; record is then
// left as it was.
bool ReadSessionFile(const std::string& utf8Path, CSessionRecord& record, std::string* why = nullptr);

// Writes record as a session file, whole or not at all. False with a reason.
bool WriteSessionFile(const CSessionRecord& record, const std::string& utf8Path, std::string* why = nullptr);

}  // namespace vordic
