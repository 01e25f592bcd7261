/*
 * Builds a source filter whose frame bytes are a formula of frame index and byte position, so
 * tests can rebuild the expected bytes with the static Fill and compare them with what reaches a
 * sink.
 */
#include "tests/support/test_filters.h"

#include <algorithm>

namespace vordic {
namespace {

REFERENCE_TIME FrameTime(const PatternOptions& o) {
  // Frame length in 100 ns units: 30/1 gives 333333.
  return static_cast<REFERENCE_TIME>(10000000LL * o.rateDenominator / o.rateNumerator);
}

AM_MEDIA_TYPE PatternType(const PatternOptions& o) {
  // With avgTimePerFrame false the type's frame time is 0.
  return MakeVideoType(o.subtype, o.width, o.height, o.avgTimePerFrame ? FrameTime(o) : 0);
}

}  // namespace

CPatternSource::CPatternSource(const PatternOptions& options)
    : CSourceFilter("pattern source", CLSID_PatternSource, PatternType(options)), options_(options) {}

CPatternSource::~CPatternSource() { StopThread(); }

void CPatternSource::Fill(const PatternOptions& o, long index, std::uint8_t* out) {
  const std::size_t size = FrameBytes(o.subtype, o.width, o.height);
  const int w = o.width;
  // Diagonal ramps that move with the frame index; every byte value occurs.
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t x = i % static_cast<std::size_t>(w), y = i / static_cast<std::size_t>(w);
    // Each byte mixes column, row, frame index and a term derived from i, truncated to 8 bits.
    out[i] = static_cast<std::uint8_t>(x + 3 * y + 7 * static_cast<std::size_t>(index) + (i * 2654435761u >> 28));
  }
}

bool CPatternSource::FillFrame(long index, IMediaSample* sample) {
  // No frame is produced at or past options_.frames.
  if (index >= options_.frames) return false;
  std::uint8_t* p = nullptr;
  sample->GetPointer(&p);
  // The data length comes from the media type's sample size.
  const std::int32_t size = static_cast<std::int32_t>(MediaType().lSampleSize);
  Fill(options_, index, p);
  sample->SetActualDataLength(size);
  if (options_.timestamps) {
    // Frame 2 at 30/1 spans 666666 to 999999.
    const REFERENCE_TIME start = index * FrameTime(options_), stop = start + FrameTime(options_);
    sample->SetTime(&start, &stop);
  }
  sample->SetSyncPoint(true);
  return true;
}

}  // namespace vordic
