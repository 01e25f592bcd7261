#pragma once
// A one-node Slurm cluster on loopback for tests: munged, slurmctld and slurmd
// run as the test's own children, with their key, configuration, state, spool
// and logs in a temp folder of their own and ports nothing else uses. No
// system service is used. Waits are bounded; nothing is timed.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/live_peers.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic::test {

class SlurmCluster {
 public:
  SlurmCluster() = default;
  ~SlurmCluster();
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;

  // Whether the daemons and client commands are on PATH; why names the
  // missing ones.
  static bool Available(std::string* why);

  // Writes a munge key and the configuration, starts the daemons and waits
  // (up to timeout) until the node is idle. False with why (the tail of the
  // daemons' logs included) when it cannot; whatever started is stopped.
  bool Start(std::string* why, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
  // Cancels every job, stops the daemons and kills whatever they left
  // running (job steps, slurmstepd). Only this cluster's processes are
  // touched. Safe to call more than once.
  void Stop();

  std::string conf() const { return dir_.Path("slurm.conf"); }
  std::string folder() const { return dir_.Path(""); }
  // KEY=VALUE settings a client command needs to reach this cluster.
  std::vector<std::string> Environment() const;
  // Runs a shell command with Environment() set.
  CommandResult Command(const std::string& shellCommand) const;
  // Processes of this cluster other than its three daemons: slurmstepd and
  // the jobs' processes. Empty once Stop has returned.
  std::vector<pid_t> StrayProcesses() const;

  std::string nodeName() const { return node_; }
  int controllerPort() const { return ctldPort_; }
  // The last lines of the daemons' logs.
  std::string LogTail() const;

 private:
  bool Launch(std::string* why, std::chrono::milliseconds timeout);
  void WriteConfig() const;
  bool NodeIdle() const;
  void CancelJobs();
  void KillStrays();

  TempDir dir_;
  std::string node_;
  int ctldPort_ = 0;
  int slurmdPort_ = 0;
  bool started_ = false;
  PeerProcess munged_;
  PeerProcess slurmctld_;
  PeerProcess slurmd_;
};

}  // namespace vordic::test
