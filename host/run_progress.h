#pragma once
// Running tavrin run's graph to its end: SIGINT, SIGTERM and SIGHUP end it
// early but cleanly, a terminal sees progress, and the run ends with a summary
// line and the exit status.

#include <atomic>
#include <cstdint>
#include <string>

#include "host/progress_report.h"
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
  ProgressClock::time_point began;
};

// What the run says of its progress as it goes, and what it knows to say it.
struct RunWatch {
  bool line = false;             // a line redrawn on standard error
  ProgressSink* blocks = nullptr;  // --progress
  long totalFrames = -1;         // when the input's length is known
  double frameSeconds = 0;       // the output's frame time
  // Set on the streaming thread: where the last frame out ends (100-ns
  // units), and frames skipped to keep to the clock.
  std::atomic<std::int64_t> mediaEnd{0};
  std::atomic<long> dropped{0};
  // Taken now: frames is the sink's count.
  ProgressReading Read(long frames) const;
};

// Runs graph until the stream ends, fails or is interrupted, and stops it,
// saying its progress as watch asks.
RunOutcome RunToEnd(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, RunWatch& watch);

// Finishes the output and reports the run. Status 1 when the graph, the input
// or the output failed, or a cue's frame never came; otherwise 128 plus the
// signal's number when a signal stopped the run (130 for SIGINT, 143 for
// SIGTERM, 129 for SIGHUP), 0 when it ran to its end. The summary's time
// includes the output's finishing; watch's blocks end with one that says
// how the run ended.
int FinishRun(const RunOutcome& run, RunOutput& output, const RunInput& input, const std::string& sourceError,
              const RunOptions& o, RunWatch& watch);

}  // namespace vordic::host
