#pragma once
// A pattern source and a sink that sees every frame: the ends of test
// pipelines, and what the host builds its own ends on.

#include <functional>

#include "platform/dshow/source.h"

namespace vordic {

inline constexpr CLSID CLSID_PatternSource = MakeGuid("{6C1E3D0A-57B2-4F0E-9C1D-2B7A0E5F4A11}");
inline constexpr CLSID CLSID_FrameSink = MakeGuid("{6C1E3D0A-57B2-4F0E-9C1D-2B7A0E5F4A12}");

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

class CFrameSink : public CBaseFilter {
 public:
  // A failure stops the stream and goes back upstream.
  using Callback =
      std::function<HRESULT(long index, const std::uint8_t* data, std::size_t size, IMediaSample* sample)>;
  // subtype MEDIASUBTYPE_NULL takes any video.
  CFrameSink(const GUID& subtype, Callback onFrame);
  ~CFrameSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPinObject(int n) override;
  long FramesReceived() const { return received_.load(); }

 private:
  class Pin;
  friend class Pin;
  GUID subtype_;
  Callback onFrame_;
  std::atomic<long> received_{0};
  std::unique_ptr<CBaseInputPin> input_;
};

}  // namespace vordic
