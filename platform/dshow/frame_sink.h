#pragma once
// A renderer that hands every frame it receives to a callback: where a graph
// ends when its frames go to a file, a stream or a test's checks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dshow/base_filter.h"

namespace vordic {

inline constexpr CLSID CLSID_FrameSink = MakeGuid("{6C1E3D0A-57B2-4F0E-9C1D-2B7A0E5F4A12}");

class CFrameSink : public CBaseFilter {
 public:
  // A failure stops the stream and goes back upstream.
  using Callback = std::function<HRESULT(long index, const std::uint8_t* data, std::size_t size, IMediaSample* sample)>;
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
