/*
 * Keeps the state of a batch under way: one PlannedJob per listed job, the journal of earlier
 * results keyed by list line, and a digest cache that tells whether an output on disk is one this
 * batch wrote. Prepare must run first; it marks a job Skipped when its journal entry is done for
 * the same output, the same key and the same output digest. Engines then report through Started,
 * Settle, Lost and Fail, which take mutex_; each final state appends a journal entry and shows
 * progress on standard error. Finish cancels whatever never ended, rewrites the journal to the
 * list's lines, prints a table on standard output and can write a JSON report.
 */
#include "host/batch_plan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"

namespace vordic::host {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Incremented only by the handler below; atomic so the handler and the engines can share it.
std::atomic<int> g_batchSignals{0};

// Keeps to async-signal-safe work: write(2) and nothing else, with errno put back so the
// interrupted code sees its own. Only the first and second signals print; later ones only count.
void OnBatchSignal(int) {
  const int count = g_batchSignals.fetch_add(1) + 1;
  static const char kFinish[] = "\ntavrin batch: finishing the jobs that run; Ctrl+C again cancels them\n";
  static const char kCancel[] = "\ntavrin batch: cancelling the jobs that run\n";
  const int saved = errno;
  if (count == 1) (void)!write(2, kFinish, sizeof kFinish - 1);
  if (count == 2) (void)!write(2, kCancel, sizeof kCancel - 1);
  errno = saved;
}

// Waiting leaves the switch, so any value outside the enum also reads "waiting".
const char* StateWord(JobState s) {
  switch (s) {
    case JobState::Done: return "done";
    case JobState::Skipped: return "skipped";
    case JobState::Failed: return "failed";
    case JobState::Cancelled: return "cancelled";
    case JobState::Running: return "running";
    case JobState::Waiting: break;
  }
  return "waiting";
}

// Rounds to whole seconds first: 3725.4 gives 3725 and "1:02:05", 59.6 gives 60 and "1:00".
std::string ClockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

// SA_RESTART lets many interrupted calls resume; poll, read and waitpid still get their own EINTR
// loops.
void CatchBatchSignals() {
  struct sigaction action {};
  action.sa_handler = OnBatchSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int n : {SIGINT, SIGTERM, SIGHUP}) sigaction(n, &action, nullptr);
}

int BatchSignals() { return g_batchSignals.load(); }

// Both pipes are drained through one poll, so a child filling one pipe is never stuck while the
// other is read. Returns the exit status, or 128 plus the signal number when a signal ended the
// child.
int RunTool(const std::vector<std::string>& words, std::string* out, std::string* err) {
  constexpr std::size_t kMaxOutput = 4u << 20;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }
  int spawned = 0;
  // The write ends are closed right after the spawn, so each read sees end of file once the child
  // and its descendants let go of them.
  const pid_t pid = SpawnChild(words, outPipe[1], errPipe[1], {}, true, &spawned);
  close(outPipe[1]);
  close(errPipe[1]);
  std::string outText, errText;
  if (pid > 0) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* into[2] = {&outText, &errText};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int k = 0; k < 2; ++k) {
        // POLLHUP or POLLERR with nothing left makes read return 0, which closes that stream.
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fds[k].fd = -1;
          --open;
        } else if (into[k]->size() < kMaxOutput) {
          into[k]->append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (out) *out = std::move(outText);
  // When the spawn failed, spawned holds posix_spawn's error number.
  if (err) *err = pid > 0 ? std::move(errText) : std::string(std::strerror(spawned));
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The list and options are held by reference and each PlannedJob points into list.jobs, so both
// must outlive the plan and the job vector must not change. Drawing in place needs standard error
// to be a terminal and the batch not quiet.
BatchPlan::BatchPlan(const BatchList& list, const BatchOptions& options)
    : list_(list),
      options_(options),
      journalPath_(JournalPath(list.path)),
      digests_(DigestCachePath(list.path)),
      began_(Clock::now()) {
  terminal_ = !options.quiet && isatty(2);
  for (const BatchJob& job : list.jobs) {
    PlannedJob p;
    p.job = &job;
    jobs_.push_back(std::move(p));
  }
}

bool BatchPlan::Prepare(std::string* why) {
  if (!ReadJournal(journalPath_, journal_, why)) return false;
  if (terminal_) std::fprintf(stderr, "tavrin batch: checking %zu jobs against the journal...\r", jobs_.size());
  digests_.Load();
  // An empty recorded digest never matches, so an entry without one is never this batch's output.
  const auto same = [&](const std::string& path, const std::string& digest) {
    return !digest.empty() && digests_.Digest(path) == digest;
  };
  for (PlannedJob& p : jobs_) {
    p.key = JobKey(*p.job, digests_);
    const auto found = journal_.find(p.job->line);
    const JournalEntry* e = found == journal_.end() ? nullptr : &found->second;
    // The output counts as ours when the journal says done for the same output text and the file
    // there now has the recorded digest. It is skipped only if the job's key is also unchanged;
    // with a changed key it runs and may replace that file.
    const bool ours = e && e->done && e->output == p.job->output && same(p.job->outputPath, e->outputDigest);
    if (ours && e->key == p.key) {
      p.state = JobState::Skipped;
      continue;
    }
    // An output this batch wrote for an earlier form of the job is its own to replace.
    p.replace = options_.overwrite || ours;
  }
  // Erases the "checking" line, which was written with a carriage return and no newline.
  if (terminal_) std::fprintf(stderr, "\x1b[2K");
  std::string problem;
  // A cache that cannot be saved is only reported: the batch still runs.
  if (!digests_.Save(&problem)) Note(problem);
  return true;
}

// Counts everything not skipped, failed and cancelled included; it is the total in "[n/m]" and in
// the time estimate.
std::size_t BatchPlan::ToRun() const {
  return static_cast<std::size_t>(
      std::count_if(jobs_.begin(), jobs_.end(), [](const PlannedJob& p) { return p.state != JobState::Skipped; }));
}

void BatchPlan::Started(std::size_t i) {
  std::lock_guard lock(mutex_);
  jobs_[i].state = JobState::Running;
}

// Callers hold mutex_. The entry is appended to the journal file and also kept in journal_, so
// Finish's rewrite includes it. ended_ counts recorded ends, which gives the n of "[n/m]"; retries
// are never recorded.
void BatchPlan::RecordLocked(std::size_t i) {
  PlannedJob& p = jobs_[i];
  JournalEntry e;
  e.line = p.job->line;
  e.input = p.job->input;
  e.output = p.job->output;
  e.key = p.key;
  e.done = p.state == JobState::Done;
  e.outputDigest = p.outputDigest;
  e.reason = p.reason;
  std::string why;
  if (!AppendJournal(journalPath_, e, &why)) Note(why);
  journal_[e.line] = e;
  ++ended_;
  if (terminal_ && p.state == JobState::Failed) {
    // Kept above the redrawn lines, where it stays once they move on.
    if (drawnLines_ > 0) std::fprintf(stderr, "\x1b[%dA\x1b[J", drawnLines_);
    drawnLines_ = 0;
    std::fprintf(stderr, "tavrin batch: failed %s: %s\n", p.job->output.c_str(), p.reason.c_str());
  }
  // Without a terminal, each ended job gets one line, such as "tavrin batch: [3/10] failed
  // out.mp4: reason".
  if (!terminal_ && !options_.quiet) {
    std::string line = "tavrin batch: [" + std::to_string(ended_) + "/" + std::to_string(ToRun()) + "] " +
                       StateWord(p.state) + " " + p.job->output;
    if (p.state == JobState::Failed) line += ": " + p.reason;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// A cancelled run is not journalled, so any earlier entry for its line stays as it was.
bool BatchPlan::Settle(std::size_t i, const JobResult& result) {
  std::lock_guard lock(mutex_);
  PlannedJob& p = jobs_[i];
  if (result.cancelled) {
    p.state = JobState::Cancelled;
    p.reason = "cancelled";
    return false;
  }
  if (result.done) {
    p.state = JobState::Done;
    p.outputDigest = result.outputDigest;
    p.reason.clear();
    RecordLocked(i);
    return false;
  }
  p.reason = result.reason;
  // tries counts failed runs. With retry 2, the first failure (0 < 2) and the second (1 < 2) run
  // again and the third (2 < 2) fails, so that is three runs at most. No retry once any stop
  // signal has come.
  if (p.tries++ < options_.retry && BatchSignals() == 0) {
    p.state = JobState::Waiting;
    if (!options_.quiet && !terminal_) {
      std::fprintf(stderr, "tavrin batch: %s failed (%s); trying it again\n", p.job->output.c_str(),
                   p.reason.c_str());
    }
    return true;
  }
  p.state = JobState::Failed;
  RecordLocked(i);
  return false;
}

// Uses its own count, not tries: with kLostTries 2 a job is submitted up to three times, and
// cluster losses never use up its --retry.
bool BatchPlan::Lost(std::size_t i, const std::string& why) {
  // A task lost to the cluster (killed, a node gone, out of time) is the
  // cluster's failure, not the job's: tried again twice before it counts.
  constexpr int kLostTries = 2;
  std::lock_guard lock(mutex_);
  PlannedJob& p = jobs_[i];
  if (p.lost++ < kLostTries && BatchSignals() == 0) {
    p.state = JobState::Waiting;
    if (!options_.quiet && !terminal_) {
      std::fprintf(stderr, "tavrin batch: %s: %s; submitting it again\n", p.job->output.c_str(), why.c_str());
    }
    return true;
  }
  p.state = JobState::Failed;
  p.reason = why;
  RecordLocked(i);
  return false;
}

void BatchPlan::Fail(std::size_t i, const std::string& why) {
  std::lock_guard lock(mutex_);
  jobs_[i].state = JobState::Failed;
  jobs_[i].reason = why;
  RecordLocked(i);
}

// Called from RecordLocked with mutex_ already held, so it must not lock. The drawn block is
// cleared first so the next redraw does not overwrite the message.
void BatchPlan::Note(const std::string& line) {
  if (terminal_ && drawnLines_ > 0) std::fprintf(stderr, "\x1b[%dA\x1b[J", drawnLines_);
  drawnLines_ = 0;
  std::fprintf(stderr, "tavrin batch: %s\n", line.c_str());
}

// Redraws at most every 250 ms unless final. drawn_ starts at the clock's epoch, so the first call
// always draws.
void BatchPlan::Show(bool final) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (!final && now - drawn_ < std::chrono::milliseconds(250)) return;
  drawn_ = now;
  if (terminal_) DrawLocked(final);
}

// work counts each done or failed job as 1 and a running one as its fraction. The time left is
// (toRun − work) × elapsed / work: with 10 to run, 2.5 of work and 50 s elapsed, that is 7.5 × 20
// = 150 s, shown as "2:30".
void BatchPlan::DrawLocked(bool final) {
  std::size_t done = 0, failed = 0, running = 0, waiting = 0;
  double work = 0;
  std::vector<std::string> lines;
  for (const PlannedJob& p : jobs_) {
    switch (p.state) {
      case JobState::Done: ++done; work += 1; break;
      case JobState::Failed: ++failed; work += 1; break;
      case JobState::Waiting: ++waiting; break;
      case JobState::Running: {
        ++running;
        const JobProgress progress = ReadJobProgress(p.progressPath);
        if (progress.percent >= 0) work += progress.percent / 100;
        char text[64];
        if (progress.percent >= 0) {
          std::snprintf(text, sizeof text, "%5.1f%%", progress.percent);
        } else if (progress.frame == 0) {
          std::snprintf(text, sizeof text, "starting");
        } else {
          std::snprintf(text, sizeof text, "frame %ld", progress.frame);
        }
        // At most eight running jobs get their own line; the rest are summed up in one "and N
        // more" line.
        if (lines.size() < 8) lines.push_back("  " + p.job->output + "  " + text);
        break;
      }
      default: break;
    }
  }
  if (running > lines.size()) lines.push_back("  and " + std::to_string(running - lines.size()) + " more");
  const std::size_t toRun = ToRun();
  std::string head = "tavrin batch: " + std::to_string(done) + " of " + std::to_string(toRun) + " done";
  if (failed) head += ", " + std::to_string(failed) + " failed";
  if (running) head += ", " + std::to_string(running) + " running";
  if (waiting) head += ", " + std::to_string(waiting) + " waiting";
  const double elapsed = std::chrono::duration<double>(Clock::now() - began_).count();
  if (!final && work > 0.05 && elapsed > 1) {
    head += ", about " + ClockText((static_cast<double>(toRun) - work) * elapsed / work) + " left";
  }
  if (final) lines.clear();
  // Moves the cursor up over the last block and clears to the end of the screen before drawing. A
  // final draw records zero lines, so it stays on screen.
  if (drawnLines_ > 0) std::fprintf(stderr, "\x1b[%dA", drawnLines_);
  std::fprintf(stderr, "\x1b[J%s\n", head.c_str());
  for (const std::string& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
  drawnLines_ = final ? 0 : 1 + static_cast<int>(lines.size());
  std::fflush(stderr);
}

int BatchPlan::Finish(bool interrupted) {
  Show(true);
  std::lock_guard lock(mutex_);
  for (PlannedJob& p : jobs_) {
    if (p.state == JobState::Waiting || p.state == JobState::Running) {
      p.state = JobState::Cancelled;
      p.reason = interrupted ? "cancelled" : "not run";
    }
  }
  // Only this list's lines are kept: a line the list no longer has is forgotten.
  std::map<int, JournalEntry> kept;
  for (const PlannedJob& p : jobs_) {
    if (const auto it = journal_.find(p.job->line); it != journal_.end()) kept.insert(*it);
  }
  std::string why;
  // Writes the journal even when nothing is kept, as long as the file exists, so a list whose old
  // lines are all gone leaves an empty journal. When there is neither, no file is made.
  if ((!kept.empty() || access(journalPath_.c_str(), F_OK) == 0) && !WriteJournal(journalPath_, kept, &why)) {
    std::fprintf(stderr, "tavrin batch: %s\n", why.c_str());
  }

  // Indexed by JobState's value; the six slots match its six states.
  std::size_t counts[6] = {};
  std::size_t wideOutput = 6;
  for (const PlannedJob& p : jobs_) {
    ++counts[static_cast<int>(p.state)];
    wideOutput = std::max(wideOutput, p.job->output.size());
  }
  // The output column is 6 to 60 wide; a longer output runs past it and pushes the reason right.
  wideOutput = std::min<std::size_t>(wideOutput, 60);
  std::printf("%-6s %-9s %-*s %s\n", "line", "status", static_cast<int>(wideOutput), "output", "reason");
  json rows = json::array();
  for (const PlannedJob& p : jobs_) {
    const bool hasReason = p.state == JobState::Failed || p.state == JobState::Cancelled;
    std::printf("%-6d %-9s %-*s %s\n", p.job->line, StateWord(p.state), static_cast<int>(wideOutput),
                p.job->output.c_str(), hasReason ? p.reason.c_str() : "");
    json row = {{"line", p.job->line}, {"input", p.job->input}, {"output", p.job->output},
                {"status", StateWord(p.state)}};
    if (hasReason) row["reason"] = p.reason;
    rows.push_back(std::move(row));
  }
  std::fflush(stdout);
  const std::size_t done = counts[static_cast<int>(JobState::Done)];
  const std::size_t skipped = counts[static_cast<int>(JobState::Skipped)];
  const std::size_t failed = counts[static_cast<int>(JobState::Failed)];
  const std::size_t cancelled = counts[static_cast<int>(JobState::Cancelled)];
  if (!options_.report.empty()) {
    // Nothing of where or when it ran: the same batch run anywhere reports the same.
    const json report = {
        {"jobs", rows}, {"done", done}, {"skipped", skipped}, {"failed", failed}, {"cancelled", cancelled}};
    std::string problem;
    if (!vordic::fs::ReplaceFile(options_.report,
                                 report.dump(2, ' ', false, json::error_handler_t::replace) + "\n", &problem)) {
      std::fprintf(stderr, "tavrin batch: cannot write the report '%s': %s\n", options_.report.c_str(),
                   problem.c_str());
      // A report that cannot be written gives exit status 1, even when every job is done.
      return 1;
    }
  }
  if (!options_.quiet) {
    std::fprintf(stderr, "tavrin batch: %zu done, %zu skipped, %zu failed%s of %zu jobs\n", done, skipped, failed,
                 cancelled ? (", " + std::to_string(cancelled) + " cancelled").c_str() : "", jobs_.size());
  }
  // An interrupted batch returns 130 whatever became of its jobs.
  if (interrupted) return 130;
  return failed || cancelled ? 1 : 0;
}

}  // namespace vordic::host
