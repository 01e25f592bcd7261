#pragma once
// tavrin run's graph: the modules' filters made by class id through the
// registry, the overlay set up for the run, and the chain from source to sink.

#include "host/run_options.h"
#include "overlay/overlay_control.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/filter_graph.h"

namespace vordic::host {

// The filters between the source and the sink, and the overlay's interfaces
// the run drives.
struct OverlayFilters {
  ComPtr<IBaseFilter> convertIn;
  ComPtr<IBaseFilter> overlay;
  ComPtr<IBaseFilter> convertOut;
  ComPtr<IOverlayControl> control;
  ComPtr<IOverlayHost> host;
};

// The input converter (planar or RGB input to the overlay's format), the
// overlay and the output converter. False, with the reason on standard error,
// when the modules are not registered, a filter cannot be created, or the
// registered overlay is not this program's.
// Planar input without converters goes straight to the overlay and on to the
// sink: convertIn and convertOut stay null.
bool CreateOverlayFilters(bool planarInput, bool converters, OverlayFilters& filters);

// The image alpha, the startup store and the session as the options say; the
// cued titles are read after it (CuePlayer::ReadTitles), with its image alpha.
bool PrepareOverlay(const RunOptions& o, const OverlayFilters& filters);

// Adds source, the filters there are and sink to graph and connects them in
// that order.
// False, with the step on standard error, when a pair would not connect.
bool ConnectChain(CFilterGraph& graph, IBaseFilter* source, const OverlayFilters& filters, IBaseFilter* sink);

}  // namespace vordic::host
