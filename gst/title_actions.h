#pragma once
// What an application asks of the element (apply, fade-out, remove) waits here
// until the buffer it is for. Actions are queued on the application's threads
// and carried out on the streaming thread right before a frame is composited,
// so the title engine has one control thread, the one that also composites.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/com/fixed_string.h"
#include "session/session_record.h"

namespace vordic::gst {

// No running time: the action is for the next buffer. Equal to GST_CLOCK_TIME_NONE.
inline constexpr std::uint64_t kNextBuffer = ~std::uint64_t{0};

// The fields of a session record that putting a title on air takes from its caller.
struct TitleSettings {
  FixedString path{};
  std::int32_t xOffset = 0, yOffset = 0;
  std::uint32_t maskColor = 0;
  std::int32_t corner = 0, render = 0, overflow = 0, autoCenter = 0;
  std::int32_t opacity = 0;
  double fadeIn = 0, fadeOut = 0;

  // The title properties, everything but the path: placement, mask colour,
  // corner, rendering, overflow, centring, opacity and fades.
  void TakeProperties(const CSessionRecord& record);
  void CopyInto(CSessionRecord& record) const;
};

struct TitleAction {
  enum class Kind { Apply, FadeOut, Remove };
  Kind kind = Kind::Apply;
  std::uint64_t runningTime = kNextBuffer;
  double seconds = 0;   // FadeOut and Remove
  TitleSettings title;  // Apply
};

class CActionQueue {
 public:
  static constexpr std::size_t kCapacity = 32;
  using Batch = std::array<TitleAction, kCapacity>;

  // Any thread. False when kCapacity actions are waiting already.
  bool Push(const TitleAction& action);

  // Streaming thread: moves the actions due at a buffer of running time
  // bufferTime into out and returns how many. They come in the order of their
  // running times, an action for the next buffer counting as at bufferTime, and
  // in the order they were queued among equals. A buffer without a running
  // time (kNextBuffer) takes only the actions for the next buffer.
  std::size_t TakeDue(std::uint64_t bufferTime, Batch& out);

  // Any thread: lock-free, for skipping the queue while nothing waits.
  bool empty() const { return waiting_.load(std::memory_order_acquire) == 0; }
  void Clear();

 private:
  std::mutex mutex_;
  std::array<TitleAction, kCapacity> entries_;  // in the order queued
  std::size_t count_ = 0;
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace vordic::gst
