/*
 * Implements two kinds of transform filter on shared input and output pins that forward type
 * checks, samples and end of stream to the filter. The copy filter takes a buffer from the output
 * pin for each received sample, copies its times and flags, calls Transform(in, out) and delivers
 * the result. The in-place filter swaps in pins whose only type is the upstream one and which pass
 * one allocator through from downstream to upstream. Its Receive then transforms the received
 * sample itself, copying only when the allocators differ or a writing transform gets a read-only
 * buffer. receiveLock_ serialises Receive with Stop.
 */
#include "platform/dshow/transform.h"

#include <cstring>

namespace vordic {
namespace {

// Input pin of the in-place filter: the output must carry the input's type unchanged, so both
// sides are checked.
class CInPlaceInputPin : public CTransformInputPin {
 public:
  using CTransformInputPin::CTransformInputPin;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    HRESULT hr = transform_->CheckInputType(mt);
    if (hr != S_OK) return hr;
    // Frames pass through unchanged in type: downstream must take this one too.
    IPin* downstream = transform_->Output()->GetConnected();
    // With no downstream connection yet, only the filter's own check applies.
    return downstream ? downstream->QueryAccept(mt) : S_OK;
  }

  // Upstream writes straight into the buffers downstream will get.
  HRESULT GetAllocator(IMemAllocator** allocator) override {
    if (!allocator) return E_POINTER;
    // Falls back to the base allocator while the output is unconnected.
    if (IMemInputPin* downstream = transform_->Output()->InputPin()) return downstream->GetAllocator(allocator);
    return CTransformInputPin::GetAllocator(allocator);
  }
};

class CInPlaceOutputPin : public CTransformOutputPin {
 public:
  using CTransformOutputPin::CTransformOutputPin;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    HRESULT hr = transform_->CheckInputType(mt);
    if (hr != S_OK) return hr;
    IPin* upstream = transform_->Input()->GetConnected();
    // Mirrors the input pin's check: the upstream pin must accept the same type, because the
    // output type always equals the input type.
    return upstream ? upstream->QueryAccept(mt) : S_OK;
  }

  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    // One type is offered, the input's current type, and none before the input connects.
    if (position != 0 || !transform_->Input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *mt = transform_->Input()->CurrentMediaType();
    return S_OK;
  }

  // Hands downstream the allocator upstream already uses, so samples pass
  // through without a copy; else falls back to a buffer of our own.
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override {
    *allocator = transform_->Input()->Allocator();
    if (*allocator) {
      (*allocator)->AddRef();
      // The allocator is offered as not read-only; if downstream refuses it, the reference is
      // dropped and the base decides an allocator.
      if (SUCCEEDED(pin->NotifyAllocator(*allocator, false))) return S_OK;
      (*allocator)->Release();
      *allocator = nullptr;
    }
    return CTransformOutputPin::DecideAllocator(pin, allocator);
  }
};

}  // namespace

CTransformInputPin::CTransformInputPin(CTransformFilter* filter, const char16_t* name)
    : CBaseInputPin(filter, name, u"In"), transform_(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  HRESULT hr = transform_->CheckInputType(mt);
  if (hr != S_OK) return hr;
  // Once the output is connected, the new input type must also work with the output type already
  // chosen.
  if (transform_->Output()->IsConnected()) {
    return transform_->CheckTransform(mt, &transform_->Output()->CurrentMediaType());
  }
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const AM_MEDIA_TYPE* mt) { return transform_->SetMediaType(PINDIR_INPUT, mt); }

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Only an S_OK from the base pin's Receive passes the sample to the filter; any other result
  // goes back upstream unchanged.
  return hr == S_OK ? transform_->Receive(sample) : hr;
}

HRESULT CTransformInputPin::EndOfStream() { return transform_->EndOfStream(); }

CTransformOutputPin::CTransformOutputPin(CTransformFilter* filter, const char16_t* name)
    : CBaseOutputPin(filter, name, u"Out"), transform_(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // Output types come from the input type, so the output cannot connect before the input does.
  if (!transform_->Input()->IsConnected()) return E_UNEXPECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!transform_->Input()->IsConnected()) return E_INVALIDARG;
  return transform_->CheckTransform(&transform_->Input()->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (!transform_->Input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  // The subclass enumerates the output types; position is passed on unchanged.
  return transform_->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::SetMediaType(const AM_MEDIA_TYPE* mt) {
  return transform_->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  return transform_->DecideBufferSize(allocator, props);
}

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, const CLSID& clsid, const char16_t* inputName,
                                   const char16_t* outputName)
    : CBaseFilter(name, outer, clsid),
      input_(std::make_unique<CTransformInputPin>(this, inputName)),
      output_(std::make_unique<CTransformOutputPin>(this, outputName)) {}

CTransformFilter::~CTransformFilter() = default;

CBasePin* CTransformFilter::GetPinObject(int n) {
  // Pin 0 is the input, pin 1 the output, and any other index gives null.
  return n == 0 ? static_cast<CBasePin*>(input_.get()) : n == 1 ? output_.get() : nullptr;
}

HRESULT CTransformFilter::Stop() {
  // Decommitting first wakes a sender blocked on a buffer; the receive lock
  // then waits for a sample in flight to finish.
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard lock(receiveLock_);
  return hr;
}

// A copy filter must override this; the default fails every sample.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

void CTransformFilter::CopySampleProperties(IMediaSample* from, IMediaSample* to) {
  REFERENCE_TIME start = 0, stop = 0;
  // Times are copied only when the input has them; otherwise the output's are cleared so the
  // buffer does not carry stale times.
  if (from->GetTime(&start, &stop) == S_OK)
    to->SetTime(&start, &stop);
  else
    to->SetTime(nullptr, nullptr);
  to->SetSyncPoint(from->IsSyncPoint() == S_OK);
  to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  std::lock_guard lock(receiveLock_);
  // A sample that arrives after Stop has taken and released the lock is refused.
  if (State() == State_Stopped) return VFW_E_WRONG_STATE;
  IMediaSample* out = nullptr;
  HRESULT hr = output_->GetDeliveryBuffer(&out);
  if (FAILED(hr)) return hr;
  CopySampleProperties(sample, out);
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = output_->Deliver(out);
  } else if (hr == S_FALSE) {
    NotifyEvent(EC_QUALITY_CHANGE);
    hr = S_OK;
  }
  // Released on every path once obtained; Deliver takes its own reference if it keeps the sample.
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() { return output_->IsConnected() ? output_->DeliverEndOfStream() : S_OK; }

CTransInPlaceFilter::CTransInPlaceFilter(const char* name, IUnknown* outer, const CLSID& clsid, HRESULT*,
                                         bool modifiesData)
    : CTransformFilter(name, outer, clsid, u"Input", u"Output"), modifiesData_(modifiesData) {
  // Replaces the pins the base constructor made, so the in-place rules above govern connection.
  input_ = std::make_unique<CInPlaceInputPin>(this, u"Input");
  output_ = std::make_unique<CInPlaceOutputPin>(this, u"Output");
}

// Equal allocators mean the received sample's buffer is already one downstream accepts.
bool CTransInPlaceFilter::UsingDifferentAllocators() const { return input_->Allocator() != output_->Allocator(); }

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  // Our own buffers, used only when a copy is needed, match upstream's.
  ALLOCATOR_PROPERTIES want;
  if (IMemAllocator* upstream = input_->Allocator()) upstream->GetProperties(&want);
  // Example: when upstream reports 0 bytes and lSampleSize is 8294400, the copy buffers are
  // 8294400 bytes each.
  if (want.cbBuffer <= 0) want.cbBuffer = static_cast<std::int32_t>(input_->CurrentMediaType().lSampleSize);
  if (want.cBuffers <= 0) want.cBuffers = 2;
  ALLOCATOR_PROPERTIES actual;
  return allocator->SetProperties(&want, &actual);
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  std::lock_guard lock(receiveLock_);
  if (State() == State_Stopped) return VFW_E_WRONG_STATE;
  IMediaSample* target = sample;
  // Copies when the buffer cannot go downstream as is, or when the transform writes and upstream
  // marked the buffer read-only.
  if (UsingDifferentAllocators() || (modifiesData_ && input_->ReadOnly())) {
    HRESULT hr = output_->GetDeliveryBuffer(&target);
    if (FAILED(hr)) return hr;
    std::uint8_t *src = nullptr, *dst = nullptr;
    sample->GetPointer(&src);
    target->GetPointer(&dst);
    // A sample longer than the target is cut short: 1000 bytes into an 800-byte buffer copies 800.
    const std::int32_t n = std::min(sample->GetActualDataLength(), target->GetSize());
    std::memcpy(dst, src, static_cast<std::size_t>(n));
    target->SetActualDataLength(n);
    CopySampleProperties(sample, target);
  } else {
    // Balances the Release below, since the received sample itself goes downstream.
    target->AddRef();
  }
  HRESULT hr = Transform(target);
  if (hr == S_OK) {
    hr = output_->Deliver(target);
  } else if (hr == S_FALSE) {
    NotifyEvent(EC_QUALITY_CHANGE);
    hr = S_OK;
  }
  target->Release();
  return hr;
}

}  // namespace vordic
