#pragma once

#include <string>

namespace vordic::host {

// tavrin --version: the program's version, then the libraries it runs on and
// the SIMD target it dispatches to, one per line.
std::string VersionText();

}  // namespace vordic::host
