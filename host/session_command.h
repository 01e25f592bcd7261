#pragma once

namespace vordic::host {

// tavrin session show | new: session files for scripts.
int RunSession(int argc, char** argv);
extern const char* const kSessionUsage;

}  // namespace vordic::host
