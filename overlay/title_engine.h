#pragma once
// The filter's title state: the authoritative session record, the overlay
// buffers and the fades. Putting titles on and off air (the control thread)
// prepares the overlay and arms the counters; each composited frame (the
// streaming thread) then plays the fade out.
//
// The two threads share no lock. Counters and fade durations are atomics.
// Overlays live in a small pool of frame-sized slots: the control thread
// builds a title in a slot no frame is reading and then publishes which slot
// is on air and which is the cross-fade source in one atomic word, so a frame
// sees the old overlay or the new one, never a mix. The streaming thread
// announces the word it composites with, and the control thread waits for the
// frame to finish only before writing a slot that frame still reads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "overlay/compositing.h"
#include "overlay/overlay_preparation.h"
#include "overlay/title_image.h"
#include "overlay/view_turn.h"
#include "session/session_record.h"

namespace vordic {

class CTitleEngine {
 public:
  // Buffers for 320 x 240, the size titles are prepared at before any video is
  // connected; no video size yet.
  CTitleEngine();

  // Control thread, never while frames flow: a connected video format. The
  // buffers are resized to it and cleared and the last loaded title prepared
  // again. False when the buffers cannot be had; the video size is then 0 and
  // the buffers absent. With NV12 the frames Composite takes have their
  // chroma interleaved. visibleWidth x visibleHeight, when given, is the
  // picture itself at the top left of larger frames (padded to the sizes the
  // overlay takes): titles are placed at its corners, the rest never shows.
  bool SetVideoFormat(int width, int height, ChromaOrder order, int visibleWidth = 0, int visibleHeight = 0);
  // Control thread, never while frames flow: how a player turns the video to
  // show it. Titles are then placed and drawn so that they are shown upright
  // at the corner and offsets the record gives as the viewer sees it. False,
  // with nothing changed, for anything but a quarter turn.
  bool SetViewTurn(const ViewTurn& turn);
  const ViewTurn& viewTurn() const { return turn_; }

  // Any thread: decodes the title at path now, through the module's shared
  // pictures. While the caller holds what it returns, putting the title on air
  // reads the file again only if it changed (or was written in the seconds
  // before it was read), and needs it no more once it is gone. Null with the
  // reason; warning as DecodeTitleImage gives it.
  std::shared_ptr<const imaging::Raster> PreloadTitle(const char16_t* path, std::string* why, std::string* warning);
  // Control thread: the buffers that applying titles and connecting video
  // found missing since the last call, for the filter to tell the user of.
  Shortages TakeShortages();

  // Control thread: how non-Targa pictures' alpha counts from now on, in place
  // of the installed setting; nullopt goes back to the setting.
  void SetImageAlpha(std::optional<ImageAlpha> alpha);

  // Control thread, never while frames flow: the default session, nothing on
  // air and no title loaded, as if no startup store had been read.
  void Reset();

  // What became of a take.
  enum class Take {
    OnAir,          // the title goes on air
    FadeInRunning,  // dropped: a fade-in runs, and finishes first
    Unreadable,     // dropped: the title cannot be read; nothing changed
  };

  // Control thread. A take that is dropped changes nothing; why, when given,
  // then says why.
  Take ApplyTitle(const CSessionRecord& caller, std::string* why = nullptr);
  // Control thread: the title and placement the last take put on air, kept
  // while the record changes for the next one; empty path before any take.
  const CSessionRecord& onAirRecord() const { return onAir_; }
  void FadeOutTitle(double seconds);
  void RemoveTitle(double seconds);
  CSessionRecord& record() { return record_; }
  const CSessionRecord& record() const { return record_; }
  // To be called after the record's fade durations were changed directly.
  void RecordChanged();
  char16_t* loadedPath() { return loadedPath_; }
  const char16_t* loadedPath() const { return loadedPath_; }
  int videoWidth() const { return videoWidth_; }
  int videoHeight() const { return videoHeight_; }
  // The overlay on air and the cross-fade source, 3N bytes each at the
  // buffers' size; null when the buffers are absent.
  const std::uint8_t* CurrentOverlay() const;
  const std::uint8_t* FadeSource() const;
  int bufferWidth() const { return width_; }
  int bufferHeight() const { return height_; }

  // Any thread.
  Fades fades() const;
  bool titleOn() const { return titleOn_.load(std::memory_order_relaxed); }
  void setTitleOn(bool on) { titleOn_.store(on, std::memory_order_relaxed); }

  // Streaming thread: blends one connected-size frame in place and advances a
  // running fade. Neither allocates nor waits.
  void Composite(std::uint8_t* frame, std::int64_t frameDuration);
  // Whether Composite would change a frame now: a title on air or a fade
  // running. While not, a frame may pass without being made writable.
  bool ChangesFrames() const;

 private:
  static constexpr int kSlots = 4;  // slot 0 is all zero, for "no title"
  static constexpr std::uint32_t kIdle = 0xFFFFFFFFu;

  static std::uint32_t Pack(int current, int source, std::uint32_t serial);
  static int CurrentOf(std::uint32_t state) { return static_cast<int>(state & 0xFF); }
  static int SourceOf(std::uint32_t state) { return static_cast<int>((state >> 8) & 0xFF); }

  bool AllocatePool(int width, int height);
  ImageAlpha CurrentImageAlpha() const;
  void Publish(int current, int source);
  // A slot neither on air nor the source, once no frame reads it any more.
  int FreeSlot();
  std::size_t ActivePixels() const;
  void ClearOverlay();
  void Prepare(const char16_t* path);

  // -1: the installed setting; else an ImageAlpha.
  std::atomic<int> imageAlpha_{-1};

  Shortages shortages_;
  CSessionRecord record_;
  FixedString loadedPath_{};
  ChromaOrder order_ = ChromaOrder::I420;
  ChromaLayout layout_ = ChromaLayout::Planar;
  int width_ = 0, height_ = 0;  // of the buffers
  int videoWidth_ = 0, videoHeight_ = 0;
  int visibleWidth_ = 0, visibleHeight_ = 0;
  ViewTurn turn_;
  // The record with its corner and offsets as the coded picture has them:
  // turned with the view, and moved from the visible picture's corners to
  // the frame's in padded frames.
  CSessionRecord placed_;
  const CSessionRecord& Placement();
  // The title as the coded picture holds it; the last one turned is kept.
  std::shared_ptr<const imaging::Raster> Turned(const std::shared_ptr<const imaging::Raster>& shown);
  std::shared_ptr<const imaging::Raster> turnedFrom_, turned_;
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  // Zeroed by calloc, which leaves fresh pages untouched until written: the
  // pool costs only what titles use of it.
  std::unique_ptr<std::uint32_t[], Free> canvas_;
  std::unique_ptr<std::uint8_t[], Free> slots_[kSlots];
  // Where the canvas alpha and each slot may be non-zero.
  CanvasArea canvasArea_;
  CanvasArea slotAreas_[kSlots];
  // What each slot holds, when its overlay is reusable: the decoded picture
  // (kept, so that its address names it) and the record's fields it was
  // placed by. A cut back to a title still in a slot then writes nothing.
  struct SlotContent {
    std::shared_ptr<const imaging::Raster> picture;
    std::int32_t x = 0, y = 0, corner = 0, render = 0, overflow = 0, opacity = 0;
    std::uint32_t mask = 0;
    bool operator==(const SlotContent&) const = default;
  };
  static SlotContent SlotContentOf(const std::shared_ptr<const imaging::Raster>& picture, const CSessionRecord& r);
  SlotContent slotContent_[kSlots];
  // Where each slot may be non-zero; written before the slot is published.
  BlendSpans spans_[kSlots];
  std::uint32_t serial_ = 0;

  std::atomic<std::size_t> streamPixels_{0};
  std::atomic<std::uint32_t> state_{0};
  std::atomic<std::uint32_t> inUse_{kIdle};
  std::atomic<std::int32_t> fadeIn_{0}, fadeOut_{0};
  std::atomic<double> fadeInSeconds_{0.0}, fadeOutSeconds_{0.0};
  std::atomic<bool> titleOn_{false};
  CSessionRecord onAir_{};
};

}  // namespace vordic
