#pragma once

#include <string>

namespace vordic::host {

// tavrin run: video through converter, overlay and converter, titles on cue.
int RunVideo(int argc, char** argv);
std::string RunUsage();

}  // namespace vordic::host
