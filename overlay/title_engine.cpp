#include "overlay/title_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/message_box.h"

namespace vordic {
namespace {

constexpr int kUnconnectedWidth = 320;
constexpr int kUnconnectedHeight = 240;

// Maps the elapsed part of a running fade onto the scale of the fade that
// replaces it, so the title's strength does not jump. A running fade whose
// duration is 0 has no scale: the new fade then starts finished.
std::int32_t CarryOver(double oldSeconds, std::int32_t remaining, double newSeconds) {
  if (!(oldSeconds * 10000.0 > 0.0)) return 0;
  const std::int32_t elapsed = Units(oldSeconds) - remaining;
  return ToCounter(elapsed * (newSeconds / oldSeconds));
}

}  // namespace

CTitleEngine::CTitleEngine() { buffers_.Resize(kUnconnectedWidth, kUnconnectedHeight); }

bool CTitleEngine::SetVideoFormat(int width, int height, ChromaOrder order) {
  videoWidth_ = width;
  videoHeight_ = height;
  order_ = order;
  if (!buffers_.Resize(width, height)) {
    videoWidth_ = videoHeight_ = 0;
    return false;
  }
  PrepareTitle(loadedPath_, record_, order_, buffers_, loadedPath_);
  return true;
}

std::size_t CTitleEngine::ActiveBytes() const {
  const std::size_t n = static_cast<std::size_t>(videoWidth_) * static_cast<std::size_t>(videoHeight_);
  return buffers_.hasOverlay() ? std::min(3 * n, buffers_.overlayBytes()) : 0;
}

void CTitleEngine::ClearOverlay() {
  if (buffers_.hasOverlay()) std::memset(buffers_.overlayPlanes(), 0, ActiveBytes());
}

void CTitleEngine::ApplyTitle(const CSessionRecord& caller) {
  if (counters_.fadeInRemaining > 0) return;
  if (buffers_.fadeBuffer()) {
    // A title still fading out vanishes at once rather than becoming the source.
    if (counters_.fadeOutRemaining > 0) ClearOverlay();
    std::memcpy(buffers_.fadeBuffer(), buffers_.overlayPlanes(), ActiveBytes());
  } else {
    MessageBox(record_.mainWindow, u"Insufficient Memory fade_buffer", nullptr, MB_OK);
  }
  ApplyTitleFields(record_, caller);
  if (counters_.fadeOutRemaining > 0) {
    counters_.fadeInRemaining = CarryOver(record_.fade_out, counters_.fadeOutRemaining, record_.fade_in);
    counters_.fadeOutRemaining = 0;
  } else {
    counters_.fadeOutRemaining = 0;
    counters_.fadeInRemaining = Units(record_.fade_in);
  }
  // With no video connected the buffers are still at 320 x 240, and so is the title.
  PrepareTitle(record_.currentPath, record_, order_, buffers_, loadedPath_);
  titleOn_ = true;
}

void CTitleEngine::FadeOutTitle(double seconds) {
  if (counters_.fadeOutRemaining > 0 || !titleOn_) return;
  record_.fade_out = seconds;
  if (counters_.fadeInRemaining > 0) {
    counters_.fadeOutRemaining = CarryOver(record_.fade_in, counters_.fadeInRemaining, seconds);
    counters_.fadeInRemaining = 0;
  } else {
    counters_.fadeInRemaining = 0;
    counters_.fadeOutRemaining = Units(seconds);
  }
  if (counters_.fadeOutRemaining <= 0) {
    counters_.fadeOutRemaining = 0;
    ClearOverlay();
  }
  titleOn_ = false;
}

void CTitleEngine::RemoveTitle(double seconds) {
  counters_.fadeInRemaining = 0;
  counters_.fadeOutRemaining = Units(seconds);
  if (counters_.fadeOutRemaining <= 0) {
    counters_.fadeOutRemaining = 0;
    ClearOverlay();
  }
  titleOn_ = false;
}

void CTitleEngine::Composite(std::uint8_t* frame, std::int64_t frameDuration) {
  if (ActiveBytes() == 0) return;
  CompositeFrame(frame, static_cast<std::size_t>(videoWidth_) * videoHeight_, buffers_.overlayPlanes(),
                 buffers_.fadeBuffer(), counters_, record_.fade_in, record_.fade_out, frameDuration);
}

}  // namespace vordic
