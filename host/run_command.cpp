#include "host/run_command.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/api_service.h"
#include "host/console_run.h"
#include "host/cue_player.h"
#include "host/host_source.h"
#include "host/options.h"
#include "host/pace_meter.h"
#include "host/progress_report.h"
#include "host/program_monitor.h"
#include "host/run_graph.h"
#include "host/run_io.h"
#include "host/run_log.h"
#include "host/run_options.h"
#include "host/run_progress.h"
#include "platform/dshow/frame_sink.h"
#include "platform/ui/ui_thread.h"

namespace vordic::host {
namespace {

// A live show's frame numbers count slots on the output's timeline, some of
// them skipped; a frame's slot is told by its time.
long SlotOf(IMediaSample* sample, REFERENCE_TIME frameTime, long index) {
  REFERENCE_TIME start = 0, stop = 0;
  if (!sample || frameTime <= 0 || FAILED(sample->GetTime(&start, &stop))) return index;
  return static_cast<long>(start / frameTime);
}

// Standard error hears that the output fell behind at once, and how far
// every ten seconds while it stays behind.
class LateNotes {
 public:
  void Skipped(long skipped, long slot, const PaceReading& r) {
    total_ += skipped;
    const auto now = std::chrono::steady_clock::now();
    if (said_ && now - at_ < std::chrono::seconds(10)) return;
    said_ = true;
    at_ = now;
    std::fprintf(stderr,
                 "tavrin: behind real time at frame %ld: the output makes %.1f of %.4g frames a second; %ld frames "
                 "skipped so far to keep to the clock\n",
                 slot, r.fps, r.rate, total_);
    std::fflush(stderr);
  }

 private:
  long total_ = 0;
  bool said_ = false;
  std::chrono::steady_clock::time_point at_;
};

// Runs task on the interface's thread and waits for it, unless it has not
// started within a quarter of a second: then it runs when it can.
void PlayOnUiThread(std::function<void()> task) {
  struct Stage {
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // waiting, running, done
  };
  auto stage = std::make_shared<Stage>();
  auto set = [stage](int to) {
    {
      std::lock_guard lock(stage->mutex);
      stage->stage = to;
    }
    stage->changed.notify_all();
  };
  PostUiTask([task = std::move(task), set] {
    set(1);
    task();
    set(2);
  });
  std::unique_lock lock(stage->mutex);
  if (!stage->changed.wait_for(lock, std::chrono::milliseconds(250), [&] { return stage->stage != 0; })) return;
  stage->changed.wait(lock, [&] { return stage->stage == 2; });
}

}  // namespace

int RunVideo(int argc, char** argv) {
  RunOptions o = ParseRunOptions(argc, argv);
  SetLogLevel(o.logLevel);
  // Refused with the flags, before anything is read or written.
  ProgressSink progressBlocks;
  if (std::string why; !o.progress.empty() && !progressBlocks.Open(o.progress, &why)) {
    FailUsage("--progress " + o.progress + ": " + why);
  }
  if (!SettleTitlesAndCues(o)) return 1;
  RunInput input;
  RunOutput output;
  // Settled before the input is read: an output that cannot be written, or
  // would destroy a file, stops the run before anything happens.
  if (!output.Prepare(o)) return 1;
  if (!input.Open(o)) return 1;
  // Every cue on its frame before the first is read.
  if (std::string why;
      !ResolveCues(o.cues, {input.rate().num, input.rate().den}, input.timecode(), input.startFrame(),
                   input.knownFrames(), &why)) {
    std::fprintf(stderr, "tavrin: %s\n", why.c_str());
    return 1;
  }
  if (CurrentLogLevel() >= LogLevel::Info) {
    for (const Cue& c : o.cues) {
      std::fprintf(stderr, "tavrin: cue '%s' at frame %ld, %s\n", c.text.c_str(), c.frame,
                   FrameTimeText(c.frame, {input.rate().num, input.rate().den}).c_str());
    }
  }
  OverlayFilters filters;
  if (!CreateOverlayFilters(input.planar(), o.converters, filters)) return 1;
  // Cues, played on the streaming thread right before their frame; their
  // titles are read now, before anything is written.
  CuePlayer cues(o.cues, *o.record, *filters.control.get());
  if (!PrepareOverlay(o, filters) || !cues.ReadTitles(*filters.host.get(), o.quiet)) return 1;
  // Titles upright as the viewer sees a clip the output keeps turned.
  if (const DisplayTurn& t = input.viewTurn(); !t.identity()) filters.host->SetViewTurn(t.a, t.b, t.c, t.d);
  // Watched from the console, or live, frames go at the input's rate.
  const bool realtime = o.realtime >= 0 ? o.realtime == 1 : o.consolePort >= 0 || input.live();
  // The remote control, on the console's server, and whether the output keeps up.
  std::unique_ptr<ApiService> api;
  std::unique_ptr<CPaceMeter> pace;
  RunConsole console;
  // The input's and the output's threads tell the API what happens to them
  // until it goes; this goes first, waiting for a call under way.
  struct Unhook {
    RunInput& input;
    RunOutput& output;
    ~Unhook() {
      input.OnFeedEvent(nullptr);
      output.OnOutputEvent(nullptr);
    }
  } unhook{input, output};
  if (o.consolePort >= 0 || realtime) pace = std::make_unique<CPaceMeter>(input.rate(), realtime);
  if (o.consolePort >= 0) {
    api = std::make_unique<ApiService>(*filters.control.get(), *filters.host.get(), *o.record, input.width(),
                                       input.height(), input.rate());
    api->SetPace(pace.get());
    api->SetOutputs([&output] { return output.OutputStates(); });
    output.OnOutputEvent([a = api.get()](const std::string& text) { a->NoteOutput(text); });
    console.SetOutputs([&output] { return output.OutputStates(); });
    if (input.live()) {
      api->SetFeed([&input] { return input.feedReading(); });
      input.OnFeedEvent([a = api.get()](const std::string& event, const std::string& text) { a->NoteInput(event, text); });
    }
  }
  // The console opens before the output, so that a port in use writes nothing.
  if (o.consolePort >= 0 && !console.Open(o, api.get())) return 1;
  // From the moment a file is being written, a signal finishes it rather
  // than leaving it without its index.
  CatchStopSignals();
  if (const int status = output.Open(o, input); status != 0) return status;

  std::size_t cuesPosted = 0;  // the streaming thread's own
  auto* source = new CHostSource(
      input.MediaType(), input.frameTime(), input.limit(), InterruptFlag(),
      [&](long index, std::uint8_t* out, std::int64_t* start, std::string* why) {
        return input.Produce(index, out, start, why);
      },
      [&](long index) {
        // With the console the pages drive the overlay from the interface's
        // thread; cues join them there, so that one thread alone puts titles on
        // and off air.
        if (o.consolePort >= 0) {
          // The frame waits for them, as for the API's actions, unless the
          // interface's thread is too busy to start them soon.
          bool due = false;
          for (; cuesPosted < o.cues.size() && o.cues[cuesPosted].frame <= index; ++cuesPosted) due = true;
          if (due) PlayOnUiThread([&cues, index] { cues.PlayUpTo(index); });
        } else {
          cues.PlayUpTo(index);
        }
        // Actions the API scheduled for this frame, waited for.
        if (api) api->BeforeFrame(index);
      });
  source->SetRealtime(realtime);
  // Live and behind: slots the output missed are given up, so that it stays
  // on the clock and nothing queues without bound; said at once, then now
  // and then while it lasts.
  LateNotes late;
  RunWatch watch;
  if (input.live() && realtime) {
    source->SkipWhenLate([&](long skipped, long slot) {
      watch.dropped += skipped;
      pace->Skipped(skipped);
      late.Skipped(skipped, slot, pace->Read(SteadyNs()));
    });
  }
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
                                if (pace) pace->Frame(input.live() ? SlotOf(s, input.frameTime(), index) : index, SteadyNs());
                                REFERENCE_TIME start = 0, stop = 0;
                                if (!s || FAILED(s->GetTime(&start, &stop))) start = index * input.frameTime();
                                watch.mediaEnd = start + input.frameTime();
                                return output.WriteFrame(index, data, s);
                              });
  ComPtr<CFilterGraph> graph(new CFilterGraph());
  graph->AddRef();
  if (!ConnectChain(*graph.get(), source, filters, sink)) return 1;

  watch.line = !o.quiet && isatty(STDERR_FILENO);
  watch.blocks = o.progress.empty() ? nullptr : &progressBlocks;
  watch.frameSeconds = static_cast<double>(input.frameTime()) / 1e7;
  if (!input.live()) {
    // The frames asked for, or those the input says it holds, whichever is fewer.
    const long known = input.reader() ? static_cast<long>(input.reader()->knownFrames()) : -1;
    watch.totalFrames = input.limit() >= 0 && (known < 0 || input.limit() < known) ? input.limit() : known;
  }
  const RunOutcome run = o.consolePort < 0
                             ? RunToEnd(*graph.get(), *sink, input, watch)
                             : console.Run(*graph.get(), *sink, input, filters, monitor.get(), pace.get(), watch);
  // The file first: nothing a console client does may hold it up.
  const int status = FinishRun(run, output, input, source->error(), o, watch);
  if (monitor) monitor->Stop();
  if (api) api->Stop();
  console.Stop();
  return status;
}

}  // namespace vordic::host
