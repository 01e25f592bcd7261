#pragma once

#include <string>
#include <vector>

namespace vordic {
class CSessionRecord;
}

namespace vordic::host {

// A line on standard error for each property value no setting stands for:
// such values are kept as read, but the title would not show as meant.
void ReportUnknownValues(const std::string& where, const CSessionRecord& record);

// A session record as JSON, as tavrin session show prints it and the API's
// GET session answers: the title properties under their keys.
std::string SessionRecordJson(const CSessionRecord& record);

template <class O>
struct Flag;
// The table that parses session new's flags.
const std::vector<Flag<CSessionRecord>>& SessionFlags();

// tavrin session show | new: session files for scripts.
int RunSession(int argc, char** argv);
std::string SessionUsage();

}  // namespace vordic::host
