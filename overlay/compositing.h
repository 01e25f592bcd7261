#pragma once
// The per-frame work: the prepared overlay blended into a 4:2:0 frame in place,
// with a running fade advanced by one frame duration per frame.

#include <cstddef>
#include <cstdint>

namespace vordic {

inline constexpr std::int64_t kDefaultFrameDuration = 333000;

// The frame duration in 100-ns units: the media type's AvgTimePerFrame when
// set, else stop - start of a sample whose times could be read, else 33.3 ms.
// A duration that is not positive falls through to the next rule: it would
// stall or reverse a fade.
std::int64_t FrameDuration(std::int64_t avgTimePerFrame, bool haveTimes, std::int64_t start, std::int64_t stop);

// One fade: its duration in seconds, as the record gives it, and the time left
// in 100-microsecond units. It runs while remaining is above 0. The duration
// can change while the fade runs; the level then follows the new one.
struct Fade {
  double seconds = 0.0;
  std::int32_t remaining = 0;

  // Seconds or a float result to a 32-bit counter, truncated towards zero;
  // out-of-range values are pinned and NaN gives 0.
  static std::int32_t ToCounter(double value);
  static std::int32_t Units(double seconds) { return ToCounter(seconds * 10000.0); }
  // The whole of a fade of seconds, about to start.
  static Fade Start(double seconds) { return {seconds, Units(seconds)}; }

  bool running() const { return remaining > 0; }
  // A duration that is not positive (or not a number) leaves nothing to
  // measure the fade against.
  bool timed() const { return seconds * 10000.0 > 0.0; }
  // The fade weight k: 255 at the start of the fade, 0 at its end, clamped to
  // 0..255.
  int level() const;
  // One frame on. A frameDuration that is not positive would stall the fade
  // or run it backwards, so such a frame counts as kDefaultFrameDuration.
  void Advance(std::int64_t frameDuration);
  // The opposite fade, of seconds, starting from the strength this one
  // reached: its elapsed part mapped onto the new scale. A fade that is not
  // timed has no scale, and the new one then starts finished.
  Fade Reversed(double seconds) const;
};

// A title's fades. At most one runs; should a frame that overlaps a control
// call see both running, the fade-in wins.
struct Fades {
  Fade in, out;
};

// Where in a frame's 3N/2 bytes an overlay may differ from zero, one byte range
// per plane. Blending with an all-zero overlay leaves every byte as it is, so
// only these ranges need the work: for a lower-third title, a tenth of the frame.
struct BlendSpans {
  std::size_t begin[3];
  std::size_t end[3];

  static BlendSpans Whole(std::size_t pixelCount);
  // From the alpha half of an overlay of pixelCount luma samples: a byte with
  // alpha 0 is premultiplied to colour 0.
  static BlendSpans Of(const std::uint8_t* overlayPlanes, std::size_t pixelCount);
  // The same for an overlay of the given width that is zero outside rows
  // firstRow to endRow (even), which alone are read.
  static BlendSpans Of(const std::uint8_t* overlayPlanes, std::size_t pixelCount, std::size_t width,
                       std::size_t firstRow, std::size_t endRow);
  static BlendSpans Empty() { return {{0, 0, 0}, {0, 0, 0}}; }
  BlendSpans Union(const BlendSpans& other) const;
};

// How a frame's chroma follows its luma: two planes of pixelCount / 4 bytes
// each (I420, YV12), or one plane of pixelCount / 4 U,V pairs (NV12). The
// overlay keeps its two planes either way, U first for the interleaved frame,
// and blends the same bytes into both.
enum class ChromaLayout { Planar, Interleaved };

// Blends one frame of pixelCount luma samples (3 x pixelCount / 2 bytes) with
// overlayPlanes (3 x pixelCount bytes, colour half then alpha half; all zero
// for no title) and, during a fade-in, fadeBuffer as the cross-fade source,
// and advances the running fade by frameDuration. Without a fadeBuffer a
// fade-in leaves frames as they are until it ends. A fade that is not timed
// ends at once: a fade-in shows the title, a fade-out removes it. A fade-out
// (or a removal over time) whose counter steps to zero or below ends on that
// frame. True when a fade-out ended: the title is gone, and the caller puts an
// all-zero overlay in its place. spans, when given, must cover every non-zero
// byte of both overlays; the result is the same. spans count in the
// overlay's planes whatever the frame's layout.
bool CompositeFrame(std::uint8_t* frame, std::size_t pixelCount, const std::uint8_t* overlayPlanes,
                    const std::uint8_t* fadeBuffer, Fades& fades, std::int64_t frameDuration,
                    const BlendSpans* spans = nullptr, ChromaLayout layout = ChromaLayout::Planar);

}  // namespace vordic
