#pragma once
// tavrin run --console: the graph runs on a thread of its own while this
// thread serves as the user-interface thread of the overlay's property frame,
// shown in the operator's browser beside the program monitor.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/api_service.h"
#include "host/output_link.h"
#include "host/pace_meter.h"
#include "host/program_monitor.h"
#include "host/run_graph.h"
#include "host/run_io.h"
#include "host/run_options.h"
#include "host/run_progress.h"

namespace vordic {
class CConsoleServer;
}

namespace vordic::host {

class RunConsole {
 public:
  RunConsole();
  ~RunConsole();

  // Listens at o.consoleAddress:o.consolePort and prints the address to
  // open. False, with the reason on standard error, when it cannot; nothing
  // has been written then.
  // With the API under /api/v1/ answered by api (when given); o.apiOnly
  // serves no page.
  bool Open(const RunOptions& o, ApiService* api);
  // Runs the graph to its end (or until interrupted) with the overlay's
  // frame in the browser and the monitor beside it, then tells the pages the
  // show is over and closes the frame. pace, when given, is fed by the sink;
  // progress is said as the run goes.
  RunOutcome Run(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, const OverlayFilters& filters,
                 CProgramMonitor* monitor, CPaceMeter* pace, RunWatch& progress);
  // Stops serving; after the output is finished, so that no client holds it up.
  void Stop();
  // Before Run: how each output fares, for the header's warning.
  void SetOutputs(std::function<std::vector<OutputState>()> outputs) { outputs_ = std::move(outputs); }

 private:
  struct WatchState {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> previewAsked{false};
    // False once the interface's loop is over: a look still queued does nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  };
  // A thread of its own, until state.done: takes the filter dropped, the
  // output falling behind and the next take against the program, for the
  // pages and the API. Never touches the streaming thread.
  void Watch(IOverlayControl& control, IOverlayHost& host, CPaceMeter* pace, const RunInput* input,
             WatchState& state);

  std::unique_ptr<CConsoleServer> server_;
  std::function<std::vector<OutputState>()> outputs_;
  bool pages_ = true;
  ApiService* api_ = nullptr;
};

}  // namespace vordic::host
