/*
 * Keeps a list of filters it holds references to, connects their first pins, drives them through
 * pause, run and stop, and turns their EC_COMPLETE and EC_ERRORABORT notifications into the result
 * WaitForCompletion waits for. A filter with an input pin and no output pin counts as a renderer,
 * and one with no input pin counts as a source; Run and Stop order the filters by that second
 * test. Notify and WaitForCompletion share the completion count and the abort code under one
 * mutex, and Run resets both before starting.
 */
#include "platform/dshow/filter_graph.h"

#include <chrono>

namespace vordic {
namespace {

// First pin of a direction, with a reference; null when there is none.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION want) {
  // The caller owns the returned reference; pins of the wrong direction, or whose direction query
  // fails, are released here.
  for (int i = 0; i < filter->GetPinCount(); ++i) {
    IPin* pin = filter->GetPin(i);
    PIN_DIRECTION dir;
    if (pin && SUCCEEDED(pin->QueryDirection(&dir)) && dir == want) return pin;
    if (pin) pin->Release();
  }
  return nullptr;
}

bool HasPin(IBaseFilter* filter, PIN_DIRECTION want) {
  IPin* pin = FirstPin(filter, want);
  if (pin) pin->Release();
  return pin != nullptr;
}

}  // namespace

CFilterGraph::CFilterGraph() : CUnknown("filter graph", nullptr) {}

// Stops first, then disconnects every pin and detaches each filter while the graph still holds a
// reference to all of them, and only then releases them in a second pass.
CFilterGraph::~CFilterGraph() {
  Stop();
  for (IBaseFilter* f : filters_) {
    for (int i = 0; i < f->GetPinCount(); ++i) {
      IPin* pin = f->GetPin(i);
      pin->Disconnect();
      pin->Release();
    }
    f->JoinFilterGraph(nullptr, nullptr);
  }
  for (IBaseFilter* f : filters_) f->Release();
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CFilterGraph::Notify(long code, std::intptr_t param1, std::intptr_t) {
  {
    std::lock_guard lock(eventMutex_);
    // Only the first abort is kept, and a zero param1 becomes E_FAIL so that an abort is never
    // recorded as success.
    if (code == EC_COMPLETE) ++completed_;
    if (code == EC_ERRORABORT && SUCCEEDED(abortCode_)) abortCode_ = param1 ? static_cast<HRESULT>(param1) : E_FAIL;
  }
  eventSignal_.notify_all();
  return S_OK;
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, const char16_t* name) {
  if (!filter) return E_POINTER;
  // The graph keeps this reference and the list entry even when joining fails.
  filter->AddRef();
  filters_.push_back(filter);
  return filter->JoinFilterGraph(this, name);
}

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  return out->Connect(in, mt);
}

HRESULT CFilterGraph::ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream) {
  IPin* out = FirstPin(upstream, PINDIR_OUTPUT);
  IPin* in = FirstPin(downstream, PINDIR_INPUT);
  const HRESULT hr = out && in ? ConnectDirect(out, in) : E_INVALIDARG;
  if (out) out->Release();
  if (in) in->Release();
  return hr;
}

int CFilterGraph::Renderers() {
  int n = 0;
  // In source → transform → frame sink only the sink has an input pin and no output pin, so the
  // count is 1.
  for (IBaseFilter* f : filters_) n += HasPin(f, PINDIR_INPUT) && !HasPin(f, PINDIR_OUTPUT);
  return n;
}

HRESULT CFilterGraph::Pause() {
  for (IBaseFilter* f : filters_) {
    const HRESULT hr = f->Pause();
    // Stops at the first failure; filters already paused stay paused.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CFilterGraph::Run() {
  {
    std::lock_guard lock(eventMutex_);
    // Cleared first so that events from an earlier run cannot end this run's wait.
    completed_ = 0;
    abortCode_ = S_OK;
  }
  HRESULT hr = Pause();
  if (FAILED(hr)) return hr;
  // Sources last, so every filter downstream is running when data arrives.
  for (bool sources : {false, true}) {
    for (IBaseFilter* f : filters_) {
      // When sources is false, filters without an input pin are skipped; when it is true, only
      // those filters run.
      if (HasPin(f, PINDIR_INPUT) == sources) continue;
      hr = f->Run(0);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CFilterGraph::Stop() {
  HRESULT result = S_OK;
  // Sources first: their threads stop before the filters they feed.
  for (bool sources : {true, false}) {
    for (IBaseFilter* f : filters_) {
      if (HasPin(f, PINDIR_INPUT) == sources) continue;
      const HRESULT hr = f->Stop();
      // Keeps stopping past a failure and answers the first one.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

HRESULT CFilterGraph::WaitForCompletion(long timeoutMs) {
  const int renderers = Renderers();
  std::unique_lock lock(eventMutex_);
  // With no renderers the count test holds at once, so the wait returns without blocking.
  const bool done = eventSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [&] { return completed_ >= renderers || FAILED(abortCode_); });
  if (!done) return S_FALSE;
  return FAILED(abortCode_) ? abortCode_ : S_OK;
}

}  // namespace vordic
