#include "platform/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>
#include <vector>

namespace vordic::fs {
namespace {

// Symbolic links followed from a path to the file it names, as the system's
// own limit (SYMLOOP_MAX is at least 8; Linux follows 40).
constexpr int kMaxLinkHops = 40;


void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save replaces: path itself, or the final target when path is a
// symbolic link (relative links resolved against their own folder). Whether
// the target exists is not checked here; a link to nothing gets its target
// created, as writing through it would.
bool FollowLinks(const std::string& path, std::string& target, std::string* why) {
  target = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == kMaxLinkHops) break;
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) {
      SetWhy(why, std::strerror(errno));
      return false;
    }
    if (static_cast<std::size_t>(n) >= link.size() || n == 0) {
      SetWhy(why, "a symbolic link changed or is empty while it was followed");
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    const std::string from = Folder(target);
    target = link[0] == '/' ? link : from == "/" ? "/" + link : from + "/" + link;
  }
  SetWhy(why, std::strerror(ELOOP));
  return false;
}

// Removes what earlier saves of the file name in the open folder dirFd left
// behind when they were cut short: regular files of this user named exactly
// "<name>.tmp-<digits>", untouched for ten minutes. A younger one may be
// another save's, still being written; a save takes a moment, never minutes.
void RemoveStaleTemporaries(int folderFd, const std::string& name) {
  constexpr time_t kStaleSeconds = 600;
  const time_t now = ::time(nullptr);
  const int dirFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  const std::string prefix = name + ".tmp-";
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    if (entryName.size() <= prefix.size() || entryName.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = entryName.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime <= now - kStaleSeconds) {
      stale.emplace_back(entryName);
    }
  }
  for (const std::string& s : stale) ::unlinkat(dirFd, s.c_str(), 0);
  ::closedir(dir);  // closes dirFd
}

// The new file's permission bits: the old file's, or 0644 (less the umask) for
// a file that does not exist yet. False when the file is there but cannot be
// replaced by a file; a link is never followed here (a path's links are
// followed before, by FollowLinks).
bool ModeOfReplaced(int dirFd, const std::string& name, mode_t& mode, bool& exists, std::string* why) {
  struct stat st {};
  exists = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  mode = 0644;
  if (!exists) return true;
  if (S_ISLNK(st.st_mode)) {
    SetWhy(why, "it is a symbolic link");
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    SetWhy(why, "it is a folder, not a file");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetWhy(why, "it is not a regular file (a pipe, socket or device)");
    return false;
  }
  mode = st.st_mode & 0777;
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the file name in the open folder dirFd with text: a new file in the
// same folder, renamed over the old one once it is on disk, so that a crash
// leaves one or the other whole.
bool ReplaceIn(int dirFd, const std::string& name, const std::string& text, std::string* why) {
  mode_t mode = 0644;
  bool exists = false;
  if (!ModeOfReplaced(dirFd, name, mode, exists, why)) return false;
  RemoveStaleTemporaries(dirFd, name);
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = name + ".tmp-" + std::to_string(rd());
    // Created with the old file's bits, so it is never more open than the old
    // file even before the exact bits are set below.
    fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetWhy(why, std::strerror(errno));
    return false;
  }
  // The old file's bits exactly, whatever the umask (best effort: some file
  // systems have no such bits, and the creation mode already bounds them).
  if (exists) (void)::fchmod(fd, mode);
  bool ok = WriteAll(fd, text);
  ok = ok && ::fsync(fd) == 0;
  int savedErrno = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    SetWhy(why, std::strerror(savedErrno ? savedErrno : EIO));
    ::unlinkat(dirFd, temp.c_str(), 0);
    return false;
  }
  // The rename itself is on disk only once the folder is.
  if (::fsync(dirFd) != 0 && errno != EINVAL) {
    SetWhy(why, std::string("the file was replaced, but its folder could not be synced: ") + std::strerror(errno));
    return false;
  }
  return true;
}


}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text, std::string* why) {
  std::string target;
  if (!FollowLinks(path, target, why)) return false;
  // A path with no file name at its end names no file to replace, nor any
  // temporary file to clear away.
  if (Name(path).empty() || Name(target).empty()) {
    struct stat st {};
    SetWhy(why,
           ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "no file name");
    return false;
  }
  const int dirFd = ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    SetWhy(why, std::strerror(errno));
    return false;
  }
  const bool ok = ReplaceIn(dirFd, Name(target), text, why);
  ::close(dirFd);
  // What saves through the link itself left beside it.
  if (ok && target != path) {
    const int linkFd = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (linkFd >= 0) {
      RemoveStaleTemporaries(linkFd, Name(path));
      ::close(linkFd);
    }
  }
  return ok;
}

bool ReplaceFileAt(int dirFd, const std::string& name, const std::string& text, std::string* why) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    SetWhy(why, "no file name");
    return false;
  }
  return ReplaceIn(dirFd, name, text, why);
}

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without it: a hard link is refused just the same.
  if (link(from, to) == 0) {
    unlink(from);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
  struct stat there {};
  if (lstat(to, &there) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

}  // namespace vordic::fs
