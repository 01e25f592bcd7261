#pragma once
// Plays a run's cues on the overlay as the frames they name come up.

#include <cstddef>
#include <vector>

#include "host/run_options.h"
#include "overlay/overlay_control.h"

namespace vordic::host {

class CuePlayer {
 public:
  // cues ordered by frame; properties are what each applied title shows with
  // and whose fade-out a fadeout cue without seconds takes.
  CuePlayer(const std::vector<Cue>& cues, const CSessionRecord& properties, IOverlayControl& control);
  // Plays every cue not yet played whose frame is at or before frame.
  void PlayUpTo(long frame);

 private:
  const std::vector<Cue>& cues_;
  const CSessionRecord& properties_;
  IOverlayControl& control_;
  std::size_t next_ = 0;
};

}  // namespace vordic::host
