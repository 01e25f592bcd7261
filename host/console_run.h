#pragma once
// tavrin run --console: the graph runs on a thread of its own while this
// thread serves as the user-interface thread of the overlay's property frame,
// shown in the operator's browser beside the program monitor.

#include <memory>

#include "host/api_service.h"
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
  // frame in the browser and the monitor beside it, then closes the frame.
  RunOutcome Run(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, const OverlayFilters& filters,
                 CProgramMonitor* monitor, bool progress);
  // Stops serving; after the output is finished, so that no client holds it up.
  void Stop();

 private:
  std::unique_ptr<CConsoleServer> server_;
  bool pages_ = true;
  ApiService* api_ = nullptr;
};

}  // namespace vordic::host
