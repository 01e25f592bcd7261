#pragma once
// A source filter: one output pin and a streaming thread of its own that
// fills buffers and pushes them downstream from Run until Stop or the end.

#include <atomic>
#include <thread>

#include "platform/dshow/base_filter.h"

namespace vordic {

class CSourceFilter;

class CSourceOutputPin : public CBaseOutputPin {
 public:
  CSourceOutputPin(CSourceFilter* filter, const char16_t* name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  CSourceFilter* source_;
};

class CSourceFilter : public CBaseFilter {
 public:
  CSourceFilter(const char* name, const CLSID& clsid, const AM_MEDIA_TYPE& type);
  ~CSourceFilter() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPinObject(int n) override { return n == 0 ? &output_ : nullptr; }
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Stop() override;

  const AM_MEDIA_TYPE& MediaType() const { return type_; }
  CSourceOutputPin* Output() { return &output_; }
  // Frames pushed so far.
  long FramesDelivered() const { return delivered_.load(); }

 protected:
  // Fills the next frame (index counts from 0) and sets its times; false ends
  // the stream.
  virtual bool FillFrame(long index, IMediaSample* sample) = 0;
  // Stops the thread; a subclass whose FillFrame uses its own members calls it
  // from its destructor.
  void StopThread();

 private:
  void Stream();

  AM_MEDIA_TYPE type_;
  CSourceOutputPin output_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> delivered_{0};
};

}  // namespace vordic
