#include "host/run_command.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/api_service.h"
#include "host/console_run.h"
#include "host/cue_player.h"
#include "host/host_source.h"
#include "host/pace_meter.h"
#include "host/program_monitor.h"
#include "host/run_graph.h"
#include "host/run_io.h"
#include "host/run_options.h"
#include "host/run_progress.h"
#include "platform/dshow/frame_sink.h"
#include "platform/ui/ui_thread.h"

namespace vordic::host {

int RunVideo(int argc, char** argv) {
  RunOptions o = ParseRunOptions(argc, argv);
  if (!SettleTitlesAndCues(o)) return 1;
  RunInput input;
  RunOutput output;
  // Settled before the input is read: an output that cannot be written, or
  // would destroy a file, stops the run before anything happens.
  if (!output.Prepare(o)) return 1;
  if (!input.Open(o)) return 1;
  OverlayFilters filters;
  if (!CreateOverlayFilters(input.planar(), o.converters, filters)) return 1;
  // Cues, played on the streaming thread right before their frame; their
  // titles are read now, before anything is written.
  CuePlayer cues(o.cues, *o.record, *filters.control.get());
  if (!PrepareOverlay(o, filters) || !cues.ReadTitles(*filters.host.get(), o.quiet)) return 1;
  // Titles upright as the viewer sees a clip the output keeps turned.
  if (const DisplayTurn& t = input.viewTurn(); !t.identity()) filters.host->SetViewTurn(t.a, t.b, t.c, t.d);
  // Watched from the console, frames go at the input's rate.
  const bool realtime = o.realtime >= 0 ? o.realtime == 1 : o.consolePort >= 0;
  // The remote control, on the console's server, and whether the output keeps up.
  std::unique_ptr<ApiService> api;
  std::unique_ptr<CPaceMeter> pace;
  if (o.consolePort >= 0) {
    api = std::make_unique<ApiService>(*filters.control.get(), *filters.host.get(), *o.record, input.width(),
                                       input.height(), input.rate());
    pace = std::make_unique<CPaceMeter>(input.rate(), realtime);
    api->SetPace(pace.get());
  }
  // The console opens before the output, so that a port in use writes nothing.
  RunConsole console;
  if (o.consolePort >= 0 && !console.Open(o, api.get())) return 1;
  // From the moment a file is being written, a signal finishes it rather
  // than leaving it without its index.
  CatchStopSignals();
  if (const int status = output.Open(o, input); status != 0) return status;

  auto* source = new CHostSource(
      input.MediaType(), input.frameTime(), input.limit(), InterruptFlag(),
      [&](long index, std::uint8_t* out, std::int64_t* start, std::string* why) {
        return input.Produce(index, out, start, why);
      },
      [&](long index) {
        // With the console the pages drive the overlay from the interface's
        // thread; cues join them there, so that one thread alone puts titles on
        // and off air (a frame or two later than its own frame, then).
        if (o.consolePort >= 0) {
          PostUiTask([&cues, index] { cues.PlayUpTo(index); });
        } else {
          cues.PlayUpTo(index);
        }
        // Actions the API scheduled for this frame, waited for.
        if (api) api->BeforeFrame(index);
      });
  source->SetRealtime(realtime);
  std::unique_ptr<CProgramMonitor> monitor;
  if (o.consolePort >= 0) {
    monitor = std::make_unique<CProgramMonitor>(input.paddedWidth(), input.paddedHeight());
    std::string why;
    if (!monitor->Start(&why)) {
      std::fprintf(stderr, "tavrin: the program monitor is off: %s\n", why.c_str());
      monitor.reset();
    }
  }
  auto* sink = new CFrameSink(input.direct() ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_I420,
                              [&](long index, const std::uint8_t* data, std::size_t, IMediaSample* s) {
                                if (monitor) monitor->Offer(data, output.yv12());
                                if (pace) pace->Frame(index, SteadyNs());
                                return output.WriteFrame(index, data, s);
                              });
  ComPtr<CFilterGraph> graph(new CFilterGraph());
  graph->AddRef();
  if (!ConnectChain(*graph.get(), source, filters, sink)) return 1;

  const bool progress = !o.quiet && isatty(STDERR_FILENO);
  const RunOutcome run = o.consolePort < 0
                             ? RunToEnd(*graph.get(), *sink, input, progress)
                             : console.Run(*graph.get(), *sink, input, filters, monitor.get(), pace.get(), progress);
  // The file first: nothing a console client does may hold it up.
  const int status = FinishRun(run, output, input, source->error(), o);
  if (monitor) monitor->Stop();
  if (api) api->Stop();
  console.Stop();
  return status;
}

}  // namespace vordic::host
