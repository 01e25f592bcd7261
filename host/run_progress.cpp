#include "host/run_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace vordic::host {
namespace {

// Touched from the signal handler, so lock-free.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_firstSignal{0};
std::atomic<int> g_signals{0};

void Say(const char* text, std::size_t size) {
  const ssize_t written = write(STDERR_FILENO, text, size);
  (void)written;  // nothing more can be done from a handler
}

void OnStopSignal(int n) {
  const int savedErrno = errno;
  int none = 0;
  g_firstSignal.compare_exchange_strong(none, n);
  const int count = g_signals.fetch_add(1) + 1;
  if (count >= 3) {
    // Someone means it: whatever the run is waiting on, it is left.
    static const char kAbort[] = "tavrin: third signal; stopping now, the output is incomplete\n";
    Say(kAbort, sizeof kAbort - 1);
    _exit(128 + n);
  }
  if (count == 2) {
    static const char kAgain[] =
        "tavrin: finishing the output; a third signal stops at once and leaves it incomplete\n";
    Say(kAgain, sizeof kAgain - 1);
  }
  g_interrupted = true;
  errno = savedErrno;
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Restarted: only the input's own wake-up signal should break its reads.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int n : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, n);
  for (const int n : {SIGINT, SIGTERM, SIGHUP}) {
    // A hang-up ignored from the start (nohup) means the run is to outlive
    // its terminal: it stays ignored.
    struct sigaction was {};
    if (n == SIGHUP && sigaction(n, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(n, &action, nullptr);
  }
}

const std::atomic<bool>& InterruptFlag() { return g_interrupted; }

int StopSignal() { return g_firstSignal; }

RunOutcome RunToEnd(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, bool progress) {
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
  // Of several outputs, some failed and the rest are whole: said so.
  if (SUCCEEDED(run.hr) && sourceError.empty() && writeError.empty() && !closed && !output.completeNames().empty()) {
    std::fprintf(stderr, "tavrin: %ld frames written to %s; %s\n", run.frames, output.completeNames().c_str(),
                 closeError.c_str());
    return 1;
  }
  if (FAILED(run.hr) || !sourceError.empty() || !writeError.empty() || !closed) {
    // Each reason given: closing can say where the recording was kept.
    std::string why;
    const std::initializer_list<const std::string*> reasons = {&writeError, &closeError, &sourceError};
    for (const std::string* r : reasons) {
      if (!r->empty() && why.find(*r) == std::string::npos) why += (why.empty() ? "" : "; ") + *r;
    }
    std::fprintf(stderr, "tavrin: stopped after %ld frames: %s\n", run.frames,
                 why.empty() ? "the pipeline failed" : why.c_str());
    return 1;
  }
  if (!o.quiet) {
    std::fprintf(stderr, "tavrin: %ld frames in %.2f s (%.1f fps)%s, written to %s\n", run.frames, run.seconds,
                 run.frames / std::max(run.seconds, 1e-9), g_interrupted ? ", interrupted" : "",
                 output.name() == "-" ? "standard output" : output.name().c_str());
  }
  if (const VideoReader* reader = input.reader(); reader && !o.quiet) {
    // Concealed or skipped, as a player would; said, with where, so the
    // damage can be looked at.
    const std::vector<double> damage = reader->damage();
    if (!damage.empty()) {
      std::string at;
      for (std::size_t i = 0; i < damage.size() && i < 10; ++i) {
        char t[32];
        std::snprintf(t, sizeof t, "%s%.3f s", i ? ", " : "", damage[i]);
        at += damage[i] < 0 ? std::string(i ? ", " : "") + "unknown time" : t;
      }
      if (damage.size() > 10) at += ", ...";
      std::fprintf(stderr, "tavrin: %zu damaged video packet%s concealed or skipped (at %s)\n", damage.size(),
                   damage.size() == 1 ? "" : "s", at.c_str());
    }
  }
  for (const Cue& c : o.cues) {
    if (c.frame >= run.frames && !g_interrupted) {
      std::fprintf(stderr, "tavrin: cue '%s' is past the end of the video (%ld frames)\n", c.text.c_str(), run.frames);
      return 1;
    }
  }
  // As a shell reports a process the signal ended, so that scripts can tell.
  return StopSignal() ? 128 + StopSignal() : 0;
}

}  // namespace vordic::host
