#pragma once
// Running tavrin run's graph to its end: SIGINT, SIGTERM and SIGHUP end it
// early but cleanly, a terminal sees progress, and the run ends with a summary
// line and the exit status.

#include <atomic>
#include <string>

#include "host/run_io.h"
#include "host/run_options.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/frame_sink.h"

namespace vordic::host {

// From here on SIGINT, SIGTERM and SIGHUP ask the run to stop: the source stops
// at the next frame and the output is finished as usual. A second signal asks
// the same again; a third ends the process at once, the output unfinished.
// SIGHUP stays ignored when it was ignored already, as under nohup.
void CatchStopSignals();
// Set once one of those signals has come.
const std::atomic<bool>& InterruptFlag();
// The first of them to come; 0 while none has.
int StopSignal();

struct RunOutcome {
  HRESULT hr;   // the graph's last result
  long frames;  // frames the sink received
  double seconds;
};

// Runs graph until the stream ends, fails or is interrupted, and stops it.
// progress draws a line on standard error as it goes.
RunOutcome RunToEnd(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, bool progress);

// Finishes the output and reports the run. Status 1 when the graph, the input
// or the output failed, or a cue's frame never came; otherwise 128 plus the
// signal's number when a signal stopped the run (130 for SIGINT, 143 for
// SIGTERM, 129 for SIGHUP), 0 when it ran to its end.
int FinishRun(const RunOutcome& run, RunOutput& output, const RunInput& input, const std::string& sourceError,
              const RunOptions& o);

}  // namespace vordic::host
