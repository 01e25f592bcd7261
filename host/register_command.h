#pragma once

#include <string>

namespace vordic::host {

// tavrin register / unregister: the three modules into or out of the registry.
int RunRegister(int argc, char** argv, bool registering);
extern const char* const kRegisterUsage;

// The folder the program lives in.
std::string ProgramDirectory();

}  // namespace vordic::host
