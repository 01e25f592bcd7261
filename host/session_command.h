#pragma once

#include <string>

namespace vordic {
class CSessionRecord;
}

namespace vordic::host {

// A line on standard error for each property value no setting stands for:
// such values are kept as read, but the title would not show as meant.
void ReportUnknownValues(const std::string& where, const CSessionRecord& record);

// A session record as JSON, as tavrin session show prints it.
std::string SessionRecordJson(const CSessionRecord& record);

// tavrin session show | new: session files for scripts.
int RunSession(int argc, char** argv);
std::string SessionUsage();

}  // namespace vordic::host
