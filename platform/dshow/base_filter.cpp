/*
 * Implements pin connection, allocator negotiation between an output pin and an input pin, filter
 * state changes and pin lookup. Connect on the output side checks the peer, tries media types and
 * calls the peer's ReceiveConnection; each side then runs SetMediaType and CompleteConnect, and
 * failures unwind through BreakConnect. Pins keep no references of their own: AddRef and Release
 * go to the filter. Going from stopped to paused commits each connected pin's allocator through
 * Active, and stopping decommits it through Inactive.
 */
#include "platform/dshow/base_filter.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/dshow/allocator.h"

namespace vordic {

CBasePin::CBasePin(CBaseFilter* filter, const char16_t* name, PIN_DIRECTION direction, const char16_t* id)
    : CBaseObject("pin"), filter_(filter), name_(name), id_(id ? id : name), direction_(direction) {}

// Drops the reference taken when the connection was made.
CBasePin::~CBasePin() {
  if (connected_) connected_->Release();
}

HRESULT CBasePin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), out);
  return E_NOINTERFACE;
}

ULONG CBasePin::AddRef() { return filter_->AddRef(); }
ULONG CBasePin::Release() { return filter_->Release(); }

IBaseFilter* CBasePin::Filter() { return filter_; }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (!receivePin) return E_POINTER;
  // This is the filter's connection lock, separate from the lock Stop and Pause take.
  std::lock_guard lock(filterLock());
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // With a type given only that type is tried, and its failure skips BreakConnect.
  if (mt) return AttemptConnection(receivePin, mt);
  // Our own types first, then those the other pin offers.
  AM_MEDIA_TYPE candidate;
  for (IPin* offerer : {static_cast<IPin*>(this), receivePin}) {
    // Enumeration ends at the first result other than S_OK; candidate is overwritten on each step.
    for (int i = 0; offerer->EnumMediaType(i, &candidate) == S_OK; ++i) {
      if (SUCCEEDED(AttemptConnection(receivePin, &candidate))) return S_OK;
    }
  }
  BreakConnect();
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (CheckMediaType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Set before ReceiveConnection so the link exists while the peer and CompleteConnect run; each
  // failure path below undoes it.
  connected_ = receivePin;
  connected_->AddRef();
  mt_ = *mt;
  HRESULT hr = receivePin->ReceiveConnection(this, mt);
  if (SUCCEEDED(hr)) hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receivePin);
    if (FAILED(hr)) receivePin->Disconnect();
  }
  if (FAILED(hr)) {
    connected_->Release();
    connected_ = nullptr;
    mt_ = {};
  }
  return hr;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  std::lock_guard lock(filterLock());
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  // A rejected type becomes VFW_E_TYPE_NOT_ACCEPTED whatever code CheckMediaType gave.
  if (SUCCEEDED(hr) && CheckMediaType(mt) != S_OK) hr = VFW_E_TYPE_NOT_ACCEPTED;
  if (SUCCEEDED(hr)) {
    connected_ = connector;
    connected_->AddRef();
    mt_ = *mt;
    hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
      connected_->Release();
      connected_ = nullptr;
      mt_ = {};
    }
  }
  if (FAILED(hr)) BreakConnect();
  return hr;
}

HRESULT CBasePin::Disconnect() {
  std::lock_guard lock(filterLock());
  // Not being connected is S_FALSE, not an error; only this side is dropped, and the peer keeps
  // its own link.
  if (!connected_) return S_FALSE;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // BreakConnect runs while connected_ is still set, so subclasses can still reach the peer.
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  mt_ = {};
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  *mt = mt_;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = direction_;
  return S_OK;
}

HRESULT CBasePin::QueryId(char16_t** id) {
  if (!id) return E_POINTER;
  // The length plus one unit for the terminating NUL; the caller frees the copy with
  // CoTaskMemFree.
  const std::size_t units = std::char_traits<char16_t>::length(id_) + 1;
  *id = static_cast<char16_t*>(CoTaskMemAlloc(units * sizeof(char16_t)));
  if (!*id) return E_OUTOFMEMORY;
  std::copy_n(id_, units, *id);
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

// The base pin offers no types, so Connect falls through to the peer's types.
HRESULT CBasePin::GetMediaType(int, AM_MEDIA_TYPE*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT CBasePin::SetMediaType(const AM_MEDIA_TYPE*) { return S_OK; }
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  if (FAILED(pin->QueryDirection(&other))) return E_FAIL;
  // Two pins of the same direction are refused; a peer that cannot report its direction gives
  // E_FAIL.
  return other == direction_ ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::BreakConnect() { return S_OK; }

std::mutex& CBasePin::filterLock() { return filter_->FilterLock(); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  void* p = nullptr;
  // The query takes a reference that inputPin_ keeps until BreakConnect.
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, &p))) return E_NOINTERFACE;
  inputPin_ = static_cast<IMemInputPin*>(p);
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(inputPin_, &allocator_); }

// The input pin's allocator is tried first; if sizing or notification fails it is released and a
// new CMemAllocator is used instead. On success *allocator holds one counted reference.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES props;
  pin->GetAllocatorRequirements(&props);
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, false);
    if (SUCCEEDED(hr)) return S_OK;
    (*allocator)->Release();
    *allocator = nullptr;
  }
  auto* own = new (std::nothrow) CMemAllocator();
  if (!own) return E_OUTOFMEMORY;
  own->AddRef();
  *allocator = own;
  hr = DecideBufferSize(own, &props);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(own, false);
  if (FAILED(hr)) {
    own->Release();
    *allocator = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (allocator_) {
    // Decommitted before release so blocked GetBuffer calls return instead of waiting.
    allocator_->Decommit();
    allocator_->Release();
    allocator_ = nullptr;
  }
  if (inputPin_) {
    inputPin_->Release();
    inputPin_ = nullptr;
  }
  return S_OK;
}

// With no allocator this fails, which makes Pause fail.
HRESULT CBaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT CBaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : S_OK; }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  // May block until a sample is free or the allocator is decommitted.
  return allocator_->GetBuffer(sample);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!inputPin_) return VFW_E_NOT_CONNECTED;
  return inputPin_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->EndOfStream();
}

CBaseInputPin::~CBaseInputPin() {
  if (allocator_) allocator_->Release();
}

HRESULT CBaseInputPin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), out);
  return CBasePin::QueryInterface(iid, out);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  // Made on first use; the pin keeps one reference and the caller gets another, so the count is 2
  // after the first call.
  if (!allocator_) {
    auto* own = new (std::nothrow) CMemAllocator();
    if (!own) return E_OUTOFMEMORY;
    own->AddRef();
    allocator_ = own;
  }
  allocator_->AddRef();
  *allocator = allocator_;
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, bool readOnly) {
  if (!allocator) return E_POINTER;
  // The new allocator is counted before the old one is released, so passing the current allocator
  // again leaves it alive.
  allocator->AddRef();
  if (allocator_) allocator_->Release();
  allocator_ = allocator;
  readOnly_ = readOnly;
  return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // Samples are refused only while stopped; paused and running both accept.
  return filter_->State() == State_Stopped ? VFW_E_WRONG_STATE : S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Release();
    allocator_ = nullptr;
  }
  return S_OK;
}

CBaseFilter::CBaseFilter(const char* name, IUnknown* outer, const CLSID& clsid)
    : CUnknown(name, outer), clsid_(clsid) {}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // All three interfaces get the same IBaseFilter pointer.
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist) {
    return GetInterface(static_cast<IBaseFilter*>(this), out);
  }
  if (iid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseFilter::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid_;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  std::lock_guard lock(filterLock_);
  HRESULT result = S_OK;
  // Every pin's Inactive runs even after a failure; the first failure is returned, and the state
  // becomes stopped regardless.
  if (state_ != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      const HRESULT hr = GetPinObject(i)->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  state_ = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  std::lock_guard lock(filterLock_);
  // Only the step out of stopped activates pins; unconnected pins are skipped, and the first
  // failure returns with the state unchanged.
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPinObject(i);
      if (!pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME) {
  // From stopped the filter passes through Pause first so allocators get committed; the start time
  // is not used.
  if (State() == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  state_ = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  return S_OK;
}

IPin* CBaseFilter::GetPin(int n) {
  if (n < 0 || n >= GetPinCount()) return nullptr;
  CBasePin* pin = GetPinObject(n);
  // The reference taken is the filter's, since pin AddRef forwards to it.
  pin->AddRef();
  return pin;
}

namespace {

// Reads the caller's text no further than our own identifier and its NUL.
bool SameId(const char16_t* ours, const char16_t* theirs) {
  // Example: ours "In" against "Input" stops at index 2, where NUL meets 'p', returning false
  // without reading further.
  for (std::size_t i = 0;; ++i) {
    if (ours[i] != theirs[i]) return false;
    if (ours[i] == u'\0') return true;
  }
}

}  // namespace

HRESULT CBaseFilter::FindPin(const char16_t* id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return E_POINTER;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPinObject(i);
    if (candidate && SameId(candidate->Id(), id)) {
      candidate->AddRef();
      *pin = candidate;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Our filters are registered by their module's DllRegisterServer, never by an instance.
HRESULT CBaseFilter::Register() { return E_NOTIMPL; }
HRESULT CBaseFilter::Unregister() { return E_NOTIMPL; }

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const char16_t*) {
  // A null graph makes NotifyEvent return S_FALSE; the name is not used.
  graph_ = graph;
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(long code, std::intptr_t p1, std::intptr_t p2) {
  return graph_ ? graph_->Notify(code, p1, p2) : S_FALSE;
}

}  // namespace vordic
