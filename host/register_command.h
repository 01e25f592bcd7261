#pragma once

#include <string>
#include <vector>

namespace vordic::host {

// tavrin register / unregister: the three modules into or out of the registry.
int RunRegister(int argc, char** argv, bool registering);
std::string RegisterUsage();

struct RegisterOptions {
  std::string installDir;
};
template <class O>
struct Flag;
// The table that parses register's flags.
const std::vector<Flag<RegisterOptions>>& RegisterFlags();

// The folder the program lives in.
std::string ProgramDirectory();

}  // namespace vordic::host
