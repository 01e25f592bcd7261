#include "overlay/compositing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "overlay/blend_kernels.h"

namespace vordic {
namespace {

bool HasDuration(double seconds) { return seconds * 10000.0 > 0.0; }

std::int32_t Step(std::int32_t remaining, std::int64_t frameDuration) {
  return ToCounter(remaining - static_cast<double>(frameDuration) * 0.001);
}

}  // namespace

std::int64_t FrameDuration(std::int64_t avgTimePerFrame, bool haveTimes, std::int64_t start, std::int64_t stop) {
  if (avgTimePerFrame > 0) return avgTimePerFrame;
  if (haveTimes && stop > start) return stop - start;
  return kDefaultFrameDuration;
}

std::int32_t ToCounter(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(std::clamp(value, lo, hi)));
}

int FadeLevel(std::int32_t remaining, double seconds) {
  const double k = remaining / (seconds * 10000.0) * 255.0;
  if (!(k > 0.0)) return 0;
  return k >= 255.0 ? 255 : static_cast<int>(k);
}

void CompositeFrame(std::uint8_t* frame, std::size_t pixelCount, std::uint8_t* overlayPlanes,
                    const std::uint8_t* fadeBuffer, FadeCounters& counters, double fade_in, double fade_out,
                    std::int64_t frameDuration) {
  const std::size_t half = pixelCount * 3 / 2;
  if (counters.fadeInRemaining > 0) {
    if (HasDuration(fade_in)) {
      if (overlayPlanes && fadeBuffer) {
        kernels::BlendCrossFade(frame, overlayPlanes, overlayPlanes + half, fadeBuffer, fadeBuffer + half, half,
                                FadeLevel(counters.fadeInRemaining, fade_in));
      }
      counters.fadeInRemaining = Step(counters.fadeInRemaining, frameDuration);
      return;
    }
    counters.fadeInRemaining = 0;
  } else if (counters.fadeOutRemaining > 0) {
    if (HasDuration(fade_out)) {
      if (overlayPlanes) {
        kernels::BlendFadeOut(frame, overlayPlanes, overlayPlanes + half, half,
                              FadeLevel(counters.fadeOutRemaining, fade_out));
      }
      counters.fadeOutRemaining = Step(counters.fadeOutRemaining, frameDuration);
      if (counters.fadeOutRemaining > 0) return;
    }
    counters.fadeOutRemaining = 0;
    if (overlayPlanes) std::memset(overlayPlanes, 0, 2 * half);
    return;
  }
  if (overlayPlanes) kernels::BlendNoFade(frame, overlayPlanes, overlayPlanes + half, half);
}

}  // namespace vordic
