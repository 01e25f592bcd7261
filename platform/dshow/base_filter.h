/*
 * Declares the pin and filter bases. A filter derives from CBaseFilter and exposes its pins
 * through GetPinObject. Pins derive from the output or input base and override the virtual hooks
 * that Connect and ReceiveConnection call in turn. An output pin holds the downstream IMemInputPin
 * and the agreed allocator, takes samples from it and delivers them; an input pin holds the
 * allocator it was last told of.
 */
#pragma once
// Filters and pins: connection in the documented order, allocator negotiation,
// state changes, and the delivery of samples and end of stream downstream.

#include <atomic>
#include <mutex>

#include "platform/dshow/interfaces.h"

namespace vordic {

class CBaseFilter;

// A pin lives inside its filter; its references are the filter's.
class CBasePin : public IPin, public CBaseObject {
 public:
  // id: what QueryId and FindPin know the pin by; null takes the name.
  CBasePin(CBaseFilter* filter, const char16_t* name, PIN_DIRECTION direction, const char16_t* id = nullptr);
  // Releases any connection still held.
  ~CBasePin() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  const char16_t* Name() override { return name_; }
  IBaseFilter* Filter() override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaType(int position, AM_MEDIA_TYPE* mt) override { return GetMediaType(position, mt); }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT QueryId(char16_t** id) override;

  const char16_t* Id() const { return id_; }
  bool IsConnected() const { return connected_ != nullptr; }
  // Returns the connected pin without taking a reference.
  IPin* GetConnected() const { return connected_; }
  const AM_MEDIA_TYPE& CurrentMediaType() const { return mt_; }

  // What a pin kind decides; S_OK accepts.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // Fills the type at position and returns S_OK while types remain; any other result ends the
  // enumeration in Connect.
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt);
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt);
  // Runs first in both Connect and ReceiveConnection; a failure there is followed by BreakConnect.
  virtual HRESULT CheckConnect(IPin* pin);
  // Runs after the peer accepted and SetMediaType succeeded; a failure unwinds the connection.
  virtual HRESULT CompleteConnect(IPin* receivePin);
  virtual HRESULT BreakConnect();
  // Stopped to paused, and back.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }

 protected:
  HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mt);
  std::mutex& filterLock();

  CBaseFilter* filter_;
  // name_ and id_ are not copied, so their text must outlive the pin.
  const char16_t* name_;
  const char16_t* id_;
  PIN_DIRECTION direction_;
  // Holds a counted reference while connected.
  IPin* connected_ = nullptr;
  // Reset to a default value whenever the connection goes.
  AM_MEDIA_TYPE mt_;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(CBaseFilter* filter, const char16_t* name, const char16_t* id = nullptr)
      : CBasePin(filter, name, PINDIR_OUTPUT, id) {}

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  // Must set the buffer count and size on the allocator, since CMemAllocator's Commit returns
  // VFW_E_SIZENOTSET when none were set.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;

  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  // These accessors hand out pointers without a reference.
  IMemAllocator* Allocator() const { return allocator_; }
  IMemInputPin* InputPin() const { return inputPin_; }

 protected:
  // Both hold counted references, released by BreakConnect.
  IMemInputPin* inputPin_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(CBaseFilter* filter, const char16_t* name, const char16_t* id = nullptr)
      : CBasePin(filter, name, PINDIR_INPUT, id) {}
  ~CBaseInputPin() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  // Both bases declare the IUnknown methods; these route both to the pin's filter-forwarding
  // versions.
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }

  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT BreakConnect() override;

  IMemAllocator* Allocator() const { return allocator_; }
  bool ReadOnly() const { return readOnly_; }

 protected:
  // Counted reference to the allocator last made or notified; released by BreakConnect and the
  // destructor.
  IMemAllocator* allocator_ = nullptr;
  bool readOnly_ = false;
};

class CBaseFilter : public IBaseFilter, public IAMovieSetup, public CUnknown {
 public:
  CBaseFilter(const char* name, IUnknown* outer, const CLSID& clsid);

  VORDIC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetClassID(CLSID* out) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(FILTER_STATE* state) override;
  IPin* GetPin(int n) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;
  HRESULT FindPin(const char16_t* id, IPin** pin) override;

  HRESULT Register() override;
  HRESULT Unregister() override;

  // Must return a pin for each index from 0 below GetPinCount; lookups and state changes walk that
  // range.
  virtual CBasePin* GetPinObject(int n) = 0;
  // An acquire load, so the state can be read without taking either lock.
  FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
  // Serialises connection and state changes of the filter and its pins.
  std::mutex& FilterLock() { return connectLock_; }
  HRESULT NotifyEvent(long code, std::intptr_t p1 = 0, std::intptr_t p2 = 0);

 protected:
  // Taken by Stop and Pause; pin connection calls take connectLock_ instead, so the two never
  // contend.
  std::mutex filterLock_;
  std::mutex connectLock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  CLSID clsid_;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
};

}  // namespace vordic
