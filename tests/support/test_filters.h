#pragma once
// A pattern source with bytes tests can recompute: the start of test pipelines.

#include <cstdint>

#include "platform/dshow/source.h"

namespace vordic {

inline constexpr CLSID CLSID_PatternSource = MakeGuid("{6C1E3D0A-57B2-4F0E-9C1D-2B7A0E5F4A11}");

struct PatternOptions {
  GUID subtype;
  int width;
  int height;
  int rateNumerator = 30;
  int rateDenominator = 1;
  bool timestamps = true;
  bool avgTimePerFrame = true;  // false leaves AvgTimePerFrame 0 in the type
  long frames = 30;
};

class CPatternSource : public CSourceFilter {
 public:
  explicit CPatternSource(const PatternOptions& options);
  ~CPatternSource() override;
  // The bytes of frame index, for tests to compare against.
  static void Fill(const PatternOptions& options, long index, std::uint8_t* out);

 protected:
  bool FillFrame(long index, IMediaSample* sample) override;

 private:
  PatternOptions options_;
};

}  // namespace vordic
