#pragma once
// A filter graph: holds filters, connects their pins, moves them through stop,
// pause and run, and collects their events.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/interfaces.h"

namespace vordic {

class CFilterGraph : public IFilterGraph, public CUnknown {
 public:
  CFilterGraph();
  ~CFilterGraph() override;

  HRESULT QueryInterface(REFIID iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  ULONG AddRef() override { return NonDelegatingAddRef(); }
  ULONG Release() override { return NonDelegatingRelease(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Notify(long code, std::intptr_t param1, std::intptr_t param2) override;

  HRESULT AddFilter(IBaseFilter* filter, const char16_t* name);
  // Connects an output pin to an input pin, with a given type or by negotiation.
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr);
  // Connects the first output pin of one filter to the first input pin of the next.
  HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream);

  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();

  // Waits until every renderer has reached the end of its stream or a filter
  // aborted. S_OK, E_ABORT-like failure code from the event, or S_FALSE on timeout.
  HRESULT WaitForCompletion(long timeoutMs);

 private:
  int Renderers();

  std::vector<IBaseFilter*> filters_;
  std::mutex eventMutex_;
  std::condition_variable eventSignal_;
  int completed_ = 0;
  HRESULT abortCode_ = S_OK;
};

}  // namespace vordic
