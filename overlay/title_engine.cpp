#include "overlay/title_engine.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

#include "overlay/title_image.h"
#include "overlay/title_pictures.h"

namespace vordic {
namespace {

constexpr int kZeroSlot = 0;

}  // namespace

CTitleEngine::CTitleEngine() { AllocatePool(kUnconnectedWidth, kUnconnectedHeight); }

std::uint32_t CTitleEngine::Pack(int current, int source, std::uint32_t serial) {
  return static_cast<std::uint32_t>(current) | static_cast<std::uint32_t>(source) << 8 | (serial & 0xFFFF) << 16;
}

bool CTitleEngine::AllocatePool(int width, int height) {
  canvas_.reset();
  for (auto& s : slots_) s.reset();
  width_ = height_ = 0;
  state_.store(Pack(kZeroSlot, kZeroSlot, ++serial_));
  if (width <= 0 || height <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  canvas_.reset(static_cast<std::uint32_t*>(std::calloc(n, sizeof(std::uint32_t))));
  bool ok = canvas_ != nullptr;
  for (auto& s : slots_) {
    if (ok) s.reset(static_cast<std::uint8_t*>(std::calloc(3, n)));
    ok = ok && s;
  }
  canvasArea_ = {};
  for (CanvasArea& a : slotAreas_) a = {};
  for (SlotContent& m : slotContent_) m = {};
  if (!ok) {
    canvas_.reset();
    for (auto& s : slots_) s.reset();
    return false;
  }
  width_ = width;
  height_ = height;
  for (auto& s : spans_) s = BlendSpans::Empty();
  return true;
}

bool CTitleEngine::SetVideoFormat(int width, int height, ChromaOrder order, int visibleWidth, int visibleHeight) {
  order_ = order;
  const bool inside = visibleWidth > 0 && visibleHeight > 0 && visibleWidth <= width && visibleHeight <= height;
  visibleWidth_ = inside ? visibleWidth : width;
  visibleHeight_ = inside ? visibleHeight : height;
  layout_ = order == ChromaOrder::NV12 ? ChromaLayout::Interleaved : ChromaLayout::Planar;
  const bool ok = AllocatePool(width, height);
  videoWidth_ = ok ? width : 0;
  videoHeight_ = ok ? height : 0;
  streamPixels_.store(static_cast<std::size_t>(videoWidth_) * static_cast<std::size_t>(videoHeight_),
                      std::memory_order_relaxed);
  if (ok) Prepare(loadedPath_);
  return ok;
}

void CTitleEngine::RecordChanged() {
  fadeInSeconds_.store(record_.fade_in, std::memory_order_relaxed);
  fadeOutSeconds_.store(record_.fade_out, std::memory_order_relaxed);
}

const std::uint8_t* CTitleEngine::CurrentOverlay() const {
  return slots_[0] ? slots_[CurrentOf(state_.load())].get() : nullptr;
}

const std::uint8_t* CTitleEngine::FadeSource() const {
  return slots_[0] ? slots_[SourceOf(state_.load())].get() : nullptr;
}

Fades CTitleEngine::fades() const {
  return {{fadeInSeconds_.load(std::memory_order_relaxed), fadeIn_.load(std::memory_order_relaxed)},
          {fadeOutSeconds_.load(std::memory_order_relaxed), fadeOut_.load(std::memory_order_relaxed)}};
}

void CTitleEngine::Publish(int current, int source) { state_.store(Pack(current, source, ++serial_)); }

int CTitleEngine::FreeSlot() {
  const std::uint32_t state = state_.load();
  int slot = 1;
  while (slot == CurrentOf(state) || slot == SourceOf(state)) ++slot;
  // The frame being composited may still read it; it is done within a frame.
  for (;;) {
    const std::uint32_t busy = inUse_.load();
    if (busy == kIdle || (CurrentOf(busy) != slot && SourceOf(busy) != slot)) return slot;
    std::this_thread::yield();
  }
}

std::size_t CTitleEngine::ActivePixels() const {
  return slots_[0] ? static_cast<std::size_t>(videoWidth_) * static_cast<std::size_t>(videoHeight_) : 0;
}

void CTitleEngine::ClearOverlay() {
  // With no video connected there is nothing of the video's size to clear.
  if (ActivePixels() > 0) Publish(kZeroSlot, SourceOf(state_.load()));
}

std::shared_ptr<const imaging::Raster> CTitleEngine::PreloadTitle(const char16_t* path, std::string* why,
                                                                  std::string* warning) {
  return CTitlePictures::Shared().Get(path, CurrentImageAlpha(), why, warning);
}

Shortages CTitleEngine::TakeShortages() { return std::exchange(shortages_, Shortages{}); }

void CTitleEngine::SetImageAlpha(std::optional<ImageAlpha> alpha) {
  imageAlpha_.store(alpha ? static_cast<int>(*alpha) : -1, std::memory_order_relaxed);
}

ImageAlpha CTitleEngine::CurrentImageAlpha() const {
  const int chosen = imageAlpha_.load(std::memory_order_relaxed);
  return chosen < 0 ? ImageAlphaSetting() : static_cast<ImageAlpha>(chosen);
}

void CTitleEngine::Reset() {
  auto fresh = std::make_unique<CSessionRecord>();
  fresh->moduleInstance = record_.moduleInstance;
  fresh->mainWindow = record_.mainWindow;
  fresh->preferencesWindow = record_.preferencesWindow;
  record_ = *fresh;
  RecordChanged();
  loadedPath_[0] = u'\0';
  onAir_.currentPath[0] = u'\0';
  fadeIn_.store(0, std::memory_order_relaxed);
  fadeOut_.store(0, std::memory_order_relaxed);
  titleOn_.store(false, std::memory_order_relaxed);
  if (slots_[0]) Publish(kZeroSlot, kZeroSlot);
}

bool CTitleEngine::SetViewTurn(const ViewTurn& turn) {
  if (!turn.valid()) return false;
  turn_ = turn;
  turnedFrom_.reset();
  turned_.reset();
  if (slots_[0] && videoWidth_ > 0) Prepare(loadedPath_);
  return true;
}

std::shared_ptr<const imaging::Raster> CTitleEngine::Turned(const std::shared_ptr<const imaging::Raster>& shown) {
  if (turn_.identity()) return shown;
  if (shown != turnedFrom_) {
    imaging::Raster coded = TurnTitle(*shown, turn_);
    turned_ = coded.empty() ? nullptr : std::make_shared<const imaging::Raster>(std::move(coded));
    turnedFrom_ = turned_ ? shown : nullptr;
  }
  return turned_;
}

const CSessionRecord& CTitleEngine::Placement() {
  const int right = videoWidth_ - visibleWidth_, below = videoHeight_ - visibleHeight_;
  if (!slots_[0] || (turn_.identity() && right <= 0 && below <= 0)) return record_;
  placed_ = PlacedInPadded(record_, turn_, right, below);
  return placed_;
}

void CTitleEngine::Prepare(const char16_t* path) {
  // A title read ahead and still held somewhere goes on air even if its file
  // has gone since; one changed since is read again.
  const std::shared_ptr<const imaging::Raster> shown =
      CTitlePictures::Shared().Get(path, CurrentImageAlpha(), nullptr, nullptr, CTitlePictures::IfGone::LastRead);
  if (!shown) return;
  const std::shared_ptr<const imaging::Raster> picture = Turned(shown);
  if (!picture) return;
  if (path != loadedPath_) CopyFixed(loadedPath_, path);
  const CSessionRecord& placement = Placement();
  const bool reusable = slots_[0] && OverlayIsReusable(*picture, width_, height_, placement);
  const SlotContent content = reusable ? SlotContentOf(picture, placement) : SlotContent{};
  if (reusable) {
    for (int k = 1; k < kSlots; ++k) {
      if (slotContent_[k] != content) continue;
      // Nothing is written to the slot, so a frame may still be reading it.
      PlaceTitleAgain(*picture, placement, width_, height_, canvas_.get(), &canvasArea_);
      Publish(k, SourceOf(state_.load()));
      return;
    }
  }
  const int slot = slots_[0] ? FreeSlot() : kZeroSlot;
  std::uint8_t* target = slots_[0] ? slots_[slot].get() : nullptr;
  const int width = slots_[0] ? width_ : kUnconnectedWidth, height = slots_[0] ? height_ : kUnconnectedHeight;
  if (slots_[0]) slotContent_[slot] = {};
  // Only where the slot's last title was and where this one goes is written.
  if (PrepareTitle(*picture, placement, order_, width, height, canvas_.get(), &canvasArea_, target, &slotAreas_[slot],
                   nullptr, &shortages_)) {
    const CanvasArea& a = slotAreas_[slot];
    spans_[slot] = BlendSpans::Of(target, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_),
                                  static_cast<std::size_t>(width_), static_cast<std::size_t>(a.y0),
                                  static_cast<std::size_t>(a.y1));
    slotContent_[slot] = content;
    Publish(slot, SourceOf(state_.load()));
  }
}

CTitleEngine::SlotContent CTitleEngine::SlotContentOf(const std::shared_ptr<const imaging::Raster>& picture,
                                        const CSessionRecord& r) {
  return {picture, r.X_Offset, r.Y_Offset, r.corner, r.render, r.over_flow, r.graphic_opac, r.maskColor};
}

CTitleEngine::Take CTitleEngine::ApplyTitle(const CSessionRecord& caller, std::string* why) {
  if (fadeIn_.load(std::memory_order_relaxed) > 0) {
    if (why) *why = "a fade-in was running; the take was dropped";
    return Take::FadeInRunning;
  }
  // Read before anything changes, so that a title that cannot be read leaves
  // the program as it was. Held, Prepare below reads no file again.
  std::string reason;
  const std::shared_ptr<const imaging::Raster> shown = CTitlePictures::Shared().Get(
      caller.currentPath, CurrentImageAlpha(), &reason, nullptr, CTitlePictures::IfGone::LastRead);
  if (!shown) {
    if (why) *why = caller.currentPath[0] == u'\0' ? "no title was chosen" : reason;
    return Take::Unreadable;
  }
  // Acquire: a fade-out seen ended was taken off air before (see Composite).
  const bool fadingOut = fadeOut_.load(std::memory_order_acquire) > 0;
  if (slots_[0]) {
    // The title on air becomes the cross-fade source; one still fading out
    // vanishes at once instead.
    if (ActivePixels() > 0) {
      const int current = fadingOut ? kZeroSlot : CurrentOf(state_.load());
      Publish(current, current);
    }
  } else {
    shortages_.fadeBuffer = true;
  }
  ApplyTitleFields(record_, caller);
  RecordChanged();
  if (fadingOut) {
    const Fade out{record_.fade_out, fadeOut_.load(std::memory_order_relaxed)};
    fadeIn_.store(out.Reversed(record_.fade_in).remaining, std::memory_order_relaxed);
    fadeOut_.store(0, std::memory_order_relaxed);
  } else {
    fadeOut_.store(0, std::memory_order_relaxed);
    fadeIn_.store(Fade::Start(record_.fade_in).remaining, std::memory_order_relaxed);
  }
  // With no video connected the buffers are still at 320 x 240, and so is the title.
  Prepare(record_.currentPath);
  titleOn_.store(true, std::memory_order_relaxed);
  ApplyTitleFields(onAir_, record_);
  return Take::OnAir;
}

void CTitleEngine::FadeOutTitle(double seconds) {
  if (fadeOut_.load(std::memory_order_relaxed) > 0 || !titleOn()) return;
  record_.fade_out = seconds;
  RecordChanged();
  const Fade in{record_.fade_in, fadeIn_.load(std::memory_order_relaxed)};
  const std::int32_t out = (in.running() ? in.Reversed(seconds) : Fade::Start(seconds)).remaining;
  fadeIn_.store(0, std::memory_order_relaxed);
  fadeOut_.store(std::max(out, 0), std::memory_order_relaxed);
  if (out <= 0) ClearOverlay();
  titleOn_.store(false, std::memory_order_relaxed);
}

void CTitleEngine::RemoveTitle(double seconds) {
  const std::int32_t out = Fade::Units(seconds);
  fadeIn_.store(0, std::memory_order_relaxed);
  fadeOut_.store(std::max(out, 0), std::memory_order_relaxed);
  if (out <= 0) ClearOverlay();
  titleOn_.store(false, std::memory_order_relaxed);
}

bool CTitleEngine::ChangesFrames() const {
  if (streamPixels_.load(std::memory_order_relaxed) == 0 || !slots_[0]) return false;
  const Fades now = fades();
  return CurrentOf(state_.load()) != kZeroSlot || now.in.running() || now.out.running();
}

void CTitleEngine::Composite(std::uint8_t* frame, std::int64_t frameDuration) {
  const std::size_t pixels = streamPixels_.load(std::memory_order_relaxed);
  if (pixels == 0 || !slots_[0]) return;
  // Announce the slots this frame reads, then make sure they are still the
  // ones on air: a control thread that changed them in between sees the
  // announcement or is seen here.
  std::uint32_t state = state_.load();
  for (;;) {
    inUse_.store(state);
    const std::uint32_t again = state_.load();
    if (again == state) break;
    state = again;
  }
  const Fades before = fades();
  Fades after = before;
  const int current = CurrentOf(state);
  bool gone = false;
  // With nothing on air and no fade running, every byte would stay as it is.
  if (current != kZeroSlot || after.in.running() || after.out.running()) {
    const int source = SourceOf(state);
    const BlendSpans spans = spans_[current].Union(spans_[source]);
    gone = CompositeFrame(frame, pixels, slots_[current].get(), slots_[source].get(), after, frameDuration, &spans,
                          layout_);
  }
  if (gone) {
    // Off air before the counter shows the fade-out ended: an apply that finds
    // no fade-out running must find the zero slot on air, not the faded title
    // to cross-fade from.
    std::uint32_t cleared = state;
    state_.compare_exchange_strong(cleared, Pack(kZeroSlot, SourceOf(state), (state >> 16) + 1));
  }
  // A control call that set a counter meanwhile wins over this frame's step.
  std::int32_t expected = before.in.remaining;
  if (after.in.remaining != expected) fadeIn_.compare_exchange_strong(expected, after.in.remaining);
  expected = before.out.remaining;
  if (after.out.remaining != expected) fadeOut_.compare_exchange_strong(expected, after.out.remaining);
  inUse_.store(kIdle);
}

}  // namespace vordic
