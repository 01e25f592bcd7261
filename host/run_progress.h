#pragma once
// Running tavrin run's graph to its end: SIGINT and SIGTERM end it early but
// cleanly, a terminal sees progress, and the run ends with a summary line and
// the exit status.

#include <atomic>
#include <string>

#include "host/run_io.h"
#include "host/run_options.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/frame_sink.h"

namespace vordic::host {

// Set once SIGINT or SIGTERM has come, after CatchInterrupts; the source stops
// at the next frame when it is.
const std::atomic<bool>& InterruptFlag();

struct RunOutcome {
  HRESULT hr;   // the graph's last result
  long frames;  // frames the sink received
  double seconds;
};

// Catches SIGINT and SIGTERM, runs graph until the stream ends, fails or is
// interrupted, and stops it. progress draws a line on standard error as it goes.
RunOutcome RunToEnd(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, bool progress);

// Finishes the output and reports the run. Status 1 when the graph, the input
// or the output failed, or a cue's frame never came; 0 otherwise.
int FinishRun(const RunOutcome& run, RunOutput& output, const RunInput& input, const std::string& sourceError,
              const RunOptions& o);

}  // namespace vordic::host
