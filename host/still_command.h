#pragma once

namespace vordic::host {

// tavrin still: prepares one title at a video size and writes what came out.
int RunStill(int argc, char** argv);
extern const char* const kStillUsage;

}  // namespace vordic::host
