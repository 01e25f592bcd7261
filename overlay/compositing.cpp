/*
 * Blends the prepared overlay into each frame and keeps the fade arithmetic behind it.
 * CompositeFrame picks one of three blends by the fade state and runs it only over the byte ranges
 * a BlendSpans gives. It then steps the fade by the frame duration that FrameDuration chose. Fade
 * stores its time left as a 32-bit count of 100-microsecond units. Every double result passes
 * through ToCounter, which pins it into range.
 */
#include "overlay/compositing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/blend_kernels.h"

namespace vordic {

std::int64_t FrameDuration(std::int64_t avgTimePerFrame, bool haveTimes, std::int64_t start, std::int64_t stop) {
  if (avgTimePerFrame > 0) return avgTimePerFrame;
  if (haveTimes && stop > start) return stop - start;
  return kDefaultFrameDuration;
}

std::int32_t Fade::ToCounter(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(std::clamp(value, lo, hi)));
}

int Fade::level() const {
  // seconds * 10000 is the whole fade in the same units as remaining. For a 2 s fade with 5000
  // left, k = 5000 / 20000 * 255 = 63.75, truncated to 63. The negated test also sends NaN and
  // negative ratios to 0.
  const double k = remaining / (seconds * 10000.0) * 255.0;
  if (!(k > 0.0)) return 0;
  return k >= 255.0 ? 255 : static_cast<int>(k);
}

void Fade::Advance(std::int64_t frameDuration) {
  if (frameDuration <= 0) frameDuration = kDefaultFrameDuration;
  // Multiplying by 0.001 turns 100-ns units into 100-µs units. A 333000 frame takes 333 off the
  // counter.
  remaining = ToCounter(remaining - static_cast<double>(frameDuration) * 0.001);
}

Fade Fade::Reversed(double newSeconds) const {
  if (!timed()) return {newSeconds, 0};
  // In 64 bits, so that no remaining time can overflow the difference.
  const std::int64_t elapsed = std::int64_t{Units(seconds)} - remaining;
  // Example: a 2 s fade (20000 units) with 15000 left has run 5000. Reversed as a 4 s fade, it
  // starts with 5000 * 4 / 2 = 10000 of 40000 units left.
  return {newSeconds, ToCounter(static_cast<double>(elapsed) * (newSeconds / seconds))};
}

BlendSpans BlendSpans::Whole(std::size_t pixelCount) {
  const std::size_t n = pixelCount;
  // These are offsets into the 3N/2-byte frame: luma 0..N, U N..5N/4, V 5N/4..3N/2. For N = 16
  // that is 0..16, 16..20 and 20..24.
  return {{0, n, n + n / 4}, {n, n + n / 4, n * 3 / 2}};
}

BlendSpans BlendSpans::Of(const std::uint8_t* overlayPlanes, std::size_t pixelCount) {
  BlendSpans s = Whole(pixelCount);
  // The alpha half sits 3N/2 bytes on, with its planes at the same offsets as the colour planes.
  // alpha[b] is therefore the alpha of colour byte b. An all-zero plane trims to begin == end.
  const std::uint8_t* alpha = overlayPlanes + pixelCount * 3 / 2;
  for (int p = 0; p < 3; ++p) {
    std::size_t b = s.begin[p], e = s.end[p];
    while (b < e && alpha[b] == 0) ++b;
    while (e > b && alpha[e - 1] == 0) --e;
    s.begin[p] = b;
    s.end[p] = e;
  }
  return s;
}

BlendSpans BlendSpans::Of(const std::uint8_t* overlayPlanes, std::size_t pixelCount, std::size_t width,
                          std::size_t firstRow, std::size_t endRow) {
  if (endRow <= firstRow || width == 0) return Empty();
  const std::size_t n = pixelCount, half = width / 2;
  // Each chroma row covers two luma rows and holds width/2 bytes. endRow rounds up, so an odd end
  // still covers its chroma row. For width 8 and rows 2..5, c0 = 1 * 4 = 4 and c1 = 3 * 4 = 12.
  const std::size_t c0 = firstRow / 2 * half, c1 = (endRow + 1) / 2 * half;
  BlendSpans s{{firstRow * width, n + c0, n + n / 4 + c0}, {endRow * width, n + c1, n + n / 4 + c1}};
  const BlendSpans whole = Whole(pixelCount);
  const std::uint8_t* alpha = overlayPlanes + pixelCount * 3 / 2;
  for (int p = 0; p < 3; ++p) {
    // Clamping to the whole plane keeps rows past the frame's end from reading beyond the alpha
    // half.
    std::size_t b = std::max(s.begin[p], whole.begin[p]), e = std::min(s.end[p], whole.end[p]);
    while (b < e && alpha[b] == 0) ++b;
    while (e > b && alpha[e - 1] == 0) --e;
    s.begin[p] = b;
    s.end[p] = e;
  }
  return s;
}

BlendSpans BlendSpans::Union(const BlendSpans& o) const {
  BlendSpans u;
  for (int p = 0; p < 3; ++p) {
    // An empty side adds nothing. Its begin, which may be 0, therefore cannot stretch the union
    // down to offset 0.
    const bool a = begin[p] < end[p], b = o.begin[p] < o.end[p];
    u.begin[p] = a && b ? std::min(begin[p], o.begin[p]) : a ? begin[p] : o.begin[p];
    u.end[p] = a && b ? std::max(end[p], o.end[p]) : a ? end[p] : o.end[p];
  }
  return u;
}

bool CompositeFrame(std::uint8_t* frame, std::size_t pixelCount, const std::uint8_t* overlayPlanes,
                    const std::uint8_t* fadeBuffer, Fades& fades, std::int64_t frameDuration, const BlendSpans* spans,
                    ChromaLayout layout) {
  const std::size_t half = pixelCount * 3 / 2;
  const BlendSpans whole = BlendSpans::Whole(pixelCount);
  const BlendSpans& where = spans ? *spans : whole;
  // Interleaved chroma is blended pair by pair over the union of the U and V
  // ranges; outside either one the overlay is zero and leaves the bytes as
  // they are.
  const std::size_t quarter = pixelCount / 4;
  // The range starts inverted, so with no non-empty chroma range no pair blend runs. Offsets are
  // taken relative to each chroma plane, which gives pair indices within 0..N/4.
  std::size_t pairsBegin = quarter, pairsEnd = 0;
  for (int p = 1; p < 3; ++p) {
    if (where.begin[p] >= where.end[p]) continue;
    const std::size_t plane = whole.begin[p];
    pairsBegin = std::min(pairsBegin, std::max(where.begin[p], plane) - plane);
    pairsEnd = std::max(pairsEnd, std::min(where.end[p], whole.end[p]) - plane);
  }
  // Runs a blend over each plane's range: frame, colour and alpha at the same
  // offset; then, for interleaved chroma, the pair blend over its pairs.
  auto each = [&](auto blend, auto blendPairs) {
    // An interleaved frame still has its own luma plane, so only plane 0 goes through blend; its
    // chroma goes through blendPairs.
    const int planes = layout == ChromaLayout::Planar ? 3 : 1;
    for (int p = 0; p < planes; ++p) {
      if (where.begin[p] < where.end[p]) blend(where.begin[p], where.end[p] - where.begin[p]);
    }
    if (layout == ChromaLayout::Interleaved && pairsBegin < pairsEnd) blendPairs(pairsBegin, pairsEnd - pairsBegin);
  };
  // The overlay's U and V planes (colour, alpha) from pair i on.
  auto chroma = [&](const std::uint8_t* planes, std::size_t i) {
    const std::size_t u = pixelCount + i, v = pixelCount + quarter + i;
    // Colour sits at offset u or v, and its alpha lies half bytes further on at the same offset.
    return kernels::ChromaOverlay{planes + u, planes + half + u, planes + v, planes + half + v};
  };
  std::uint8_t* const uv = frame + pixelCount;
  if (fades.in.running()) {
    if (fades.in.timed()) {
      // Without a fadeBuffer the frame is left untouched, but the fade still advances and ends on
      // time.
      if (fadeBuffer) {
        const int k = fades.in.level();
        each(
            [&](std::size_t q, std::size_t n) {
              kernels::BlendCrossFade(frame + q, overlayPlanes + q, overlayPlanes + half + q, fadeBuffer + q,
                                      fadeBuffer + half + q, n, k);
            },
            [&](std::size_t i, std::size_t n) {
              kernels::BlendCrossFadeUV(uv + 2 * i, chroma(overlayPlanes, i), chroma(fadeBuffer, i), n, k);
            });
      }
      fades.in.Advance(frameDuration);
      return false;
    }
    // An untimed fade-in ends at once and falls through to the plain blend below, so the title
    // shows on this frame.
    fades.in.remaining = 0;
  } else if (fades.out.running()) {
    if (fades.out.timed()) {
      const int k = fades.out.level();
      each([&](std::size_t q,
               std::size_t n) { kernels::BlendFadeOut(frame + q, overlayPlanes + q, overlayPlanes + half + q, n, k); },
           [&](std::size_t i, std::size_t n) { kernels::BlendFadeOutUV(uv + 2 * i, chroma(overlayPlanes, i), n, k); });
      fades.out.Advance(frameDuration);
      // While the counter is still above zero the title stays. An untimed fade-out skips the blend
      // entirely, so the title is gone from this frame.
      if (fades.out.running()) return false;
    }
    // A counter that stepped to zero or below ends the fade here and the title
    // is gone; it is never run on from a negative value.
    fades.out.remaining = 0;
    return true;
  }
  // This plain full-strength blend runs when no fade is running, or when a fade-in has just ended.
  each([&](std::size_t q,
           std::size_t n) { kernels::BlendNoFade(frame + q, overlayPlanes + q, overlayPlanes + half + q, n); },
       [&](std::size_t i, std::size_t n) { kernels::BlendNoFadeUV(uv + 2 * i, chroma(overlayPlanes, i), n); });
  return false;
}

}  // namespace vordic
