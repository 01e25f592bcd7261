#pragma once
// Values typed by users (flags, JSON, the console), parsed exactly: each parser
// returns false on text that is not wholly a value of its kind and in range,
// and leaves its output alone then.

#include <cstdint>
#include <string_view>

namespace vordic {

bool ParseInt(std::string_view text, long long min, long long max, long long& out);
bool ParseSize(std::string_view text, int& width, int& height);  // WxH, 1..2^20 each
bool ParsePoint(std::string_view text, int& x, int& y);          // X,Y, 0..2^20 each
bool ParseColor(std::string_view text, std::uint32_t& color);    // 0xAARRGGBB
// Decimal seconds from 0 to maxSeconds, fractions allowed; no NaN or infinity.
bool ParseSeconds(std::string_view text, double maxSeconds, double& out);

}  // namespace vordic
