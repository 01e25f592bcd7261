#include "gst/title_actions.h"

#include <utility>

namespace vordic::gst {

void TitleSettings::TakeProperties(const CSessionRecord& r) {
  xOffset = r.X_Offset;
  yOffset = r.Y_Offset;
  maskColor = r.maskColor;
  corner = r.corner;
  render = r.render;
  overflow = r.over_flow;
  autoCenter = r.auto_center;
  opacity = r.graphic_opac;
  fadeIn = r.fade_in;
  fadeOut = r.fade_out;
}

void TitleSettings::CopyInto(CSessionRecord& r) const {
  CopyFixed(r.currentPath, path);
  r.X_Offset = xOffset;
  r.Y_Offset = yOffset;
  r.maskColor = maskColor;
  r.corner = corner;
  r.render = render;
  r.over_flow = overflow;
  r.auto_center = autoCenter;
  r.graphic_opac = opacity;
  r.fade_in = fadeIn;
  r.fade_out = fadeOut;
}

bool CActionQueue::Push(const TitleAction& action) {
  std::lock_guard lock(mutex_);
  if (count_ == kCapacity) return false;
  entries_[count_++] = action;
  waiting_.store(count_, std::memory_order_release);
  return true;
}

std::size_t CActionQueue::TakeDue(std::uint64_t bufferTime, Batch& out) {
  auto due = [bufferTime](const TitleAction& a) {
    return a.runningTime == kNextBuffer || (bufferTime != kNextBuffer && a.runningTime <= bufferTime);
  };
  auto effective = [bufferTime](const TitleAction& a) {
    return a.runningTime == kNextBuffer ? bufferTime : a.runningTime;
  };
  std::lock_guard lock(mutex_);
  // Entries are kept in queue order; the due ones leave in that order and the
  // rest close up behind them. No library algorithm here: the streaming
  // thread must not allocate, and a stable partition may.
  std::size_t taken = 0, kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (due(entries_[i])) {
      out[taken++] = entries_[i];
    } else {
      if (kept != i) entries_[kept] = entries_[i];
      ++kept;
    }
  }
  count_ = kept;
  waiting_.store(count_, std::memory_order_release);
  // Insertion sort by time: stable, so equal times keep queue order.
  for (std::size_t i = 1; i < taken; ++i) {
    for (std::size_t j = i; j > 0 && effective(out[j]) < effective(out[j - 1]); --j) std::swap(out[j], out[j - 1]);
  }
  return taken;
}

void CActionQueue::Clear() {
  std::lock_guard lock(mutex_);
  count_ = 0;
  waiting_.store(0, std::memory_order_release);
}

}  // namespace vordic::gst
