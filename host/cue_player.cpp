/*
 * Reads every cued title once before a run, then plays the cues against the overlay control as
 * output frames pass. ReadTitles keeps each cue's picture in held_, one slot per cue. PlayUpTo
 * then walks the cues from next_ onward and frees each slot as its cue plays. The player holds
 * only references to the cues, properties and control it was given.
 */
#include "host/cue_player.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/com/fixed_string.h"

namespace vordic::host {
namespace {

// Titles held ahead beyond this are still read, to know they can be, but left
// to the shared pictures, which may have to read them again at their cue.
constexpr std::size_t kHeldBytes = std::size_t{1} << 30;

}  // namespace

CuePlayer::CuePlayer(const std::vector<Cue>& cues, const CSessionRecord& properties, IOverlayControl& control)
    : cues_(cues), properties_(properties), control_(control) {}

bool CuePlayer::ReadTitles(IOverlayHost& host, bool quiet) {
  held_.assign(cues_.size(), nullptr);
  std::map<std::string, std::shared_ptr<const imaging::Raster>> read;  // this call's, by title
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < cues_.size(); ++i) {
    const Cue& c = cues_[i];
    if (c.kind != Cue::Apply) continue;
    // A title cued several times is read once, and its later cues share the first read's picture.
    if (auto it = read.find(c.title); it != read.end()) {
      held_[i] = it->second;
      continue;
    }
    FixedString message{};
    std::shared_ptr<const imaging::Raster> picture;
    const HRESULT hr = host.PreloadTitle(FromUtf8(c.title).c_str(), message, kMaxPath, &picture);
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrin: cannot read title '%s': %s\n", c.title.c_str(), ToUtf8(message).c_str());
      return false;
    }
    if (hr == S_FALSE && !quiet) {
      std::fprintf(stderr, "tavrin: title '%s' is damaged but readable: %s\n", c.title.c_str(),
                   ToUtf8(message).c_str());
    }
    // Four bytes a pixel, so an 8192x8192 title takes 256 MiB: four such titles reach the 1 GiB
    // limit exactly, and a fifth is read but not held.
    const std::size_t size = picture ? static_cast<std::size_t>(picture->width()) * picture->height() * 4 : 0;
    if (bytes + size > kHeldBytes) picture.reset();
    bytes += picture ? size : 0;
    read.emplace(c.title, picture);
    held_[i] = std::move(picture);
  }
  return true;
}

void CuePlayer::PlayUpTo(long frame) {
  // Relies on frame order, since the loop stops at the first cue whose frame is past frame.
  for (; next_ < cues_.size() && cues_[next_].frame <= frame; ++next_) {
    const Cue& c = cues_[next_];
    if (c.kind == Cue::Apply) {
      // Each apply gets a fresh copy of the shared properties with only its title path set.
      auto record = std::make_unique<CSessionRecord>(properties_);
      CopyFixed(record->currentPath, FromUtf8(c.title));
      control_.ApplyTitle(record.get());
    } else if (c.kind == Cue::FadeOut) {
      control_.FadeOutTitle(c.hasSeconds ? c.seconds : properties_.fade_out);
    } else {
      control_.RemoveTitle(c.hasSeconds ? c.seconds : 0.0);
    }
    // The bound check covers a player whose ReadTitles was never called, leaving held_ empty.
    if (next_ < held_.size()) held_[next_].reset();
  }
}

}  // namespace vordic::host
