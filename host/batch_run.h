#pragma once
// One job of a batch: a tavrin run in a process of its own, writing to a
// hidden name beside the output that is renamed into place only once the run
// has finished well, so that an output never appears half made.

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/batch_list.h"

namespace vordic::host {

struct JobSetting {
  std::string program;  // the tavrin to run
  std::string folder;   // where it runs: the list's folder
  // An output that is there may be replaced (-y, or it is this batch's own
  // earlier result of a job that has changed); else the job fails at once.
  bool replace = false;
  std::string progressPath;  // the run's --progress file
};

struct JobResult {
  bool done = false;
  bool cancelled = false;    // stopped by the batch: neither done nor failed
  bool stopped = false;      // the run was stopped by a signal from outside
  std::string reason;        // why it failed, in the run's words
  std::string outputDigest;  // of the output, when done
};

// Runs the job and waits for it. The running child's pid is kept in child
// (0 when none) so that another thread can signal it; cancel set before
// signalling makes the end a cancel, not a failure.
JobResult RunJob(const BatchJob& job, const JobSetting& setting, std::atomic<pid_t>& child,
                 const std::atomic<bool>& cancel);

// The run's progress so far, from its --progress file: percent (-1 when it
// cannot tell) and the frame reached.
struct JobProgress {
  double percent = -1;
  long frame = 0;
};
JobProgress ReadJobProgress(const std::string& path);

// Removes what runs of this output that were stopped hard left beside it.
void RemoveJobLeftovers(const std::string& outputPath);

// Starts words[0] (looked up on PATH when search) in a process group of its
// own, with the stop signals at their defaults: standard input from
// /dev/null, output and error to outFd and errFd (-1 for /dev/null), in folder
// when one is given. Its pid, or -1 with the error number in error.
pid_t SpawnChild(const std::vector<std::string>& words, int outFd, int errFd, const std::string& folder, bool search,
                 int* error);

// The tavrin this process is.
std::string ThisProgram();

}  // namespace vordic::host
