#pragma once
// Writing a file whole or not at all, so that a crash or a full disk leaves
// the old file or the new one, never half of either.

#include <string>

namespace vordic::fs {

// Replaces the file at path with text: a new file in the same folder, synced,
// renamed over the old one, and the folder synced. A symbolic link is followed
// to the file it finally names, which is replaced while the link stays; the
// new file keeps the old one's permission bits (a file that did not exist
// gets 0644 less the umask). What earlier writes of the same file left behind
// when cut short ("<name>.tmp-<digits>", regular files of this user, in the
// same folder, untouched for ten minutes) is removed. False, with a reason,
// when nothing was replaced, or when the folder could not be synced after the
// rename.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* why = nullptr);

// The same for the file name (no slash) in the folder open at dirFd, where a
// symbolic link is refused rather than followed.
bool ReplaceFileAt(int dirFd, const std::string& name, const std::string& text, std::string* why = nullptr);

// rename(2) that fails with EEXIST rather than replace a file that is there,
// on file systems without RENAME_NOREPLACE too. 0, or -1 with errno.
int RenameNoReplace(const char* from, const char* to);

}  // namespace vordic::fs
