/*
 * Runs one job as a child "run" of the program, writing to a hidden temporary beside the real
 * output. Only a run that exits 0 and was not cancelled has its temporary hashed and renamed into
 * place; otherwise the temporary and the run's own partial files are removed. The child's standard
 * error is kept as a bounded tail, and its last nonblank line becomes the failure reason.
 * SpawnChild is the common launcher, also used by RunTool; ReadJobProgress reads the end of the
 * run's progress file.
 */
#include "host/batch_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "host/batch_journal.h"
#include "platform/fs/atomic_file.h"

// Passed to posix_spawn, so every child gets the batch's environment.
extern char** environ;

namespace vordic::host {
namespace {

namespace stdfs = std::filesystem;

// What of a run's standard error is kept: its last words are its reason.
constexpr std::size_t kMaxErrorText = 16u << 10;
// Shared by TempOutput and RemoveJobLeftovers; the removal finds temporaries only while both use
// this mark.
constexpr const char kTempMark[] = ".tavrin-batch-";

// ".NAME.EXT.tavrin-batch-XXXXXXXXXXXXXXXX.EXT": hidden, beside the output, and ending in
// its extension so that the run picks the same container.
std::string TempOutput(const std::string& outputPath) {
  // The tag is two random_device draws printed as hex, sixteen digits for 32-bit values. Cutting
  // the name to 180 bytes keeps the whole name short. Example: "/v/a.mp4" becomes
  // "/v/.a.mp4.tavrin-batch-<tag>.mp4".
  const stdfs::path out(outputPath);
  std::random_device seed;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%08x%08x", seed(), seed());
  std::string base = out.filename().string();
  if (base.size() > 180) base.resize(180);
  return (out.parent_path() / ("." + base + kTempMark + tag + out.extension().string())).string();
}

// Each search resumes past the text just put in, so a "to" that contains "from" cannot loop. An
// empty "from" returns the text as it is.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The run's last line said, without its "tavrin run: " or "tavrin: ".
std::string ReasonOf(const std::string& errors) {
  // Walks lines from the end. For "a\nb\n\n" the two empty tails are passed over and "b" is
  // returned.
  std::size_t end = errors.size();
  while (end > 0) {
    const std::size_t begin = errors.rfind('\n', end - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    std::string line = errors.substr(from, end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Keeps only what follows the last carriage return, so a line redrawn in place yields its
    // final state.
    if (const std::size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
    if (!line.empty()) {
      for (const char* prefix : {"tavrin run: ", "tavrin: "}) {
        if (line.rfind(prefix, 0) == 0) line.erase(0, std::strlen(prefix));
      }
      // A reason is a line of the report: a run that says more is cut, at a character's start.
      constexpr std::size_t kMaxReason = 600;
      if (line.size() > kMaxReason) {
        std::size_t cut = kMaxReason;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line = line.substr(0, cut) + "...";
      }
      return line;
    }
    if (begin == std::string::npos) break;
    end = begin;
  }
  return {};
}

}  // namespace

// Standard input is always /dev/null; standard output and standard error go to the given
// descriptors, or to /dev/null when these are negative. words is copied because argv needs
// non-const char pointers. search selects PATH lookup. Returns the pid, or -1 with posix_spawn's
// error in *error.
pid_t SpawnChild(const std::vector<std::string>& words, int outFd, int errFd, const std::string& folder, bool search,
                 int* error) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a Ctrl+C at the terminal is the batch's to decide on.
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with no blocked signals and INT, TERM, HUP and PIPE at their default actions,
  // whatever the batch has blocked or ignored.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                             : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    if (error) *error = spawned;
    return -1;
  }
  return pid;
}

// Falls back to the bare name "tavrin" when /proc/self/exe cannot be read.
std::string ThisProgram() {
  std::error_code ec;
  const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tavrin") : self.string();
}

JobResult RunJob(const BatchJob& job, const JobSetting& setting, std::atomic<pid_t>& child,
                 const std::atomic<bool>& cancel) {
  JobResult result;
  struct stat there {};
  // lstat means even a dangling symlink at the output counts as being there.
  if (lstat(job.outputPath.c_str(), &there) == 0 && !setting.replace) {
    result.reason = "the output '" + job.output + "' is there already; -y replaces it";
    return result;
  }
  std::error_code ec;
  // Errors are ignored here; a folder that could not be made shows up as the run's own failure.
  stdfs::create_directories(stdfs::path(job.outputPath).parent_path(), ec);
  const std::string temp = TempOutput(job.outputPath);

  std::vector<std::string> words = {setting.program, "run", "--input", job.input, "--output", temp, "--quiet"};
  if (!setting.progressPath.empty()) {
    words.insert(words.end(), {"--progress", setting.progressPath});
  }
  words.insert(words.end(), job.flags.begin(), job.flags.end());
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    result.reason = std::string("cannot start the run: ") + std::strerror(errno);
    return result;
  }
  int error = 0;
  // The run's standard output is discarded, and the program is taken as given, with no PATH
  // search.
  const pid_t pid = SpawnChild(words, -1, errPipe[1], setting.folder, false, &error);
  close(errPipe[1]);
  if (pid < 0) {
    close(errPipe[0]);
    result.reason = "cannot start '" + setting.program + "': " + std::strerror(error);
    return result;
  }
  child = pid;

  std::string errors;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    errors.append(buffer, static_cast<std::size_t>(n));
    // Once past 32 KiB the text is cut back to its last 16 KiB, so the tail kept is 16 to 32 KiB.
    if (errors.size() > 2 * kMaxErrorText) errors.erase(0, errors.size() - kMaxErrorText);
  }
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child = 0;

  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The digest is taken from the temporary before the rename, so it describes exactly what is put
  // in place. Without replace, RenameNoReplace fails with EEXIST if an output appeared during the
  // run.
  if (ok && !cancel) {
    std::string why;
    result.outputDigest = FileDigest(temp, &why);
    if (result.outputDigest.empty()) {
      result.reason = "cannot read what the run wrote: " + why;
    } else if ((setting.replace ? rename(temp.c_str(), job.outputPath.c_str())
                                : vordic::fs::RenameNoReplace(temp.c_str(), job.outputPath.c_str())) != 0) {
      result.reason = errno == EEXIST ? "the output '" + job.output + "' appeared while the job ran; -y replaces it"
                                      : "cannot put the output '" + job.output + "' in place: " + std::strerror(errno);
      result.outputDigest.clear();
    } else {
      result.done = true;
      return result;
    }
  }
  // Reached on every path that did not place the output: run failure, cancel, digest or rename
  // failure.
  unlink(temp.c_str());
  // A run stopped hard leaves its own partial file of the hidden name.
  RemoveJobLeftovers(job.outputPath);
  if (cancel) {
    result.cancelled = true;
    result.reason = "cancelled";
    return result;
  }
  // tavrin run ends with 128 + the signal that stopped it, its output finished.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  // A run killed by a signal gives WTERMSIG; an exit of 129, 130 or 143 is read as SIGHUP, SIGINT
  // or SIGTERM.
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : code == 129 || code == 130 || code == 143 ? code - 128 : 0;
  result.stopped = signal != 0;
  // A reason already set by a digest or rename failure is kept.
  if (result.reason.empty()) {
    if (signal) {
      const char* name = sigabbrev_np(signal);
      result.reason = name ? std::string("the run was stopped by SIG") + name
                           : "the run was stopped by signal " + std::to_string(signal);
    } else {
      // The temporary's path in the message is put back as the job's real output path.
      result.reason = Replace(ReasonOf(errors), temp, job.outputPath);
      if (result.reason.empty()) result.reason = "the run ended with status " + std::to_string(code);
    }
  }
  return result;
}

JobProgress ReadJobProgress(const std::string& path) {
  JobProgress p;
  // O_NONBLOCK keeps the open from hanging on a FIFO, and anything that is not a regular file is
  // refused.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return p;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return p;
  }
  // The last block is at the end; 2 KiB holds one whole.
  const off_t from = st.st_size > 2048 ? st.st_size - 2048 : 0;
  char text[2049];
  const ssize_t n = pread(fd, text, 2048, from);
  close(fd);
  if (n <= 0) return p;
  text[n] = '\0';
  const std::string tail(text, static_cast<std::size_t>(n));
  // A key counts only with a newline before it and after its value, so a last line still being
  // written is ignored.
  const auto last = [&](const char* key) -> std::string {
    const std::string k = std::string("\n") + key + "=";
    const std::size_t at = tail.rfind(k);
    if (at == std::string::npos) return {};
    const std::size_t end = tail.find('\n', at + k.size());
    if (end == std::string::npos) return {};
    return tail.substr(at + k.size(), end - at - k.size());
  };
  const std::string percent = last("percent"), frame = last("frame");
  // "N/A" and missing keys leave the JobProgress defaults unchanged.
  if (!percent.empty() && percent != "N/A") p.percent = std::strtod(percent.c_str(), nullptr);
  if (!frame.empty()) p.frame = std::strtol(frame.c_str(), nullptr, 10);
  return p;
}

void RemoveJobLeftovers(const std::string& outputPath) {
  const stdfs::path out(outputPath);
  std::string base = out.filename().string();
  if (base.size() > 180) base.resize(180);
  const std::string ours = "." + base + kTempMark;  // ours, and the run's own partial of it
  std::error_code ec;
  for (stdfs::directory_iterator it(out.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Matches ".NAME.tavrin-batch-" and the same with one more leading dot, the run's own partial
    // of the temporary. Only regular files are removed, and any directory error ends the scan
    // quietly.
    if ((name.rfind(ours, 0) == 0 || name.rfind("." + ours, 0) == 0) && it->is_regular_file(ec)) {
      stdfs::remove(it->path(), ec);
    }
  }
}

}  // namespace vordic::host
