#pragma once
// Command-line values and usage texts shared by the host's commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/value_text.h"

namespace vordic::host {

// Thrown by the commands for bad arguments; main turns it into status 2.
struct UsageError {
  std::string message;
};
// Ends parsing with message, which names the flag and what it takes.
[[noreturn]] inline void FailUsage(const std::string& message) { throw UsageError{message}; }

// A path that goes into a session record: valid UTF-8 (so it reaches the file
// system as the same bytes) and short enough to be held whole. Otherwise a
// UsageError naming what and the path; a path is never shortened.
std::u16string RecordPath(std::string_view what, std::string_view path);

// A number flag's value within a range, or a UsageError naming the flag.
long long IntFlag(std::string_view flag, std::string_view value, long long min, long long max);
double SecondsFlag(std::string_view flag, std::string_view value);

}  // namespace vordic::host

namespace vordic {
class CSessionRecord;
}

namespace vordic::host {

// A title property flag (--corner, --offset, ...) into a record; the fades
// only withFades. False when flag is none of them; a bad value throws
// UsageError.
bool TitlePropertyFlag(std::string_view flag, std::string_view value, CSessionRecord& record, bool withFades);

// "[--corner 1011|1012|1013|1014]" and so on for every property flag.
std::vector<std::string> TitlePropertyUsage(bool withFades);
// head followed by items, wrapped at 100 columns under the first item.
std::string Usage(std::string_view head, const std::vector<std::string>& items);

}  // namespace vordic::host
