#pragma once
// The filter's title state: the authoritative session record, the overlay
// buffers and the fades. Putting titles on and off air prepares the overlay and
// arms the counters; each composited frame then plays the fade out.

#include <cstddef>
#include <cstdint>

#include "overlay/compositing.h"
#include "overlay/overlay_preparation.h"
#include "overlay/session_record.h"

namespace vordic {

class CTitleEngine {
 public:
  // Buffers for 320 x 240, the size titles are prepared at before any video is
  // connected; no video size yet.
  CTitleEngine();

  // A connected video format: buffers resized to it and cleared, and the last
  // loaded title prepared again. False when the buffers cannot be had; the
  // video size is then 0 and the buffers absent.
  bool SetVideoFormat(int width, int height, ChromaOrder order);

  void ApplyTitle(const CSessionRecord& caller);
  void FadeOutTitle(double seconds);
  void RemoveTitle(double seconds);

  // Blends one connected-size frame in place and advances a running fade.
  void Composite(std::uint8_t* frame, std::int64_t frameDuration);

  CSessionRecord& record() { return record_; }
  const CSessionRecord& record() const { return record_; }
  const char16_t* loadedPath() const { return loadedPath_; }
  char16_t* loadedPath() { return loadedPath_; }
  const FadeCounters& counters() const { return counters_; }
  bool titleOn() const { return titleOn_; }
  void setTitleOn(bool on) { titleOn_ = on; }
  int videoWidth() const { return videoWidth_; }
  int videoHeight() const { return videoHeight_; }
  ChromaOrder chromaOrder() const { return order_; }
  const COverlayBuffers& buffers() const { return buffers_; }

 private:
  // Bytes of overlay a clear or a copy touches: 3N of the connected video, 0
  // with none connected.
  std::size_t ActiveBytes() const;
  void ClearOverlay();

  CSessionRecord record_;
  FixedString loadedPath_{};
  COverlayBuffers buffers_;
  ChromaOrder order_ = ChromaOrder::I420;
  int videoWidth_ = 0;
  int videoHeight_ = 0;
  FadeCounters counters_;
  bool titleOn_ = false;
};

}  // namespace vordic
