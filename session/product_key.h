#pragma once
// The product's keys under HKEY_LOCAL_MACHINE: settings the installer writes
// ("Install", "ImageAlpha") and the recent sessions below them.

namespace vordic {

inline constexpr const char16_t* kProductKey = u"Software\\Vordic\\Tavrin";
inline constexpr const char16_t* kRecentSessionsKey = u"Software\\Vordic\\Tavrin\\RecentSessions";

}  // namespace vordic
