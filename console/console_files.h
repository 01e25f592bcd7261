#pragma once
// The file chooser's view of the machine: one folder at a time, read without
// following anything into a hang (no recursion, no opening of what is not a
// folder, a bound on how much is read).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vordic::console {

struct FolderEntry {
  std::string name;  // UTF-8
  bool folder = false;
  bool hidden = false;
  std::uint64_t size = 0;
};

struct FolderListing {
  std::string path, parent;          // parent empty at the root
  std::vector<FolderEntry> entries;  // visible folders, visible files, then hidden ones, each by name
  bool truncated = false;            // more entries than were returned
  std::size_t unnamed = 0;           // names that are not UTF-8, left out
};

struct ListOptions {
  bool hidden = false;   // names starting with a dot
  std::string patterns;  // "*.qxs;*.xml": files that match one; empty for all
  std::size_t maxEntries = 10000;
  std::size_t maxScanned = 200000;
};

// The absolute, lexically normal form of path (no "." or ".." left), or empty
// when path is not absolute UTF-8 text without NUL.
std::string NormalPath(std::string_view path);

// Folders and regular files in the folder at path (normal form); false with
// the reason when it is not a folder that can be read.
bool ListFolder(const std::string& path, const ListOptions& options, FolderListing* out, std::string* why);

// The folders the chooser may show, each as the system resolves it (no link,
// no "." or ".."). With no root at all nothing can be browsed.
struct FolderRoots {
  std::vector<std::string> roots;
};

// The one message for every path the roots do not reach, whatever is there.
std::string OutsideRootsMessage(const FolderRoots& roots);

// Whether path, resolved through its links, lies within a root (a root
// itself included); canonical gets the resolved form. A name that is not
// there yet counts when its folder, resolved, lies within a root and the
// name is no dangling link. Otherwise false, with OutsideRootsMessage: a path
// that resolves outside says the same whether or not anything is there.
bool WithinRoots(const FolderRoots& roots, const std::string& path, std::string* why, std::string* canonical = nullptr);

// ListFolder for a folder within the roots, listed by its resolved path; its
// parent is empty at a root, so the listing never offers a way above one.
bool ListFolderWithin(const FolderRoots& roots, const std::string& path, const ListOptions& options, FolderListing* out,
                      std::string* why);

// Where a chooser within the roots opens: wanted when it is a folder within
// them, else the first root; empty when there is no root.
std::string StartFolderWithin(const FolderRoots& roots, const std::string& wanted);

// Whether name matches one of the ';'-separated patterns, ignoring case.
bool MatchesPatterns(std::string_view name, std::string_view patterns);

}  // namespace vordic::console
