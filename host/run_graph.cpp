/*
 * Builds tavrin run's filter chain from the registered modules. CreateOverlayFilters makes the
 * converters and the overlay by class id, PrepareOverlay sets the overlay up from the run's
 * options, and ConnectChain adds the source, whichever filters exist and the sink to the graph and
 * joins each to the next. CreateOverlayFilters must succeed first, since the other two dereference
 * the overlay and its control and host interfaces. Failures are said on standard error and
 * returned as false.
 */
#include "host/run_graph.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/class_ids.h"
#include "host/session_command.h"
#include "platform/com/fixed_string.h"
#include "platform/registry/co_create.h"
#include "platform/registry/registry.h"
#include "session/session_files.h"

namespace vordic::host {
namespace {

std::string HResultText(HRESULT hr) {
  // "0x" and eight hex digits plus the terminator take 11 bytes, inside the 16 here.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

bool CreateOverlayFilters(bool planarInput, bool converters, OverlayFilters& filters) {
  // The first failure is the one reported; the rest follow from it.
  HRESULT failure = S_OK;
  std::string failureWhy;
  // Each filter is still attempted after a failure, so the returned pointer may be null; only the
  // first failing HRESULT and its CoLastError text are kept.
  auto create = [&](const CLSID& clsid) -> ComPtr<IBaseFilter> {
    void* p = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, IID_IBaseFilter, &p);
    if (FAILED(hr) && SUCCEEDED(failure)) {
      failure = hr;
      failureWhy = CoLastError();
    }
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(p));
  };
  // Example: planar input without converters creates only the overlay, leaving convertIn and
  // convertOut null, which ConnectChain then skips.
  const bool direct = planarInput && !converters;
  if (!direct) filters.convertIn = create(planarInput ? CLSID_ColorConverterYuv : CLSID_ColorConverterRgb);
  filters.overlay = create(CLSID_Overlay);
  if (!direct) filters.convertOut = create(CLSID_ColorConverterYuv);
  // An unregistered class gets advice to register; any other failure shows CoLastError's text, or
  // the hex code when that is empty.
  if (FAILED(failure)) {
    if (failure == REGDB_E_CLASSNOTREG) {
      std::fprintf(stderr, "tavrin: the filter modules are not registered in %s; run 'tavrin register' first\n",
                   RegistryPath().c_str());
    } else {
      std::fprintf(stderr, "tavrin: cannot create the filters: %s\n",
                   failureWhy.empty() ? HResultText(failure).c_str() : failureWhy.c_str());
    }
    return false;
  }
  filters.overlay->QueryInterface(IID_IOverlayControl, filters.control.put());
  filters.overlay->QueryInterface(IID_IOverlayHost, filters.host.put());
  // A filter created under the overlay's class id but lacking either interface is refused here
  // rather than failing later.
  if (!filters.control || !filters.host) {
    std::fprintf(stderr, "tavrin: the overlay module registered in %s is not this program's\n", RegistryPath().c_str());
    return false;
  }
  return true;
}

// Returns true on every path; the bool only matches the other steps' form.
bool PrepareOverlay(const RunOptions& o, const OverlayFilters& filters) {
  IOverlayHost& host = *filters.host.get();
  IOverlayControl& control = *filters.control.get();
  host.SetImageAlpha(o.imageAlpha);
  if (o.noStore) {
    host.StartWithoutStore();
  } else {
    // The page's way to the filter's own settings: preferences reset to them, then read.
    auto stored = std::make_unique<CSessionRecord>();
    control.ResetPreferences();
    control.GetPreferences(stored.get());
    ReportUnknownValues("the startup store '" + ToUtf8(StorePath()) + "'", *stored);
  }
  if (o.consolePort >= 0 && !o.session.empty()) {
    // The session named on the command line is the one the operator sees,
    // edits and saves back.
    auto given = std::make_unique<CSessionRecord>(*o.record);
    std::error_code ec;
    // When absolute fails, ec is set and the session path is stored exactly as given.
    const std::filesystem::path full = std::filesystem::absolute(o.session, ec);
    CopyFixed(given->sessionPath, FromUtf8(ec ? o.session : full.lexically_normal().string()));
    CopyFixed(given->sessionName, SessionNameFromPath(given->sessionPath));
    control.SetSession(given.get());
  }
  return true;
}

bool ConnectChain(CFilterGraph& graph, IBaseFilter* source, const OverlayFilters& filters, IBaseFilter* sink) {
  std::vector<IBaseFilter*> chain{source};
  graph.AddFilter(source, u"source");
  if (filters.convertIn) {
    graph.AddFilter(filters.convertIn.get(), u"convert in");
    chain.push_back(filters.convertIn.get());
  }
  graph.AddFilter(filters.overlay.get(), u"overlay");
  chain.push_back(filters.overlay.get());
  if (filters.convertOut) {
    graph.AddFilter(filters.convertOut.get(), u"convert out");
    chain.push_back(filters.convertOut.get());
  }
  graph.AddFilter(sink, u"sink");
  chain.push_back(sink);
  // Adjacent pairs are connected in order; with both converters the chain holds five filters,
  // giving four connections, reported as steps 1 to 4.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const HRESULT hr = graph.ConnectFilters(chain[i], chain[i + 1]);
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrin: the filters would not connect (step %zu, 0x%08X)\n", i + 1,
                   static_cast<unsigned>(hr));
      return false;
    }
  }
  return true;
}

}  // namespace vordic::host
