#pragma once
// A batch under way: what each job is to do, what became of it, the
// journal, the progress shown and the report. The engines (this machine's
// processes, or a Slurm array) only start jobs and hand back their results.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/batch_command.h"
#include "host/batch_journal.h"
#include "host/batch_list.h"
#include "host/batch_run.h"

namespace vordic::host {

enum class JobState { Waiting, Running, Done, Skipped, Failed, Cancelled };

struct PlannedJob {
  const BatchJob* job = nullptr;
  std::string key;
  bool replace = false;  // may replace the output that is there
  JobState state = JobState::Waiting;
  std::string reason;
  std::string outputDigest;
  int tries = 0;  // runs that ended in failure
  int lost = 0;   // times the cluster lost it before it ended
  std::string progressPath;
};

class BatchPlan {
 public:
  BatchPlan(const BatchList& list, const BatchOptions& options);

  // Reads the journal and settles what is skipped; false with why when the
  // journal cannot be read.
  bool Prepare(std::string* why);

  // A job's run ended: recorded, and true when it is to run again (--retry).
  bool Settle(std::size_t i, const JobResult& result);
  // The cluster lost a job (its task ended before it did): true when it is
  // to run again, else it fails with why.
  bool Lost(std::size_t i, const std::string& why);
  void Started(std::size_t i);
  // It cannot be run at all: failed with why, with no tries left.
  void Fail(std::size_t i, const std::string& why);

  // Progress on standard error: redrawn in place on a terminal, a line a
  // finished job otherwise. Call often; it draws when due.
  void Show(bool final = false);
  void Note(const std::string& line);

  // Jobs that never ended are cancelled; the journal written in line order;
  // the report. The exit status: 0 only when every job is done or skipped.
  int Finish(bool interrupted);

  std::mutex& mutex() { return mutex_; }
  std::vector<PlannedJob>& jobs() { return jobs_; }
  const BatchList& list() const { return list_; }
  const BatchOptions& options() const { return options_; }
  std::size_t ToRun() const;

 private:
  void RecordLocked(std::size_t i);
  void DrawLocked(bool final);

  const BatchList& list_;
  const BatchOptions& options_;
  std::mutex mutex_;
  std::vector<PlannedJob> jobs_;
  std::map<int, JournalEntry> journal_;
  std::string journalPath_;
  DigestCache digests_;
  bool terminal_ = false;
  int drawnLines_ = 0;
  std::chrono::steady_clock::time_point began_, drawn_;
  std::size_t ended_ = 0;
};

// Signals that stop a batch: the count so far (a first asks to finish, a
// second to cancel, a third to stop at once).
void CatchBatchSignals();
int BatchSignals();

// A command's output, bounded; its exit status, -1 when it could not start.
int RunTool(const std::vector<std::string>& argv, std::string* out, std::string* err);

int RunOnSlurm(BatchPlan& plan);

}  // namespace vordic::host
