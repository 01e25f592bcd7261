#pragma once

#include <string>

namespace vordic::host {

// tavrin still: prepares one title at a video size and writes what came out.
int RunStill(int argc, char** argv);
std::string StillUsage();

}  // namespace vordic::host
