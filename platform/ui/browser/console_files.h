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

// Whether name matches one of the ';'-separated patterns, ignoring case.
bool MatchesPatterns(std::string_view name, std::string_view patterns);

}  // namespace vordic::console
