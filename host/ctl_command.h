#pragma once
// tavrin ctl: a running show's remote control from the command line, for
// scripts: one request to its API, the answer on standard output.

#include <string>
#include <vector>

namespace vordic::host {

std::string CtlUsage();

struct CtlOptions {
  std::string url, tokenFile, frame, late;
};
template <class O>
struct Flag;
// The table that parses its flags.
const std::vector<Flag<CtlOptions>>& CtlFlags();
// 0 when the show did it, 1 when it refused or could not be reached, 2 for
// a usage error.
int RunCtl(int argc, char** argv);

}  // namespace vordic::host
