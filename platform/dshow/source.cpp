/*
 * Provides a source filter whose single output pin offers exactly one media type, with a streaming
 * thread of its own. Run starts the thread once the pin is connected. The thread takes a buffer
 * from the pin's allocator, has the subclass's FillFrame fill it, and delivers it. It stops when
 * FillFrame returns false, a delivery fails, or StopThread sets stopping_ and decommits the
 * allocator to wake it and then joins it.
 */
#include "platform/dshow/source.h"

namespace vordic {

CSourceOutputPin::CSourceOutputPin(CSourceFilter* filter, const char16_t* name)
    : CBaseOutputPin(filter, name), source_(filter) {}

HRESULT CSourceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  // Only a type equal to the filter's own passes, so a connection can only ever use that one type.
  return *mt == source_->MediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSourceOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *mt = source_->MediaType();
  return S_OK;
}

HRESULT CSourceOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  ALLOCATOR_PROPERTIES want = *props;
  want.cBuffers = std::max(want.cBuffers, 3);
  // Example: downstream asks for 1 buffer of 0 bytes and lSampleSize is 614400, so 3 buffers of
  // 614400 bytes are requested.
  want.cbBuffer = std::max<std::int32_t>(want.cbBuffer, static_cast<std::int32_t>(source_->MediaType().lSampleSize));
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator that grants buffers smaller than one frame fails the connection.
  return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

CSourceFilter::CSourceFilter(const char* name, const CLSID& clsid, const AM_MEDIA_TYPE& type)
    : CBaseFilter(name, nullptr, clsid), type_(type), output_(this, u"Output") {}

CSourceFilter::~CSourceFilter() { StopThread(); }

HRESULT CSourceFilter::Run(REFERENCE_TIME start) {
  // Read before the base Run changes the state, so a Run from Paused starts the thread but a
  // second Run while running does not.
  const bool starting = State() != State_Running;
  HRESULT hr = CBaseFilter::Run(start);
  if (SUCCEEDED(hr) && starting && !thread_.joinable() && output_.IsConnected()) {
    stopping_ = false;
    thread_ = std::thread([this] { Stream(); });
  }
  return hr;
}

void CSourceFilter::StopThread() {
  stopping_ = true;
  // A thread waiting for a buffer wakes when the allocator is decommitted.
  if (IMemAllocator* a = output_.Allocator()) a->Decommit();
  if (thread_.joinable()) thread_.join();
}

HRESULT CSourceFilter::Stop() {
  StopThread();
  return CBaseFilter::Stop();
}

void CSourceFilter::Stream() {
  for (long index = 0; !stopping_; ++index) {
    IMediaSample* sample = nullptr;
    // Fails once StopThread has decommitted the allocator; the thread then ends without an end of
    // stream.
    if (FAILED(output_.GetDeliveryBuffer(&sample))) return;
    if (!FillFrame(index, sample)) {
      sample->Release();
      break;
    }
    const HRESULT hr = output_.Deliver(sample);
    sample->Release();
    if (FAILED(hr)) {
      // A failure caused by stopping is expected and is not reported.
      if (!stopping_) NotifyEvent(EC_ERRORABORT, hr);
      return;
    }
    delivered_.fetch_add(1);
  }
  // Sent only when FillFrame ended the stream, not when Stop ended it.
  if (!stopping_) output_.DeliverEndOfStream();
}

}  // namespace vordic
