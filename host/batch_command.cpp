/*
 * Runs tavrin batch: it parses the flags and the one job list, reads and prepares a plan, then
 * hands it to Slurm or to local worker threads that each start runs of this program. Locally, the
 * number of runs at once comes from --jobs or from the processors and available memory. The
 * workers share the plan's mutex and a queue of job indexes. The main thread polls the signal
 * count every 100 ms and redraws progress. Each new Ctrl+C escalates: first no new jobs, then
 * SIGTERM, then SIGKILL to the running children.
 */
#include "host/batch_command.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/batch_plan.h"
#include "host/flag_table.h"
#include "host/options.h"
#include "platform/fs/atomic_file.h"

namespace vordic::host {
namespace {

using nlohmann::json;
using V = std::string_view;

int NumberFlag(V flag, V value, int low, int high) {
  int n = 0;
  // The whole text must parse, so "12x" fails on its end and "+5" fails because from_chars takes
  // no plus sign. The value is echoed cut to 64 characters.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < low || n > high) {
    FailUsage(std::string(flag) + " takes a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + std::string(value.substr(0, 64)) + "'");
  }
  return n;
}

// Memory a run of HD video may take, encoder included.
constexpr long long kJobMemory = 768ll << 20;

long long AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kib = 0;
  std::string unit;
  // Reads "MemAvailable:" in KiB and returns it in bytes, or -1 when the key is never found.
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return -1;
}

// The local engine: up to n runs at once, each job taken by the first free
// worker, a failed one put back while it has tries left.
int RunHere(BatchPlan& plan, int n) {
  std::mutex& mutex = plan.mutex();
  std::condition_variable wake;
  std::deque<std::size_t> todo;
  for (std::size_t i = 0; i < plan.jobs().size(); ++i) {
    if (plan.jobs()[i].state == JobState::Waiting) todo.push_back(i);
  }
  // The worker count is held between 1 and the number of waiting jobs: 8 asked with 3 waiting
  // gives 3, and none waiting gives 1.
  n = std::max(1, std::min<int>(n, static_cast<int>(todo.size())));
  // One pid slot per worker; RunJob is given it so that the signal loop below can reach the child.
  std::vector<std::atomic<pid_t>> children(static_cast<std::size_t>(n));
  std::atomic<bool> stopping{false}, cancel{false};
  std::atomic<int> working{n};
  int running = 0;
  const std::string program = ThisProgram();
  // The runs' progress files, in a folder of this batch's own.
  std::error_code ec;
  // mkdtemp fills in the Xs. When the temp folder cannot be found, /tmp is used; if mkdtemp fails,
  // progress paths stay empty.
  std::string where = std::filesystem::temp_directory_path(ec).string() + "/tavrin-batch-XXXXXX";
  if (ec) where = "/tmp/tavrin-batch-XXXXXX";
  std::vector<char> name(where.begin(), where.end());
  name.push_back('\0');
  const bool haveFolder = mkdtemp(name.data()) != nullptr;
  const std::string folder = name.data();

  std::vector<std::thread> workers;
  for (int w = 0; w < n; ++w) {
    workers.emplace_back([&, w] {
      for (;;) {
        std::size_t i = 0;
        {
          std::unique_lock lock(mutex);
          wake.wait(lock, [&] { return stopping || !todo.empty() || running == 0; });
          if (stopping || todo.empty()) break;
          i = todo.front();
          todo.pop_front();
          ++running;
          PlannedJob& p = plan.jobs()[i];
          p.state = JobState::Running;
          // Progress files are named by the job's line in the list.
          p.progressPath = haveFolder ? folder + "/" + std::to_string(p.job->line) + ".progress" : "";
        }
        JobSetting setting;
        setting.program = program;
        setting.folder = plan.list().folder;
        setting.replace = plan.jobs()[i].replace;
        setting.progressPath = plan.jobs()[i].progressPath;
        const JobResult result = RunJob(*plan.jobs()[i].job, setting, children[w], cancel);
        // Settle says whether the job goes back for another try. The progress file is removed
        // either way.
        const bool again = plan.Settle(i, result);
        if (!setting.progressPath.empty()) unlink(setting.progressPath.c_str());
        {
          std::lock_guard lock(mutex);
          --running;
          // The job is put back under the lock and every worker is woken, so an idle one can take
          // it or see that all is done.
          if (again) todo.push_back(i);
        }
        wake.notify_all();
      }
      // The main loop ends once every worker has passed this point.
      --working;
      wake.notify_all();
    });
  }
  int seen = 0;
  while (working > 0) {
    const int signals = BatchSignals();
    // Any change in the signal count sets stopping, so no new job starts; after the first signal,
    // running jobs finish normally.
    if (signals != seen) {
      seen = signals;
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      wake.notify_all();
      if (signals >= 2) {
        cancel = true;
        // The run finishes its file, which the job then removes; a third
        // Ctrl+C stops them at once.
        for (auto& c : children) {
          // Only slots holding a positive pid are signalled.
          if (const pid_t pid = c.load(); pid > 0) kill(pid, signals >= 3 ? SIGKILL : SIGTERM);
        }
      }
    }
    plan.Show();
    usleep(100 * 1000);
  }
  for (std::thread& t : workers) t.join();
  // rmdir removes the folder only if it is empty.
  if (haveFolder) rmdir(folder.c_str());
  // Finish is told whether any signal came.
  return plan.Finish(BatchSignals() > 0);
}

BatchOptions ParseBatch(int argc, char** argv) {
  BatchOptions o;
  ParseFlags(BatchFlags(), o, argc, argv, [&o](V word, bool) {
    // Exactly one word that is not a flag is taken as the job list; a second one is a usage error.
    if (!o.list.empty()) FailUsage("one job list at a time ('" + std::string(word.substr(0, 256)) + "')");
    o.list = word;
  });
  if (o.list.empty()) FailUsage("no job list given");
  // --chunk counts as given when it is not 1, its default.
  const bool slurmOnly = o.chunk != 1 || !o.partition.empty() || !o.time.empty() || o.cpusPerTask > 0 ||
                         !o.sbatchOptions.empty();
  if (slurmOnly && !o.slurm) FailUsage("--chunk, --partition, --time, --cpus-per-task and --sbatch-option need --engine slurm");
  if (o.slurm && o.jobs > 0) FailUsage("--jobs is for this machine; Slurm runs as many as the cluster gives");
  return o;
}

}  // namespace

int AutomaticJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Processors come from this process's affinity, falling back to those online. Example: 16
  // processors and 4 GiB available give min(16, 4096 / 768 = 5) = 5. The result is held between 1
  // and 64.
  int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cpus <= 0) cpus = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  int jobs = cpus;
  if (const long long memory = AvailableMemory(); memory > 0) {
    jobs = std::min<long long>(jobs, std::max(1LL, memory / kJobMemory));
  }
  return std::clamp(jobs, 1, 64);
}

std::string BatchUsage() {
  return "usage: tavrin batch JOBS [--jobs N] [--retry N] [--report FILE] [-y|--overwrite] [--quiet]\n"
         "                    [--engine local|slurm] [--chunk N] [--partition NAME] [--time LIMIT]\n"
         "                    [--cpus-per-task N] [--sbatch-option OPTION]...";
}

const std::vector<Flag<BatchOptions>>& BatchFlags() {
  using O = BatchOptions;
  // The table is built once and kept. Each entry pairs the flag's help with a setter that checks
  // and stores its value.
  static const std::vector<Flag<O>> flags = {
      {{"--jobs",
        "N",
        "running",
        "Runs at once on this machine, each a tavrin run of its own.",
        "one a processor, fewer when memory is short",
        {}},
       [](O& o, V f, V v) { o.jobs = NumberFlag(f, v, 1, 256); }},
      {{"--retry", "N", "running", "Run a failed job again, up to N more times.", "0", {}},
       [](O& o, V f, V v) { o.retry = NumberFlag(f, v, 0, 100); }},
      {{"--report",
        "FILE",
        "running",
        "Write the report as JSON: every job with its status (done, skipped, failed, cancelled) and reason.",
        "the table on standard output only",
        {},
        true},
       [](O& o, V, V v) { o.report = v; }},
      {{"--overwrite",
        nullptr,
        "running",
        "Replace outputs that exist. Without it, an output that is there fails its job, unless this batch "
        "wrote it for an earlier form of the job.",
        nullptr,
        {},
        false,
        "-y"},
       [](O& o, V, V) { o.overwrite = true; }},
      {{"--quiet", nullptr, "running", "No progress on standard error; the report is still written.", nullptr, {}},
       [](O& o, V, V) { o.quiet = true; }},
      {{"--engine",
        "local|slurm",
        "running",
        "Run the jobs on this machine, or as one Slurm job array (sbatch), followed with squeue and sacct. "
        "Slurm needs a file system the nodes share: tavrin, its modules, the list and every file it names "
        "must be at the same paths on every node.",
        "local",
        {"local", "slurm"}},
       [](O& o, V, V v) {
         if (v != "local" && v != "slurm") FailUsage("--engine takes local or slurm, not '" + std::string(v) + "'");
         o.slurm = v == "slurm";
       }},
      {{"--chunk", "N", "Slurm", "Jobs an array task runs, one after another.", "1", {}},
       [](O& o, V f, V v) { o.chunk = NumberFlag(f, v, 1, 100000); }},
      {{"--partition", "NAME", "Slurm", "The partition the array runs in.", "the cluster's default", {}},
       [](O& o, V, V v) { o.partition = v; }},
      {{"--time", "LIMIT", "Slurm", "Each task's time limit, as sbatch takes it (30, 1:00:00).", "the partition's",
        {}},
       [](O& o, V, V v) { o.time = v; }},
      {{"--cpus-per-task", "N", "Slurm", "Processors each task asks for.", "the cluster's default", {}},
       [](O& o, V f, V v) { o.cpusPerTask = NumberFlag(f, v, 1, 4096); }},
      {{"--sbatch-option",
        "OPTION",
        "Slurm",
        "One more of sbatch's own options, written whole with its value (the account or QoS to charge, say); "
        "give it again for more.",
        "none",
        {}},
       [](O& o, V, V v) {
         // Any value starting with "-" passes, since every "--" value also starts with "-".
         if (v.rfind("--", 0) != 0 && v.rfind("-", 0) != 0) {
           FailUsage("--sbatch-option takes one of sbatch's options, such as --account=video, not '" +
                     std::string(v.substr(0, 64)) + "'");
         }
         o.sbatchOptions.emplace_back(v);
       }},
  };
  return flags;
}

int RunBatch(int argc, char** argv) {
  const BatchOptions o = ParseBatch(argc, argv);
  BatchList list;
  std::string why;
  if (!ReadBatchList(o.list, list, &why)) {
    std::fprintf(stderr, "tavrin batch: %s\n", why.c_str());
    return 1;
  }
  // Signals are caught only once the list has been read, before the plan is prepared.
  CatchBatchSignals();
  BatchPlan plan(list, o);
  if (!plan.Prepare(&why)) {
    std::fprintf(stderr, "tavrin batch: %s\n", why.c_str());
    return 1;
  }
  if (o.slurm) return RunOnSlurm(plan);
  const int jobs = o.jobs > 0 ? o.jobs : AutomaticJobs();
  if (!o.quiet && plan.ToRun() > 0) {
    // The count shown is the smaller of the runs at once and the jobs to run, matching the clamp
    // in RunHere.
    std::fprintf(stderr, "tavrin batch: %zu of %zu jobs to run, %d at once\n", plan.ToRun(), list.jobs.size(),
                 std::min<int>(jobs, static_cast<int>(plan.ToRun())));
  }
  return RunHere(plan, jobs);
}

}  // namespace vordic::host
