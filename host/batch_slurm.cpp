// A batch as Slurm job arrays. The cluster's nodes share the file system
// with this machine: each array task runs "tavrin batch-task" on a folder
// beside the list, which holds what each task is to run and where it leaves
// each job's progress and result. This process follows the array with
// squeue (and sacct, where the cluster keeps accounts), reads the results as
// they come, and submits again what failed or what the cluster lost.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/batch_plan.h"
#include "platform/fs/atomic_file.h"
#include "platform/registry/registry.h"

namespace vordic::host {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Slurm's own bound on an array, by default.
constexpr std::size_t kMaxArrayTasks = 1000;
constexpr std::size_t kMaxTaskFile = 64u << 20;

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool OnlyThisMachine(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  constexpr long kTmpfs = 0x01021994, kRamfs = static_cast<long>(0x858458f6);
  return fs.f_type == kTmpfs || fs.f_type == kRamfs;
}

// Before anything is submitted: whatever the tasks need must be there, at the
// same paths, for the nodes to find.
bool CheckReachable(BatchPlan& plan, const std::string& program, const std::string& work,
                    std::vector<std::string>& warnings, std::string* why) {
  for (const char* tool : {"sbatch", "squeue", "scancel"}) {
    std::string out, err;
    if (RunTool({tool, "--version"}, &out, &err) != 0) {
      *why = std::string("--engine slurm needs Slurm's ") + tool + " on PATH: " + FirstLine(err);
      return false;
    }
  }
  if (access(program.c_str(), X_OK) != 0) {
    *why = "the nodes are to run '" + program + "', which cannot be run here: " + std::strerror(errno);
    return false;
  }
  std::vector<std::pair<std::string, std::string>> needed = {{program, "tavrin"}};
  std::string registryWhy;
  const std::string registry = RegistryPath(&registryWhy);
  if (registry.empty() || access(registry.c_str(), R_OK) != 0) {
    *why = "the registry cannot be read (" + (registry.empty() ? registryWhy : registry) +
           "): the nodes would find no filters; run tavrin register";
    return false;
  }
  needed.push_back({registry, "the registry"});
  for (const std::string& line : RegistrySnapshot()) {
    const std::size_t key = line.find("\\InprocServer32 [");
    const std::size_t eq = line.find("] = ", key == std::string::npos ? 0 : key);
    if (key == std::string::npos || eq == std::string::npos) continue;
    const std::string module = line.substr(eq + 4);
    if (module.empty() || module[0] != '/') continue;
    if (access(module.c_str(), R_OK) != 0) {
      *why = "the filter module '" + module + "' cannot be read: " + std::strerror(errno);
      return false;
    }
    needed.push_back({module, "the module"});
  }
  for (const PlannedJob& p : plan.jobs()) {
    if (p.state == JobState::Skipped) continue;
    const BatchJob& job = *p.job;
    std::vector<std::string> reads = {job.inputPath};
    reads.insert(reads.end(), job.files.begin(), job.files.end());
    for (const std::string& f : reads) {
      if (access(f.c_str(), R_OK) != 0) {
        *why = plan.list().path + ":" + std::to_string(job.line) + ": '" + f + "' cannot be read: " +
               std::strerror(errno) + "; nothing was submitted";
        return false;
      }
    }
    std::error_code ec;
    const stdfs::path folder = stdfs::path(job.outputPath).parent_path();
    stdfs::create_directories(folder, ec);
    if (access(folder.c_str(), W_OK) != 0) {
      *why = plan.list().path + ":" + std::to_string(job.line) + ": the folder of '" + job.output +
             "' cannot be written: " + std::strerror(errno) + "; nothing was submitted";
      return false;
    }
  }
  needed.push_back({work, "the batch's folder"});
  needed.push_back({plan.list().folder, "the list's folder"});
  for (const auto& [path, what] : needed) {
    if (OnlyThisMachine(path)) {
      warnings.push_back(what + " '" + path + "' is on a file system in this machine's memory; nodes other than "
                         "this one will not see it");
    }
  }
  return true;
}

// One submission: the jobs it carries, by task.
struct Round {
  int number = 0;
  std::string folder;  // WORK/rN
  std::string arrayId;
  std::vector<std::vector<std::size_t>> tasks;
  std::set<std::size_t> pending;
};

bool WriteRound(BatchPlan& plan, Round& r, const std::string& program, std::string* why) {
  std::error_code ec;
  stdfs::create_directories(r.folder, ec);
  if (ec) {
    *why = "cannot make '" + r.folder + "': " + ec.message();
    return false;
  }
  for (std::size_t t = 0; t < r.tasks.size(); ++t) {
    json jobs = json::array();
    for (const std::size_t i : r.tasks[t]) {
      const PlannedJob& p = plan.jobs()[i];
      jobs.push_back({{"index", i},
                      {"line", p.job->line},
                      {"input", p.job->input},
                      {"output", p.job->output},
                      {"output_path", p.job->outputPath},
                      {"flags", p.job->flags},
                      {"replace", p.replace}});
    }
    const json task = {{"folder", plan.list().folder}, {"jobs", jobs}};
    if (!vordic::fs::ReplaceFile(r.folder + "/task-" + std::to_string(t) + ".json",
                                 task.dump(-1, ' ', false, json::error_handler_t::replace), why)) {
      return false;
    }
  }
  const std::string script = "#!/bin/sh\n# One task of a tavrin batch.\nexec " + Quoted(program) + " batch-task " +
                             Quoted(r.folder) + " \"$SLURM_ARRAY_TASK_ID\"\n";
  if (!vordic::fs::ReplaceFile(r.folder + "/task.sh", script, why)) return false;
  chmod((r.folder + "/task.sh").c_str(), 0755);
  return true;
}

bool Submit(BatchPlan& plan, Round& r, std::string* why) {
  const BatchOptions& o = plan.options();
  std::vector<std::string> argv = {"sbatch",
                                   "--parsable",
                                   "--job-name=tavrin-batch",
                                   "--array=0-" + std::to_string(r.tasks.size() - 1),
                                   "--output=" + r.folder + "/task-%a.log",
                                   "--chdir=" + plan.list().folder};
  if (!o.partition.empty()) argv.push_back("--partition=" + o.partition);
  if (!o.time.empty()) argv.push_back("--time=" + o.time);
  if (o.cpusPerTask > 0) argv.push_back("--cpus-per-task=" + std::to_string(o.cpusPerTask));
  argv.insert(argv.end(), o.sbatchOptions.begin(), o.sbatchOptions.end());
  argv.push_back(r.folder + "/task.sh");
  std::string out, err;
  const int status = RunTool(argv, &out, &err);
  // --parsable: "ID" or "ID;CLUSTER".
  std::string id = FirstLine(out);
  id = id.substr(0, id.find(';'));
  if (status != 0 || id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) {
    *why = "sbatch refused the batch: " + FirstLine(err.empty() ? out : err);
    return false;
  }
  r.arrayId = id;
  return true;
}

// Each task's state as squeue tells it, while Slurm still lists the array.
// False when squeue could not be asked; an array it no longer knows is empty.
bool TaskStates(const std::string& arrayId, std::map<std::size_t, std::string>& states) {
  states.clear();
  std::string out, err;
  const int status = RunTool({"squeue", "-h", "-r", "-t", "all", "-j", arrayId, "-o", "%K|%T"}, &out, &err);
  if (status != 0) return err.find("Invalid job id") != std::string::npos;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    const std::string task = line.substr(0, bar);
    if (task.empty() || !std::all_of(task.begin(), task.end(), ::isdigit) || task.size() > 9) continue;
    states[std::stoul(task)] = line.substr(bar + 1);
  }
  return true;
}

// How a task ended, from the cluster's accounts where it keeps them.
std::string AccountedState(const std::string& arrayId, std::size_t task) {
  std::string out, err;
  if (RunTool({"sacct", "-n", "-P", "-X", "-j", arrayId + "_" + std::to_string(task), "-o", "State"}, &out, &err) !=
      0) {
    return {};
  }
  return FirstLine(out);
}

bool Active(const std::string& state) {
  static const char* const kActive[] = {"PENDING", "RUNNING", "CONFIGURING", "COMPLETING", "SUSPENDED",
                                        "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING",
                                        "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD"};
  return std::any_of(std::begin(kActive), std::end(kActive), [&](const char* s) { return state == s; });
}

// A job's result as its task left it; false while there is none.
bool ReadResult(const Round& r, const PlannedJob& p, JobResult& result) {
  std::string text;
  if (!ReadBatchFile(r.folder + "/result-" + std::to_string(p.job->line) + ".json", 1u << 20, text)) return false;
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("done") || !j["done"].is_boolean()) return false;
  result.done = j["done"].get<bool>();
  if (j.contains("reason") && j["reason"].is_string()) result.reason = j["reason"];
  if (j.contains("output_digest") && j["output_digest"].is_string()) result.outputDigest = j["output_digest"];
  if (result.done && result.outputDigest.empty()) return false;
  return true;
}

void Cancel(const std::vector<Round>& rounds) {
  for (const Round& r : rounds) {
    if (r.arrayId.empty()) continue;
    std::string out, err;
    RunTool({"scancel", r.arrayId}, &out, &err);
  }
}

bool AnyActive(const std::vector<Round>& rounds) {
  for (const Round& r : rounds) {
    std::map<std::size_t, std::string> states;
    if (r.arrayId.empty() || !TaskStates(r.arrayId, states)) continue;
    for (const auto& [task, state] : states) {
      if (Active(state)) return true;
    }
  }
  return false;
}

}  // namespace

int RunOnSlurm(BatchPlan& plan) {
  const BatchOptions& o = plan.options();
  const std::string program = ThisProgram();
  const std::string work = plan.list().path.empty() ? "" : stdfs::absolute(plan.list().path).string() + ".slurm";
  std::vector<std::string> warnings;
  std::string why;
  std::error_code ec;
  if (plan.ToRun() > 0) {
    // What an earlier batch of this list left; nothing of it is needed now.
    if (stdfs::exists(work + "/tavrin-batch", ec)) stdfs::remove_all(work, ec);
    stdfs::create_directories(work, ec);
    if (ec || !vordic::fs::ReplaceFile(work + "/tavrin-batch", "tavrin batch work folder\n", &why)) {
      std::fprintf(stderr, "tavrin batch: cannot make the batch's folder '%s': %s\n", work.c_str(),
                   ec ? ec.message().c_str() : why.c_str());
      return 1;
    }
    if (!CheckReachable(plan, program, work, warnings, &why)) {
      std::fprintf(stderr, "tavrin batch: %s\n", why.c_str());
      return 1;
    }
    for (const std::string& w : warnings) plan.Note("warning: " + w);
  }

  std::vector<Round> rounds;
  std::vector<std::size_t> next;
  for (std::size_t i = 0; i < plan.jobs().size(); ++i) {
    if (plan.jobs()[i].state == JobState::Waiting) next.push_back(i);
  }
  bool interrupted = false;
  while (!next.empty() && !interrupted) {
    Round r;
    r.number = static_cast<int>(rounds.size()) + 1;
    r.folder = work + "/r" + std::to_string(r.number);
    std::size_t chunk = static_cast<std::size_t>(o.chunk);
    // An array has at most so many tasks: a larger batch takes more jobs a task.
    chunk = std::max(chunk, (next.size() + kMaxArrayTasks - 1) / kMaxArrayTasks);
    for (std::size_t k = 0; k < next.size(); k += chunk) {
      r.tasks.emplace_back(next.begin() + static_cast<long>(k),
                           next.begin() + static_cast<long>(std::min(next.size(), k + chunk)));
    }
    r.pending.insert(next.begin(), next.end());
    next.clear();
    for (const std::size_t i : r.pending) {
      plan.jobs()[i].progressPath = r.folder + "/progress-" + std::to_string(plan.jobs()[i].job->line);
    }
    if (!WriteRound(plan, r, program, &why) || !Submit(plan, r, &why)) {
      plan.Note(why);
      // Refused at the first submission, nothing ran: the report says "not
      // run" and the journal is left as it was. Refused later, the jobs that
      // were to run again fail with the reason.
      if (!rounds.empty()) {
        for (const std::size_t i : r.pending) plan.Fail(i, why);
      }
      break;
    }
    rounds.push_back(r);
    Round& round = rounds.back();
    if (!o.quiet) {
      plan.Note("submitted " + std::to_string(round.pending.size()) + " jobs as Slurm array " + round.arrayId +
                " (" + std::to_string(round.tasks.size()) + " tasks)");
    }
    int polls = 0;
    while (!round.pending.empty()) {
      if (BatchSignals() > 0) {
        interrupted = true;
        break;
      }
      // Results first: a task that ended has left them before squeue says so.
      for (auto it = round.pending.begin(); it != round.pending.end();) {
        PlannedJob& p = plan.jobs()[*it];
        JobResult result;
        if (ReadResult(round, p, result)) {
          if (plan.Settle(*it, result)) next.push_back(*it);
          it = round.pending.erase(it);
          continue;
        }
        if (p.state == JobState::Waiting && access(p.progressPath.c_str(), F_OK) == 0) plan.Started(*it);
        ++it;
      }
      if (round.pending.empty()) break;
      if (polls++ % 4 == 0) {
        std::map<std::size_t, std::string> states;
        if (TaskStates(round.arrayId, states)) {
          for (std::size_t t = 0; t < round.tasks.size(); ++t) {
            const auto s = states.find(t);
            if (s != states.end() && Active(s->second)) continue;
            // Ended, or no longer listed: what it left no result for is lost.
            std::string state = s != states.end() ? s->second : AccountedState(round.arrayId, t);
            for (const std::size_t i : round.tasks[t]) {
              if (!round.pending.count(i)) continue;
              JobResult result;
              if (ReadResult(round, plan.jobs()[i], result)) {
                if (plan.Settle(i, result)) next.push_back(i);
              } else if (plan.Lost(i, "its Slurm task " + round.arrayId + "_" + std::to_string(t) + " ended" +
                                          (state.empty() ? "" : " (" + state + ")") + " before the job did")) {
                next.push_back(i);
              }
              round.pending.erase(i);
            }
          }
        }
      }
      plan.Show();
      usleep(250 * 1000);
    }
  }
  if (interrupted) {
    Cancel(rounds);
    plan.Note("cancelling the Slurm array; waiting for its tasks to stop");
    // Bounded: a cluster that does not answer is left to its own time limits.
    for (int wait = 0; wait < 240 && AnyActive(rounds); ++wait) usleep(250 * 1000);
    // What arrived before the end is kept; a task that ran to its end left its result.
    for (const Round& r : rounds) {
      for (const std::size_t i : r.pending) {
        JobResult result;
        if (ReadResult(r, plan.jobs()[i], result)) {
          plan.Settle(i, result);
        } else {
          RemoveJobLeftovers(plan.jobs()[i].job->outputPath);
        }
      }
    }
  }
  const int status = plan.Finish(interrupted);
  if (!interrupted) stdfs::remove_all(work, ec);
  return status;
}

int RunBatchTask(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "tavrin batch-task: takes a batch's folder and a task number (run by Slurm)\n");
    return 2;
  }
  const std::string folder = argv[0];
  const std::string taskText = argv[1];
  if (taskText.empty() || taskText.size() > 9 || !std::all_of(taskText.begin(), taskText.end(), ::isdigit)) {
    std::fprintf(stderr, "tavrin batch-task: '%s' is not a task number\n", taskText.c_str());
    return 2;
  }
  std::string text;
  const std::string taskPath = folder + "/task-" + taskText + ".json";
  if (!ReadBatchFile(taskPath, kMaxTaskFile, text)) {
    std::fprintf(stderr, "tavrin batch-task: cannot read '%s'\n", taskPath.c_str());
    return 1;
  }
  const json task = json::parse(text, nullptr, false);
  if (!task.is_object() || !task.contains("jobs") || !task["jobs"].is_array() || !task.contains("folder") ||
      !task["folder"].is_string()) {
    std::fprintf(stderr, "tavrin batch-task: '%s' is not a batch task\n", taskPath.c_str());
    return 1;
  }
  CatchBatchSignals();
  std::atomic<pid_t> child{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  // Slurm's signal to stop passes to the run, which ends its file for the job to remove.
  std::thread watch([&] {
    while (!finished) {
      if (BatchSignals() > 0 && !cancel) {
        cancel = true;
        if (const pid_t pid = child.load(); pid > 0) kill(pid, SIGTERM);
      }
      usleep(50 * 1000);
    }
  });
  int status = 0;
  for (const json& j : task["jobs"]) {
    if (cancel) break;
    if (!j.is_object() || !j.contains("flags") || !j["flags"].is_array()) continue;
    BatchJob job;
    try {
      job.line = j.at("line").get<int>();
      job.input = j.at("input").get<std::string>();
      job.output = j.at("output").get<std::string>();
      job.outputPath = j.at("output_path").get<std::string>();
      job.flags = j.at("flags").get<std::vector<std::string>>();
    } catch (const std::exception&) {
      status = 1;
      continue;
    }
    JobSetting setting;
    // This tavrin, whatever the file says: a task starts nothing else.
    setting.program = ThisProgram();
    setting.folder = task["folder"];
    setting.replace = j.value("replace", false);
    setting.progressPath = folder + "/progress-" + std::to_string(job.line);
    const JobResult result = RunJob(job, setting, child, cancel);
    // A run stopped from outside (scancel, a time limit, preemption) did not
    // fail: the batch sees the task end without its result and submits it again.
    if (result.cancelled || result.stopped) {
      cancel = true;
      break;
    }
    json r = {{"done", result.done}};
    if (result.done) r["output_digest"] = result.outputDigest;
    if (!result.done) r["reason"] = result.reason;
    std::string why;
    if (!vordic::fs::ReplaceFile(folder + "/result-" + std::to_string(job.line) + ".json",
                                 r.dump(-1, ' ', false, json::error_handler_t::replace), &why)) {
      std::fprintf(stderr, "tavrin batch-task: %s\n", why.c_str());
      status = 1;
    }
  }
  finished = true;
  watch.join();
  return cancel ? 143 : status;
}

}  // namespace vordic::host
