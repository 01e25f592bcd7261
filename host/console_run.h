#pragma once
// tavrin run --console: the graph runs on a thread of its own while this
// thread serves as the user-interface thread of the overlay's property frame,
// shown in the operator's browser beside the program monitor.

#include "host/program_monitor.h"
#include "host/run_graph.h"
#include "host/run_io.h"
#include "host/run_options.h"
#include "host/run_progress.h"

namespace vordic::host {

// Opens the console at o.consoleAddress:o.consolePort, prints its address,
// runs the graph to its end (or until interrupted) and closes the console.
// False, with the reason on standard error, when the console cannot open; the
// graph has not run then.
bool RunWithConsole(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, const OverlayFilters& filters,
                    CProgramMonitor* monitor, const RunOptions& o, bool progress, RunOutcome& outcome);

}  // namespace vordic::host
