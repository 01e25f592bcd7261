#include "host/cue_player.h"

#include <memory>

#include "platform/com/fixed_string.h"

namespace vordic::host {

CuePlayer::CuePlayer(const std::vector<Cue>& cues, const CSessionRecord& properties, IOverlayControl& control)
    : cues_(cues), properties_(properties), control_(control) {}

void CuePlayer::PlayUpTo(long frame) {
  for (; next_ < cues_.size() && cues_[next_].frame <= frame; ++next_) {
    const Cue& c = cues_[next_];
    if (c.kind == Cue::Apply) {
      auto record = std::make_unique<CSessionRecord>(properties_);
      CopyFixed(record->currentPath, FromUtf8(c.title));
      control_.ApplyTitle(record.get());
    } else if (c.kind == Cue::FadeOut) {
      control_.FadeOutTitle(c.hasSeconds ? c.seconds : properties_.fade_out);
    } else {
      control_.RemoveTitle(c.hasSeconds ? c.seconds : 0.0);
    }
  }
}

}  // namespace vordic::host
