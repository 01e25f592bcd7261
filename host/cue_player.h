#pragma once
// Plays a run's cues on the overlay as the frames they name come up.

#include <cstddef>
#include <memory>
#include <vector>

#include "host/run_options.h"
#include "overlay/overlay_control.h"

namespace vordic::host {

class CuePlayer {
 public:
  // cues ordered by frame; properties are what each applied title shows with
  // and whose fade-out a fadeout cue without seconds takes.
  CuePlayer(const std::vector<Cue>& cues, const CSessionRecord& properties, IOverlayControl& control);
  // Before the run: every cued title read now, so that a title that cannot be
  // read stops the run before it starts, and held until its cue has played,
  // so that no cue waits for a file. False, with the reason on standard error,
  // when a title cannot be read; damaged but readable ones are told of unless
  // quiet.
  bool ReadTitles(IOverlayHost& host, bool quiet);
  // Plays every cue not yet played whose frame is at or before frame.
  void PlayUpTo(long frame);

 private:
  const std::vector<Cue>& cues_;
  const CSessionRecord& properties_;
  IOverlayControl& control_;
  std::size_t next_ = 0;
  // Each cue's picture, shared by the cues of one title, released once played.
  std::vector<std::shared_ptr<const imaging::Raster>> held_;
};

}  // namespace vordic::host
