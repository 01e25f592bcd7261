#pragma once
// Parsing of command-line values shared by the host's commands. Each parser
// returns false on text that is not exactly a value of its kind.

#include <cstdint>
#include <string>
#include <string_view>

namespace vordic::host {

bool ParseInt(std::string_view text, long long min, long long max, long long& out);
bool ParseSize(std::string_view text, int& width, int& height);      // WxH
bool ParsePoint(std::string_view text, int& x, int& y);              // X,Y
bool ParseColor(std::string_view text, std::uint32_t& color);        // 0xAARRGGBB

// Thrown by the commands for bad arguments; main turns it into status 2.
struct UsageError {
  std::string message;
};

// A number flag's value within a range, or a UsageError naming the flag.
// A path that goes into a session record: valid UTF-8 (so it reaches the file
// system as the same bytes) and short enough to be held whole. Otherwise a
// UsageError naming what and the path; a path is never shortened.
std::u16string RecordPath(std::string_view what, std::string_view path);

long long IntFlag(std::string_view flag, std::string_view value, long long min, long long max);
double SecondsFlag(std::string_view flag, std::string_view value);

}  // namespace vordic::host

namespace vordic {
class CSessionRecord;
}

namespace vordic::host {

// The title property flags the commands share (--corner, --offset, --render,
// --overflow, --mask, --opacity) into a record. False when flag is none of them.
bool TitlePropertyFlag(std::string_view flag, std::string_view value, CSessionRecord& record);

}  // namespace vordic::host
