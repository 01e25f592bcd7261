/*
 * Reads one folder for the file chooser and decides which paths a list of root folders reaches.
 * NormalPath turns text into an absolute lexical form. ListFolder opens only a directory, reads a
 * bounded number of names, keeps the folders and regular files that pass the hidden and pattern
 * options, and sorts them. WithinRoots resolves a path through its links, or resolves the folder
 * of a name not yet there, and checks the result against each root by whole path components.
 * ListFolderWithin and StartFolderWithin build on it, so a listing's parent stops at a root and a
 * chooser opens inside one.
 */
#include "console/console_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/com/fixed_string.h"

namespace vordic::console {

std::string NormalPath(std::string_view path) {
  // Only absolute UTF-8 text passes. An embedded NUL would cut the path short at the C calls
  // later, so it is refused too. An empty result means the path was rejected.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos || !IsUtf8(path)) return {};
  // The path is normalised without touching the disk: "/a/./b/../c/" becomes "/a/c/", and the loop
  // below drops the trailing slash to give "/a/c", while "/" stays as it is.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Each ';'-separated piece is tried in turn with spaces trimmed, so "Show.QXS" against " *.xml ;
// *.qxs" fails the first piece and matches the second through FNM_CASEFOLD. Empty pieces are
// skipped, and an empty list matches nothing.
bool MatchesPatterns(std::string_view name, std::string_view patterns) {
  const std::string n(name);
  while (true) {
    const std::size_t end = patterns.find(';');
    std::string_view p = patterns.substr(0, end);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    // "*.*" is granted to every name, even one with no dot, which fnmatch alone would refuse.
    if (p == "*.*" || p == "*") return true;
    if (!p.empty() && fnmatch(std::string(p).c_str(), n.c_str(), FNM_CASEFOLD) == 0) return true;
    if (end == std::string_view::npos) return false;
    patterns.remove_prefix(end + 1);
  }
}

bool ListFolder(const std::string& path, const ListOptions& options, FolderListing* out, std::string* why) {
  *out = {};
  // O_DIRECTORY refuses a FIFO or a device before anything could wait on it.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  // ENOTDIR gets its own wording; every other failure reports strerror.
  if (fd < 0) {
    *why = errno == ENOTDIR ? path + " is not a folder" : "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Once fdopendir succeeds, the DIR owns the descriptor, and closedir releases both.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
  if (!dir) {
    // fdopendir failed, so the descriptor still has to be closed here.
    close(fd);
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  out->path = path;
  // The root has no parent; any other folder's parent is lexical, so "/srv/show" gives "/srv".
  if (path != "/") out->parent = std::filesystem::path(path).parent_path().string();
  std::size_t scanned = 0;
  while (dirent* e = readdir(dir.get())) {
    // Every entry read counts, including ".", "..", hidden and skipped names, so a huge folder
    // stops after maxScanned reads even when few entries are kept.
    if (++scanned > options.maxScanned) {
      out->truncated = true;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const bool hidden = name.front() == '.';
    if (hidden && !options.hidden) continue;
    // Names that are not UTF-8 are only counted, so the page can say how many were left out.
    if (!IsUtf8(name)) {
      ++out->unnamed;
      continue;
    }
    struct stat st {};
    // stat, never open: a link is followed for its kind and size only.
    if (fstatat(dirfd(dir.get()), e->d_name, &st, 0) != 0) continue;
    // Devices, sockets, FIFOs and links to nothing (where fstatat failed) are dropped.
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) continue;
    // Patterns filter files only; folders always stay so the user can move through them.
    if (!folder && !options.patterns.empty() && !MatchesPatterns(name, options.patterns)) continue;
    // The listing is marked truncated only when one more entry would have been kept; exactly
    // maxEntries kept entries leave it false.
    if (out->entries.size() == options.maxEntries) {
      out->truncated = true;
      break;
    }
    out->entries.push_back({std::string(name), folder, hidden, folder ? 0 : static_cast<std::uint64_t>(st.st_size)});
  }
  // Visible entries come before hidden ones, folders before files within each group, then names
  // compared without case. A byte compare breaks ties, so "B", "a", "c" sort as "a", "B", "c", and
  // "A" comes before "a".
  std::sort(out->entries.begin(), out->entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    if (a.hidden != b.hidden) return !a.hidden;
    if (a.folder != b.folder) return a.folder;
    const int folded = strcasecmp(a.name.c_str(), b.name.c_str());
    return folded != 0 ? folded < 0 : a.name < b.name;
  });
  return true;
}

namespace {

// The resolved form of an existing path, or empty.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath resolves every link, "." and ".."; it fails when any part is missing, which gives an
  // empty string.
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Matching is by whole components. Root "/srv/show" admits "/srv/show" and "/srv/show/a" but not
// "/srv/showcase", because the prefix tested is "/srv/show/". An empty root is skipped; it would
// otherwise give the prefix "/" and admit every path.
bool InRoot(const FolderRoots& roots, const std::string& resolved) {
  for (const std::string& root : roots.roots) {
    if (root.empty()) continue;
    if (resolved == root) return true;
    const std::string prefix = root == "/" ? "/" : root + "/";
    if (resolved.size() > prefix.size() && resolved.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// A root only by exact string equality with the resolved form.
bool IsRoot(const FolderRoots& roots, const std::string& resolved) {
  return std::find(roots.roots.begin(), roots.roots.end(), resolved) != roots.roots.end();
}

}  // namespace

std::string OutsideRootsMessage(const FolderRoots& roots) {
  std::string list;
  for (const std::string& root : roots.roots) list += (list.empty() ? "" : ", ") + root;
  return list.empty() ? "no folder is open to the file chooser"
                      : "files are chosen only in " + list + ", and not through a link that leads out of them";
}

// The resolved form is what gets checked, not the text, so a link inside a root that leads out is
// refused.
bool WithinRoots(const FolderRoots& roots, const std::string& path, std::string* why, std::string* canonical) {
  const std::string normal = NormalPath(path);
  std::string resolved = normal.empty() ? std::string() : Resolved(normal);
  if (resolved.empty() && !normal.empty() && normal != "/") {
    // Not there yet: its folder decides, and the name must be no link (one
    // to nothing would be written through to wherever it points).
    const std::filesystem::path p(normal);
    const std::string folder = Resolved(p.parent_path().string());
    struct stat st {};
    // The name must be absent even as a link. Any entry there, including a dangling link, fails
    // ENOENT and is refused.
    if (!folder.empty() && InRoot(roots, folder) &&
        ::fstatat(AT_FDCWD, (folder + "/" + p.filename().string()).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      // Folder "/srv/show" and name "new.qxs" give "/srv/show/new.qxs"; at "/" the doubled slash
      // is avoided.
      resolved = (folder == "/" ? "" : folder) + "/" + p.filename().string();
    } else {
      resolved.clear();
    }
  }
  if (resolved.empty() || !InRoot(roots, resolved)) {
    if (why) *why = OutsideRootsMessage(roots);
    return false;
  }
  if (canonical) *canonical = resolved;
  return true;
}

bool ListFolderWithin(const FolderRoots& roots, const std::string& path, const ListOptions& options, FolderListing* out,
                      std::string* why) {
  *out = {};
  std::string resolved;
  if (!WithinRoots(roots, path, why, &resolved)) return false;
  if (!ListFolder(resolved, options, out, why)) return false;
  // A root's parent is cleared, so the page offers no way above the root.
  if (IsRoot(roots, resolved)) out->parent.clear();
  return true;
}

std::string StartFolderWithin(const FolderRoots& roots, const std::string& wanted) {
  std::string resolved;
  struct stat st {};
  // WithinRoots also accepts names that are not there yet, so stat confirms that an existing
  // folder is meant.
  if (!wanted.empty() && WithinRoots(roots, wanted, nullptr, &resolved) && ::stat(resolved.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return resolved;
  }
  return roots.roots.empty() ? std::string() : roots.roots.front();
}

}  // namespace vordic::console
