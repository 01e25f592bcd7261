// The test Slurm cluster itself: array jobs run and see the test's files, and
// a cancelled or abandoned job leaves no process behind. Waits are bounded.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/live_peers.h"
#include "tests/support/slurm_cluster.h"
#include "tests/support/temp_dir.h"

namespace vordic::test {
namespace {

constexpr std::chrono::milliseconds kJobTimeout = 120000ms;

// At most 1 MiB of a file; empty when it cannot be read (a process that just
// ended makes /proc reads fail).
std::string ReadText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (ssize_t n; out.size() < (1u << 20) && (n = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The job id of sbatch --parsable ("ID" or "ID;cluster"); empty when it is not one.
std::string JobId(const CommandResult& r) {
  if (r.status != 0) return {};
  std::string id = Trim(r.out);
  id = id.substr(0, id.find(';'));
  const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
  return digits ? id : std::string();
}

std::string UniqueMarker() {
  std::random_device rd;
  return "vt" + std::to_string(rd()) + std::to_string(rd());
}

// Live processes named comm whose environment holds VT_MARK=marker.
std::vector<pid_t> MarkedProcesses(const std::string& comm, const std::string& marker) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const std::string entry = "VT_MARK=" + marker;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    if (Trim(ReadText("/proc/" + name + "/comm")) != comm) continue;
    const std::string stat = ReadText("/proc/" + name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
    std::string env = ReadText("/proc/" + name + "/environ");
    std::size_t at = 0;
    bool found = false;
    while (at < env.size() && !found) {
      const std::size_t end = std::min(env.find('\0', at), env.size());
      found = env.compare(at, end - at, entry) == 0;
      at = end + 1;
    }
    if (found) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  closedir(d);
  return out;
}

// Whether squeue lists the job among those pending or running.
bool Queued(const SlurmCluster& cluster, const std::string& id) {
  const CommandResult r = cluster.Command("squeue -h -j " + id + " -o %A");
  return r.status == 0 && !Trim(r.out).empty();
}

// The states squeue reports for the job (each array task as its own line).
std::string States(const SlurmCluster& cluster, const std::string& id) {
  return cluster.Command("squeue -h -r -j " + id + " -t all -o '%K %T'").out;
}

bool Polled(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        if (done()) return true;
        usleep(200'000);
        return false;
      },
      timeout);
}

class SlurmClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!SlurmCluster::Available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(SlurmClusterTest, ArrayTasksRunAndUseTheTestsFolder) {
  SlurmCluster cluster;
  std::string why;
  ASSERT_TRUE(cluster.Start(&why)) << why;
  ASSERT_FALSE(cluster.conf().empty());
  ASSERT_EQ(cluster.Environment().front(), "SLURM_CONF=" + cluster.conf());

  TempDir work;
  WriteBytes(work.Path("in.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  // Each task reads the test's file and writes one of its own next to it.
  const std::string script = "echo task $SLURM_ARRAY_TASK_ID; cat " + ShellQuote(work.Path("in.txt")) + " > " +
                             ShellQuote(work.Path("")) + "copy-$SLURM_ARRAY_TASK_ID.txt";
  const CommandResult submitted = cluster.Command(
      "sbatch --parsable --array=0-3 --output=" + ShellQuote(work.Path("o-%a.txt")) + " --wrap " + ShellQuote(script));
  const std::string id = JobId(submitted);
  ASSERT_FALSE(id.empty()) << submitted.out << cluster.LogTail();

  ASSERT_TRUE(Polled([&] { return !Queued(cluster, id); }, kJobTimeout))
      << cluster.Command("squeue").out << cluster.LogTail();
  for (int task = 0; task < 4; ++task) {
    SCOPED_TRACE("task " + std::to_string(task));
    EXPECT_EQ(ReadText(work.Path("o-" + std::to_string(task) + ".txt")), "task " + std::to_string(task) + "\n");
    EXPECT_EQ(ReadText(work.Path("copy-" + std::to_string(task) + ".txt")), "hello\n");
  }
  const std::string states = States(cluster, id);
  std::set<std::string> lines;
  std::istringstream in(states);
  for (std::string line; std::getline(in, line);) lines.insert(Trim(line));
  EXPECT_EQ(lines, (std::set<std::string>{"0 COMPLETED", "1 COMPLETED", "2 COMPLETED", "3 COMPLETED"})) << states;
}

// How a long job comes to an end: cancelled, or the cluster stopped with it
// running, with its controller up or already killed (nothing left to cancel
// through, so only the sweep of its processes can end it).
enum class Ending { kScancel, kClusterStop, kControllerKilled };

class SlurmClusterLongJobTest : public SlurmClusterTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(SlurmClusterLongJobTest, LeavesNoProcessBehind) {
  SlurmCluster cluster;
  std::string why;
  ASSERT_TRUE(cluster.Start(&why)) << why;
  const std::string marker = UniqueMarker();
  // The submitter's environment goes with the job: the marker finds its sleep.
  const CommandResult submitted =
      cluster.Command("VT_MARK=" + marker + " sbatch --parsable --output=/dev/null --wrap 'sleep 300'");
  const std::string id = JobId(submitted);
  ASSERT_FALSE(id.empty()) << submitted.out;
  ASSERT_TRUE(WaitUntil([&] { return !MarkedProcesses("sleep", marker).empty(); }, kJobTimeout))
      << cluster.Command("squeue").out << cluster.LogTail();
  EXPECT_NE(States(cluster, id).find("RUNNING"), std::string::npos);
  EXPECT_FALSE(cluster.StrayProcesses().empty());

  if (GetParam() == Ending::kControllerKilled) {
    ASSERT_EQ(cluster.Command("kill -KILL \"$(cat " + ShellQuote(cluster.folder() + "slurmctld.pid") + ")\"").status,
              0);
    ASSERT_TRUE(WaitUntil([&] { return cluster.Command("squeue -h").status != 0; }, kJobTimeout));
    EXPECT_FALSE(MarkedProcesses("sleep", marker).empty());
  }
  if (GetParam() == Ending::kScancel) {
    ASSERT_EQ(cluster.Command("scancel " + id).status, 0);
    EXPECT_TRUE(WaitUntil([&] { return MarkedProcesses("sleep", marker).empty(); }, kJobTimeout)) << cluster.LogTail();
    EXPECT_TRUE(Polled([&] { return States(cluster, id).find("CANCELLED") != std::string::npos; }, kJobTimeout))
        << States(cluster, id);
  }
  cluster.Stop();
  EXPECT_TRUE(MarkedProcesses("sleep", marker).empty());
  EXPECT_TRUE(cluster.StrayProcesses().empty());
}

INSTANTIATE_TEST_SUITE_P(Endings, SlurmClusterLongJobTest,
                         ::testing::Values(Ending::kScancel, Ending::kClusterStop, Ending::kControllerKilled),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::kScancel:
                               return std::string("Scancel");
                             case Ending::kClusterStop:
                               return std::string("ClusterStop");
                             case Ending::kControllerKilled:
                               break;
                           }
                           return std::string("ControllerKilled");
                         });

TEST_F(SlurmClusterTest, TwoClustersAtOnceKeepTheirJobsApart) {
  SlurmCluster first, second;
  std::string why;
  ASSERT_TRUE(first.Start(&why)) << why;
  ASSERT_TRUE(second.Start(&why)) << why;
  EXPECT_NE(first.conf(), second.conf());
  EXPECT_NE(first.controllerPort(), second.controllerPort());

  const std::string marker = UniqueMarker();
  const std::string id =
      JobId(first.Command("VT_MARK=" + marker + " sbatch --parsable --output=/dev/null --wrap 'sleep 300'"));
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitUntil([&] { return !MarkedProcesses("sleep", marker).empty(); }, kJobTimeout)) << first.LogTail();
  EXPECT_TRUE(Trim(second.Command("squeue -h -o %A").out).empty());
  EXPECT_TRUE(second.StrayProcesses().empty());

  // Stopping the other cluster leaves this one's job running.
  second.Stop();
  EXPECT_FALSE(MarkedProcesses("sleep", marker).empty());
  EXPECT_TRUE(Queued(first, id));

  first.Stop();
  EXPECT_TRUE(MarkedProcesses("sleep", marker).empty());
}

TEST_F(SlurmClusterTest, StopWithoutStartAndTwiceIsHarmless) {
  SlurmCluster never;
  never.Stop();
  SlurmCluster cluster;
  std::string why;
  ASSERT_TRUE(cluster.Start(&why)) << why;
  EXPECT_FALSE(cluster.Start(&why));
  cluster.Stop();
  cluster.Stop();
  EXPECT_TRUE(cluster.StrayProcesses().empty());
}

}  // namespace
}  // namespace vordic::test
