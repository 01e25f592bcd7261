#pragma once
// Transform filters: a copy transform from an input sample to an output sample,
// and an in-place transform that changes the received buffer itself whenever
// upstream and downstream share one allocator.

#include <memory>
#include <mutex>

#include "platform/dshow/base_filter.h"

namespace vordic {

class CTransformFilter;

// Known to FindPin as "In", whatever its name, so that a host finds it the
// same way in every transform filter.
class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(CTransformFilter* filter, const char16_t* name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 protected:
  CTransformFilter* transform_;
};

// Known to FindPin as "Out".
class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(CTransformFilter* filter, const char16_t* name);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 protected:
  CTransformFilter* transform_;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* name, IUnknown* outer, const CLSID& clsid, const char16_t* inputName = u"XForm In",
                   const char16_t* outputName = u"XForm Out");
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPinObject(int n) override;
  HRESULT Stop() override;

  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) = 0;
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
  // Told of each type a pin connects with.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* mt) { return S_OK; }

  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();

  CBaseInputPin* Input() { return input_.get(); }
  CBaseOutputPin* Output() { return output_.get(); }

 protected:
  // Copies times and the sync-point and discontinuity flags.
  static void CopySampleProperties(IMediaSample* from, IMediaSample* to);

  std::unique_ptr<CBaseInputPin> input_;
  std::unique_ptr<CBaseOutputPin> output_;
  std::mutex receiveLock_;
};

class CTransInPlaceFilter : public CTransformFilter {
 public:
  // modifiesData: the transform writes the buffer, so a read-only one is copied first.
  CTransInPlaceFilter(const char* name, IUnknown* outer, const CLSID& clsid, HRESULT* result, bool modifiesData);

  virtual HRESULT Transform(IMediaSample* sample) = 0;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  // Not used by the in-place pins: they offer the upstream type.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override { return E_UNEXPECTED; }

  bool UsingDifferentAllocators() const;

 private:
  HRESULT Transform(IMediaSample*, IMediaSample*) final { return E_UNEXPECTED; }
  bool modifiesData_;
};

}  // namespace vordic
