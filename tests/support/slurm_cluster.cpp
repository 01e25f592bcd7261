/*
 * Runs a one-node Slurm cluster under the test's temp folder and tears it down by reading /proc.
 * Start marks the cluster started and calls Launch, which picks the node name, writes a munge key,
 * starts munged and waits for its socket, takes two free loopback ports, writes slurm.conf, then
 * starts slurmctld and slurmd and polls sinfo until the node is idle. Stop, run also by the
 * destructor and by a failed Start, cancels jobs, snapshots what the daemons forked, stops the
 * daemons, then kills those forks and any strays. Strays are found by their environment or open
 * files, and each kill is checked against the process start time so a reused pid is not hit.
 */
#include "tests/support/slurm_cluster.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace vordic::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxProcFile = 1 << 20;  // environ and cmdline are far smaller
// Bytes taken from the end of each daemon log by LogTail.
constexpr std::size_t kLogTail = 1500;

// At most limit bytes of a file; empty when it cannot be read.
std::string ReadBounded(const std::string& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  // Each read asks for no more than what is left of limit, so the result never exceeds it; end of
  // file or a read error ends the loop and keeps what was read.
  while (out.size() < limit) {
    const ssize_t n = read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// The last bytes of a file.
std::string Tail(const std::string& path, std::size_t bytes) {
  // Opened at the end so tellg gives the size: for a 4000-byte file and bytes 1500, reading starts
  // at offset 2500.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamoff size = f.tellg();
  const std::streamoff from = size > static_cast<std::streamoff>(bytes) ? size - static_cast<std::streamoff>(bytes) : 0;
  f.seekg(from);
  std::string out(static_cast<std::size_t>(size - from), '\0');
  f.read(out.data(), static_cast<std::streamsize>(out.size()));
  // Shrinks to what was actually read, in case the file got shorter after tellg.
  out.resize(static_cast<std::size_t>(f.gcount()));
  return out;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  // Slices from the first to the last non-blank: for "  idle\n" b is 2 and the last is 5, so 4
  // characters are kept.
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

void Nap(std::chrono::milliseconds ms) {
  struct timespec ts {
    // Splits milliseconds into seconds and nanoseconds: 1250 ms becomes 1 s and 250000000 ns.
    static_cast<time_t>(ms.count() / 1000), static_cast<long>((ms.count() % 1000) * 1'000'000)
  };
  nanosleep(&ts, nullptr);
}

// What /proc/PID/stat says of a process.
struct ProcStat {
  // False when the file could not be read or parsed; the other fields then keep their defaults.
  bool ok = false;
  char state = '?';
  pid_t ppid = 0;
  unsigned long long start = 0;  // clock ticks after boot: tells a reused pid apart
};

ProcStat ReadStat(pid_t pid) {
  ProcStat s;
  const std::string text = ReadBounded("/proc/" + std::to_string(pid) + "/stat", 4096);
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return s;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  std::vector<std::string> f;
  while (fields >> field && f.size() < 24) f.push_back(field);
  // Fields are counted after the name, so state is f[0], parent pid f[1] and start time f[19];
  // fewer than 20 means the start time is missing and the stat counts as unreadable.
  if (f.size() < 20) return s;
  s.state = f[0].empty() ? '?' : f[0][0];
  s.ppid = static_cast<pid_t>(std::strtol(f[1].c_str(), nullptr, 10));
  s.start = std::strtoull(f[19].c_str(), nullptr, 10);  // field 22 of the whole line
  s.ok = true;
  return s;
}

std::vector<pid_t> AllPids() {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long v = std::strtol(e->d_name, &end, 10);
    // Only names that are wholly a positive number within int range are pids; entries such as self
    // or net are skipped.
    if (end && *end == '\0' && v > 0 && v <= INT_MAX) pids.push_back(static_cast<pid_t>(v));
  }
  closedir(d);
  return pids;
}

// NUL-separated entries of /proc/PID/environ or cmdline.
std::vector<std::string> ProcStrings(pid_t pid, const char* which) {
  const std::string raw = ReadBounded("/proc/" + std::to_string(pid) + "/" + which, kMaxProcFile);
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < raw.size()) {
    // A missing NUL is clamped to the size so a last entry without one is still taken; a trailing
    // NUL ends the loop without an empty entry: "A=1\0B=2\0" gives A=1 and B=2.
    const std::size_t end = std::min(raw.find('\0', at), raw.size());
    out.push_back(raw.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Inodes of Unix sockets bound to a path under folder.
std::set<std::string> SocketInodesUnder(const std::string& folder) {
  std::set<std::string> inodes;
  std::ifstream f("/proc/net/unix");
  std::string line;
  std::getline(f, line);  // the header
  while (std::getline(f, line)) {
    std::istringstream fields(line);
    std::string slot, refs, proto, flags, type, st, inode, path;
    // The seventh column is the inode and the eighth the bound path; unbound sockets have no
    // eighth column and fail the read, and only paths starting with folder are kept.
    if (fields >> slot >> refs >> proto >> flags >> type >> st >> inode >> path && path.rfind(folder, 0) == 0) {
      inodes.insert(inode);
    }
  }
  return inodes;
}

// Whether one of the process's open files lies in folder, or is a socket bound there.
bool HoldsFileUnder(pid_t pid, const std::string& folder, const std::set<std::string>& sockets) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (!d) return false;
  bool found = false;
  while (!found) {
    dirent* e = readdir(d);
    if (!e) break;
    // Skips . and ..
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    // readlink does not NUL-terminate, so its length n is used instead.
    const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(n));
    if (link.rfind(folder, 0) == 0) found = true;
    // A socket link reads socket:[INODE]; the text between the brackets is looked up among the
    // inodes bound under folder.
    if (link.rfind("socket:[", 0) == 0 && link.back() == ']' && sockets.count(link.substr(8, link.size() - 9)) > 0) {
      found = true;
    }
  }
  closedir(d);
  return found;
}

bool Gone(pid_t pid, unsigned long long start) {
  const ProcStat s = ReadStat(pid);
  // Gone when the stat cannot be read, the process is a zombie or dead, or the pid now belongs to
  // a process with another start time.
  return !s.ok || s.state == 'Z' || s.state == 'X' || s.start != start;
}

// The processes under roots (their children, theirs, ...), roots included, by
// a walk over one snapshot of the process table.
std::vector<std::pair<pid_t, unsigned long long>> WithDescendants(const std::set<pid_t>& roots) {
  std::vector<std::pair<pid_t, ProcStat>> table;
  for (pid_t p : AllPids()) {
    const ProcStat s = ReadStat(p);
    // Zombies are left out of the snapshot, so neither they nor their children through them are
    // chosen.
    if (s.ok && s.state != 'Z') table.emplace_back(p, s);
  }
  std::set<pid_t> chosen(roots);
  // Passes repeat until one adds nothing, so chains of any depth are found whatever the table
  // order: with 11 a child of root 10 and 12 a child of 11, listed 12 first, the first pass adds
  // 11, the second 12, the third nothing.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [p, s] : table) {
      if (chosen.count(s.ppid) && chosen.insert(p).second) grew = true;
    }
  }
  std::vector<std::pair<pid_t, unsigned long long>> out;
  for (const auto& [p, s] : table) {
    // Only pids in the snapshot are returned, so a root that already ended is dropped; each comes
    // with its start time for later Gone checks.
    if (chosen.count(p)) out.emplace_back(p, s.start);
  }
  return out;
}

// SIGKILL to each still the same process, then waits (bounded) for them to end.
void KillAll(const std::vector<std::pair<pid_t, unsigned long long>>& procs) {
  for (const auto& [p, start] : procs) {
    // Never signals pid 1 or the test itself, and re-checks the start time so a pid reused since
    // the snapshot is spared.
    if (p > 1 && p != getpid() && !Gone(p, start)) kill(p, SIGKILL);
  }
  // Waits up to 5 s for every listed process to be gone; the outcome is not checked.
  WaitUntil(
      [&] { return std::all_of(procs.begin(), procs.end(), [](const auto& e) { return Gone(e.first, e.second); }); },
      5000ms);
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "vtnode";
  std::string name(buf);
  // Keeps the part before the first dot; it must then be 1 to 64 letters, digits, '-' or '_',
  // otherwise vtnode is used.
  name = name.substr(0, name.find('.'));
  const bool plain = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return plain ? name : "vtnode";
}

int CpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs this process may run on, falling back to the online count and then to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// Half the memory, at most 1 GiB: below what slurmd finds, so the node is not drained.
long MemoryMiB() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 64;
  // Example: 16 GiB of RAM gives 8192 MiB, clamped to 1024; 1 GiB gives 512.
  const long long mib = static_cast<long long>(pages) * size / (1024 * 1024) / 2;
  return static_cast<long>(std::clamp<long long>(mib, 1, 1024));
}

bool WriteKey(const std::string& path, std::string* why) {
  std::random_device rd;
  std::vector<unsigned char> key(1024);
  // Fills the 1024 bytes four at a time from each random_device draw, low byte first.
  for (std::size_t i = 0; i < key.size(); i += 4) {
    const unsigned v = rd();
    for (std::size_t j = 0; j < 4 && i + j < key.size(); ++j) key[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  // O_EXCL makes creation fail when the file already exists, so an existing key is never reused;
  // the file is owner-read-only.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
  if (fd < 0) {
    *why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fchmod(fd, 0400) == 0;
  close(fd);
  if (!ok) *why = "cannot write " + path;
  return ok;
}

}  // namespace

// Stop returns at once when Start was never called.
SlurmCluster::~SlurmCluster() { Stop(); }

bool SlurmCluster::Available(std::string* why) {
  std::string missing;
  for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "sinfo"}) {
    // Joins the missing names with commas, so why reads like "not on PATH: munged, slurmd".
    if (!HaveProgram(p)) missing += std::string(missing.empty() ? "" : ", ") + p;
  }
  // why may be null; the result alone then tells the caller.
  if (!missing.empty() && why) *why = "not on PATH: " + missing;
  return missing.empty();
}

std::vector<std::string> SlurmCluster::Environment() const { return {"SLURM_CONF=" + conf()}; }

CommandResult SlurmCluster::Command(const std::string& shellCommand) const {
  // Each KEY=VALUE is exported inside a subshell with its value quoted, so the settings end at the
  // closing parenthesis; the newline keeps a trailing comment in shellCommand from swallowing it.
  std::string cmd = "(";
  for (const std::string& e : Environment()) {
    const std::size_t eq = e.find('=');
    cmd += "export " + e.substr(0, eq) + "=" + ShellQuote(e.substr(eq + 1)) + "; ";
  }
  return Shell(cmd + shellCommand + "\n)");
}

std::string SlurmCluster::LogTail() const {
  std::string out;
  for (const char* name : {"munged.out", "slurmctld.out", "slurmd.out", "slurmctld.log", "slurmd.log"}) {
    const std::string text = Tail(dir_.Path(name), kLogTail);
    // Missing or empty logs are skipped.
    if (!text.empty()) out += std::string("--- ") + name + " (tail)\n" + text + "\n";
  }
  return out;
}

void SlurmCluster::WriteConfig() const {
  std::ofstream f(conf());
  // Every path the daemons write lies under the temp folder, and the ports are the two Launch
  // picked.
  f << "ClusterName=vordic\n"
    << "SlurmctldHost=localhost(127.0.0.1)\n"
    << "SlurmctldPort=" << ctldPort_ << "\n"
    << "SlurmdPort=" << slurmdPort_ << "\n"
    << "AuthType=auth/munge\n"
    << "AuthInfo=socket=" << dir_.Path("munge.sock") << "\n"
    << "CredType=cred/munge\n"
    << "StateSaveLocation=" << dir_.Path("state") << "\n"
    << "SlurmdSpoolDir=" << dir_.Path("spool") << "\n"
    << "SlurmctldPidFile=" << dir_.Path("slurmctld.pid") << "\n"
    << "SlurmdPidFile=" << dir_.Path("slurmd.pid") << "\n"
    << "SlurmctldLogFile=" << dir_.Path("slurmctld.log") << "\n"
    << "SlurmdLogFile=" << dir_.Path("slurmd.log") << "\n"
    << "PlugStackConfig=" << dir_.Path("plugstack.conf") << "\n"
    << "MailProg=/bin/true\n"
    << "ProctrackType=proctrack/linuxproc\n"
    << "TaskPlugin=task/none\n"
    << "SelectType=select/cons_tres\n"
    << "SelectTypeParameters=CR_CPU\n"
    << "JobAcctGatherType=jobacct_gather/none\n"
    << "AccountingStorageType=accounting_storage/none\n"
    << "MpiDefault=none\n"
    << "ReturnToService=2\n"
    << "SlurmUser=root\n"
    << "SlurmdUser=root\n"
    << "SchedulerType=sched/builtin\n"
    << "SchedulerParameters=sched_interval=1,default_queue_depth=1000\n"
    << "MinJobAge=600\n"
    << "KillWait=5\n"
    << "NodeName=" << node_ << " NodeAddr=127.0.0.1 CPUs=" << CpuCount() << " RealMemory=" << MemoryMiB()
    << " State=UNKNOWN\n"
    << "PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
  // An empty plugin stack: the system's /etc/slurm/plugstack.conf is not read.
  std::ofstream(dir_.Path("plugstack.conf")) << "";
}

bool SlurmCluster::NodeIdle() const {
  const CommandResult r = Command("sinfo -h -o %T");
  // Idle only when sinfo succeeds and prints exactly idle; other states such as mix or idle* do
  // not count.
  return r.status == 0 && Trim(r.out) == "idle";
}

bool SlurmCluster::Start(std::string* why, std::chrono::milliseconds timeout) {
  std::string ignored;
  // why may be null; messages then go to a local string.
  if (!why) why = &ignored;
  if (started_) {
    *why = "already started";
    return false;
  }
  // Set before Launch so that Stop, run on failure, cleans up whatever was partly started.
  started_ = true;
  if (!Launch(why, timeout)) {
    *why += "\n" + LogTail();
    Stop();
    return false;
  }
  return true;
}

bool SlurmCluster::Launch(std::string* why, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  // Time left of one shared deadline, never negative, so all the waits below together stay within
  // timeout.
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
  };
  node_ = HostName();
  // slurmstepd binds spool/NODE_JOB.STEP: a Unix socket path holds at most 107 bytes.
  if (dir_.Path("spool").size() + node_.size() + 24 > 107) {
    *why = "temp folder path too long for Unix sockets: " + folder();
    return false;
  }
  std::error_code ec;
  for (const char* sub : {"state", "spool"}) {
    std::filesystem::create_directories(dir_.Path(sub), ec);
    if (ec) {
      *why = "cannot create " + dir_.Path(sub) + ": " + ec.message();
      return false;
    }
  }
  if (!WriteKey(dir_.Path("munge.key"), why)) return false;

  const std::string socket = dir_.Path("munge.sock");
  if (!munged_.Start({"munged", "-F", "--force", "--socket=" + socket, "--key-file=" + dir_.Path("munge.key"),
                      "--pid-file=" + dir_.Path("munged.pid"), "--log-file=" + dir_.Path("munged.log"),
                      "--seed-file=" + dir_.Path("munge.seed")},
                     dir_.Path("munged.out"), why)) {
    return false;
  }
  // Stops waiting as soon as munged exits; a timeout or an exited munged is a failure.
  if (!WaitUntil([&] { return !munged_.Running() || std::filesystem::exists(socket); }, left()) || !munged_.Running()) {
    *why = "munged did not create its socket";
    return false;
  }

  ctldPort_ = FreeLoopbackPort();
  slurmdPort_ = FreeLoopbackPort();
  // A zero from FreeLoopbackPort or the same port twice is refused.
  if (ctldPort_ == 0 || slurmdPort_ == 0 || ctldPort_ == slurmdPort_) {
    *why = "no free loopback ports";
    return false;
  }
  // Written only now, once both ports are known.
  WriteConfig();
  const std::vector<std::string> env = Environment();
  if (!slurmctld_.Start({"slurmctld", "-D", "-f", conf()}, dir_.Path("slurmctld.out"), why, env)) return false;
  if (!WaitUntil(
          [&] {
            if (!slurmctld_.Running()) return true;
            // A zero timeout makes each call a single check.
            return WaitTcpAccepting(ctldPort_, 0ms);
          },
          left()) ||
      !slurmctld_.Running()) {
    *why = "slurmctld did not listen on port " + std::to_string(ctldPort_);
    return false;
  }
  // -N gives slurmd the short node name slurm.conf uses.
  if (!slurmd_.Start({"slurmd", "-D", "-f", conf(), "-N", node_}, dir_.Path("slurmd.out"), why, env)) return false;
  const bool idle = WaitUntil(
      [&] {
        // Any daemon dying ends the wait at once; the checks below tell that apart from success.
        if (!munged_.Running() || !slurmctld_.Running() || !slurmd_.Running()) return true;
        if (NodeIdle()) return true;
        Nap(200ms);
        return false;
      },
      left());
  // Checked before idle so an exited daemon is reported as such rather than as a timeout.
  if (!munged_.Running() || !slurmctld_.Running() || !slurmd_.Running()) {
    *why = std::string("a daemon exited:") + (munged_.Running() ? "" : " munged") +
           (slurmctld_.Running() ? "" : " slurmctld") + (slurmd_.Running() ? "" : " slurmd");
    return false;
  }
  if (!idle) {
    *why = "node " + node_ + " not idle in time; sinfo: " + Command("sinfo -h -o '%T %E'").out;
    return false;
  }
  return true;
}

void SlurmCluster::CancelJobs() {
  if (!slurmctld_.Running()) return;
  // Cancels each job id squeue lists; scancel is skipped when there are none.
  Command("ids=$(squeue -h -o %A | sort -u); [ -z \"$ids\" ] || scancel $ids");
  // KillWait is 5 s: steps get SIGTERM, then SIGKILL.
  WaitUntil(
      [&] {
        // Waits while jobs are pending, running, completing, configuring or suspended; a failing
        // squeue also ends the wait.
        const CommandResult r = Command("squeue -h -t PD,R,CG,CF,S -o %A");
        if (r.status != 0 || Trim(r.out).empty()) return true;
        Nap(250ms);
        return false;
      },
      20000ms);
}

std::vector<pid_t> SlurmCluster::StrayProcesses() const {
  const std::string dir = folder();
  // The exact setting Command exports, so only processes of this cluster match.
  const std::string confEntry = "SLURM_CONF=" + conf();
  const std::set<std::string> sockets = SocketInodesUnder(dir);
  const std::set<pid_t> daemons{munged_.pid(), slurmctld_.pid(), slurmd_.pid()};
  std::set<pid_t> roots;
  for (pid_t p : AllPids()) {
    if (p == getpid() || daemons.count(p)) continue;
    const ProcStat s = ReadStat(p);
    if (!s.ok || s.state == 'Z') continue;
    // The process name, read with a 64-byte limit and trimmed of its newline.
    const std::string comm = Trim(ReadBounded("/proc/" + std::to_string(p) + "/comm", 64));
    // slurmstepd wipes its environment for its title, but keeps the node's
    // log and its socket in the spool open.
    if (comm == "slurmstepd" && HoldsFileUnder(p, dir, sockets)) {
      roots.insert(p);
      continue;
    }
    // A job's processes: Slurm sets both in every task.
    const std::vector<std::string> env = ProcStrings(p, "environ");
    const bool ours = std::find(env.begin(), env.end(), confEntry) != env.end();
    const bool job = std::any_of(env.begin(), env.end(), [](const std::string& e) {
      return e.rfind("SLURM_JOB_ID=", 0) == 0 || e.rfind("SLURM_JOBID=", 0) == 0;
    });
    if (ours && job) roots.insert(p);
  }
  std::vector<pid_t> out;
  // Descendants are added, so children a job started without the Slurm variables are caught; the
  // test itself and the daemons are never returned.
  for (const auto& [p, start] : WithDescendants(roots)) {
    if (p != getpid() && !daemons.count(p)) out.push_back(p);
  }
  return out;
}

void SlurmCluster::KillStrays() {
  // Rescans after each kill, at most three times, to catch processes started between a scan and
  // its kills.
  for (int round = 0; round < 3; ++round) {
    const std::vector<pid_t> strays = StrayProcesses();
    if (strays.empty()) return;
    std::vector<std::pair<pid_t, unsigned long long>> procs;
    for (pid_t p : strays) {
      const ProcStat s = ReadStat(p);
      // Pids that ended since the scan are skipped.
      if (s.ok) procs.emplace_back(p, s.start);
    }
    KillAll(procs);
  }
}

void SlurmCluster::Stop() {
  if (!started_) return;
  // Jobs are cancelled while slurmctld still runs.
  CancelJobs();
  // What the daemons forked (slurmscriptd, request handlers) goes with them.
  std::set<pid_t> daemons;
  for (PeerProcess* d : {&slurmd_, &slurmctld_, &munged_}) {
    if (d->Running()) daemons.insert(d->pid());
  }
  // Taken before the daemons stop, since children of an exited daemon are reparented and no longer
  // found under its pid.
  auto forked = WithDescendants(daemons);
  forked.erase(std::remove_if(forked.begin(), forked.end(), [&](const auto& e) { return daemons.count(e.first) > 0; }),
               forked.end());
  // slurmd first, then the controller, then munged, which both use for authentication.
  slurmd_.Stop(SIGTERM, 10000ms);
  slurmctld_.Stop(SIGTERM, 10000ms);
  munged_.Stop(SIGTERM, 5000ms);
  KillAll(forked);
  KillStrays();
  // Cleared last so a second Stop does nothing.
  started_ = false;
}

}  // namespace vordic::test
