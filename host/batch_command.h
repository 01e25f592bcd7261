#pragma once
// tavrin batch: every job of a list titled, on this machine or on a Slurm
// cluster, with a journal that makes a run again skip what is done.

#include <string>
#include <vector>

namespace vordic::host {

struct BatchOptions {
  std::string list;
  int jobs = 0;  // at once, on this machine; 0 for as suits it
  int retry = 0;
  std::string report;
  bool overwrite = false;
  bool quiet = false;
  bool slurm = false;
  // Slurm's: jobs a task, and what sbatch is told.
  int chunk = 1;
  std::string partition, time;
  int cpusPerTask = 0;
  std::vector<std::string> sbatchOptions;
};

int RunBatch(int argc, char** argv);
std::string BatchUsage();
// What a Slurm array task runs: "tavrin batch-task FOLDER INDEX".
int RunBatchTask(int argc, char** argv);

template <class O>
struct Flag;
const std::vector<Flag<BatchOptions>>& BatchFlags();

// As many runs at once as suit this machine: one a processor it may use,
// fewer when memory is short.
int AutomaticJobs();

}  // namespace vordic::host
