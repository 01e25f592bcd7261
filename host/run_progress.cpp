#include "host/run_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "host/run_log.h"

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

ProgressReading RunWatch::Read(long frames) const {
  ProgressReading r;
  r.frames = frames;
  r.mediaSeconds = static_cast<double>(mediaEnd.load()) / 1e7;
  r.totalFrames = totalFrames;
  r.totalSeconds = totalFrames >= 0 && frameSeconds > 0 ? static_cast<double>(totalFrames) * frameSeconds : -1;
  r.dropped = dropped.load();
  r.now = ProgressClock::now();
  return r;
}

RunOutcome RunToEnd(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, RunWatch& watch) {
  const auto began = ProgressClock::now();
  ProgressReport report(began);
  std::size_t widest = 0;

  SetProgressLineShown(watch.line);
  HRESULT hr = graph.Run();
  while (SUCCEEDED(hr)) {
    hr = graph.WaitForCompletion(250);
    if (hr != S_FALSE) break;
    // A source waiting on a stalled pipe would not see the flag by itself.
    if (g_interrupted) input.Interrupt();
    if (!watch.line && !(watch.blocks && watch.blocks->open())) continue;
    const ProgressReading r = watch.Read(sink.FramesReceived());
    if (watch.line) {
      const std::string line = report.Line(r);
      widest = std::max(widest, line.size());
      std::fprintf(stderr, "\r%-*s", static_cast<int>(widest), line.c_str());
      std::fflush(stderr);
    }
    // From this thread, which never holds up the frames: a reader that
    // falls behind loses blocks rather than slowing the run.
    if (watch.blocks && report.BlockDue(r.now)) watch.blocks->Write(report.Block(r, ProgressState::Running), {});
  }
  graph.Stop();
  const RunOutcome run{hr, sink.FramesReceived(), began};
  if (watch.line && widest > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(widest), "");
  SetProgressLineShown(false);
  return run;
}

namespace {

int SayHowItEnded(const RunOutcome& run, RunOutput& output, const RunInput& input, const std::string& sourceError,
                  const RunOptions& o) {
  std::string closeError;
  const bool closed = output.Close(&closeError, input.ended() && !g_interrupted);
  // Counted to here: the encoder's last frames and the file's finishing are
  // part of the run.
  const double seconds = std::chrono::duration<double>(ProgressClock::now() - run.began).count();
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
  if (!o.quiet && NotesShown()) {
    std::fprintf(stderr, "tavrin: %ld frames in %.2f s (%.1f fps)%s, written to %s\n", run.frames, seconds,
                 run.frames / std::max(seconds, 1e-9), g_interrupted ? ", interrupted" : "",
                 output.name() == "-" ? "standard output" : output.name().c_str());
  }
  if (const VideoReader* reader = input.reader(); reader && NotesShown()) {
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

}  // namespace

int FinishRun(const RunOutcome& run, RunOutput& output, const RunInput& input, const std::string& sourceError,
              const RunOptions& o, RunWatch& watch) {
  const int status = SayHowItEnded(run, output, input, sourceError, o);
  if (watch.blocks && watch.blocks->open()) {
    ProgressReport report(run.began);
    const ProgressState state = status == 1 ? ProgressState::Failed
                                : StopSignal() ? ProgressState::Interrupted
                                               : ProgressState::Ended;
    // The last block is waited for a while: it is the one a reader needs.
    watch.blocks->Write(report.Block(watch.Read(run.frames), state), std::chrono::milliseconds(2000));
  }
  return status;
}

}  // namespace vordic::host
