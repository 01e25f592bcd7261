#pragma once

#include <string>

namespace vordic::host {

// tavrin register / unregister: the three modules into or out of the registry.
int RunRegister(int argc, char** argv, bool registering);
std::string RegisterUsage();

// The folder the program lives in.
std::string ProgramDirectory();

}  // namespace vordic::host
