#pragma once

#include <optional>
#include <map>
#include <string>
#include <vector>

#include "overlay/overlay_preparation.h"
#include "overlay/title_image.h"
#include "overlay/view_turn.h"
#include "session/session_record.h"

namespace vordic::host {

// tavrin still: prepares one title at a video size and writes what came out.
int RunStill(int argc, char** argv);
std::string StillUsage();

struct StillOptions {
  std::string title;
  std::map<std::string, std::string> fields;  // --field, for a template title
  int width = 0, height = 0;
  bool haveSize = false;
  CSessionRecord record;
  ChromaOrder order = ChromaOrder::YV12;
  // How a player turns the video to show it; the title is placed as shown.
  ViewTurn turn;
  std::string planesOut, pngOut, frameIn, frameOut;
  std::optional<ImageAlpha> imageAlpha;
};

template <class O>
struct Flag;
// The table that parses its flags.
const std::vector<Flag<StillOptions>>& StillFlags();

}  // namespace vordic::host
