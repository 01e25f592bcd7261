#pragma once
// tavrin ctl: a running show's remote control from the command line, for
// scripts: one request to its API, the answer on standard output.

#include <string>

namespace vordic::host {

std::string CtlUsage();
// 0 when the show did it, 1 when it refused or could not be reached, 2 for
// a usage error.
int RunCtl(int argc, char** argv);

}  // namespace vordic::host
