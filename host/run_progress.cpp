#include "host/run_progress.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace vordic::host {
namespace {

std::atomic<bool> g_interrupted{false};

}  // namespace

const std::atomic<bool>& InterruptFlag() { return g_interrupted; }

RunOutcome RunToEnd(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, bool progress) {
  struct sigaction action {};
  action.sa_handler = [](int) { g_interrupted = true; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const auto began = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };

  HRESULT hr = graph.Run();
  while (SUCCEEDED(hr)) {
    hr = graph.WaitForCompletion(250);
    if (hr != S_FALSE) break;
    // A source waiting on a stalled pipe would not see the flag by itself.
    if (g_interrupted) input.Interrupt();
    if (progress) {
      const long n = sink.FramesReceived();
      std::fprintf(stderr, "\rframe %ld  %.1f fps  %.1f s   ", n, n / std::max(seconds(), 1e-9), seconds());
    }
  }
  graph.Stop();
  const RunOutcome run{hr, sink.FramesReceived(), seconds()};
  if (progress) std::fprintf(stderr, "\r%60s\r", "");
  return run;
}

int FinishRun(const RunOutcome& run, RunOutput& output, const RunInput& input, const std::string& sourceError,
              const RunOptions& o) {
  std::string closeError;
  const bool closed = output.Close(&closeError, input.ended() && !g_interrupted);
  const std::string& writeError = output.writeError();
  if (FAILED(run.hr) || !sourceError.empty() || !writeError.empty() || !closed) {
    const std::string& why = !writeError.empty() ? writeError : !closeError.empty() ? closeError : sourceError;
    std::fprintf(stderr, "tavrin: stopped after %ld frames: %s\n", run.frames,
                 why.empty() ? "the pipeline failed" : why.c_str());
    return 1;
  }
  if (!o.quiet) {
    std::fprintf(stderr, "tavrin: %ld frames in %.2f s (%.1f fps)%s, written to %s\n", run.frames, run.seconds,
                 run.frames / std::max(run.seconds, 1e-9), g_interrupted ? ", interrupted" : "",
                 output.name() == "-" ? "standard output" : output.name().c_str());
  }
  for (const Cue& c : o.cues) {
    if (c.frame >= run.frames && !g_interrupted) {
      std::fprintf(stderr, "tavrin: cue '%s' is past the end of the video (%ld frames)\n", c.text.c_str(), run.frames);
      return 1;
    }
  }
  return 0;
}

}  // namespace vordic::host
