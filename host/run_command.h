#pragma once

namespace vordic::host {

// tavrin run: video through converter, overlay and converter, titles on cue.
int RunVideo(int argc, char** argv);

}  // namespace vordic::host
