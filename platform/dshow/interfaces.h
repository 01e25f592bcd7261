#pragma once
// The interfaces through which filters, pins, allocators, samples and the
// graph talk to each other, possibly across modules: only these abstract
// classes and QueryInterface cross a module boundary.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"

namespace vordic {

inline constexpr IID IID_IPin = MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemInputPin = MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemAllocator = MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaSample = MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IBaseFilter = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaFilter = MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IAMovieSetup = MakeGuid("{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}");
inline constexpr IID IID_IFilterGraph = MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Event codes a filter sends to its graph.
inline constexpr long EC_COMPLETE = 0x01;
inline constexpr long EC_ERRORABORT = 0x03;
inline constexpr long EC_QUALITY_CHANGE = 0x0B;

struct ALLOCATOR_PROPERTIES {
  std::int32_t cBuffers = 0;
  std::int32_t cbBuffer = 0;
  std::int32_t cbAlign = 1;
  std::int32_t cbPrefix = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(std::uint8_t** buffer) = 0;
  virtual std::int32_t GetSize() = 0;
  // S_OK with both times, VFW_E_SAMPLE_TIME_NOT_SET when the sample has none.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Null start clears the times.
  virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(bool sync) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(bool discontinuity) = 0;
  virtual std::int32_t GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(std::int32_t length) = 0;
};

struct IMemAllocator : IUnknown {
  virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  // Waits for a free buffer; VFW_E_NOT_COMMITTED once decommitted.
  virtual HRESULT GetBuffer(IMediaSample** sample) = 0;
};

struct IBaseFilter;

struct IPin : IUnknown {
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  virtual const char16_t* Name() = 0;
  virtual IBaseFilter* Filter() = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  // The types the pin offers, by position: S_OK, then VFW_S_NO_MORE_ITEMS.
  virtual HRESULT EnumMediaType(int position, AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EndOfStream() = 0;
  // The pin's identifier within its filter, which FindPin takes back; in task
  // memory the caller frees.
  virtual HRESULT QueryId(char16_t** id) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
};

struct IFilterGraph : IUnknown {
  // Events from filters: EC_COMPLETE from a renderer, EC_ERRORABORT on a failure.
  virtual HRESULT Notify(long code, std::intptr_t param1, std::intptr_t param2) = 0;
};

struct IBaseFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(FILTER_STATE* state) = 0;
  virtual int GetPinCount() = 0;
  // The pin at a position, with a reference taken; null past the last.
  virtual IPin* GetPin(int n) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) = 0;
  // The pin whose QueryId gives id, with a reference taken; VFW_E_NOT_FOUND
  // and null when no pin has it.
  virtual HRESULT FindPin(const char16_t* id, IPin** pin) = 0;
};

// Self-registration of a filter.
struct IAMovieSetup : IUnknown {
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
};

}  // namespace vordic
