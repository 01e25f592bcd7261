#pragma once
// Reading files that came from users: only regular files are opened, and the
// check never blocks, so a FIFO, a device or a folder is refused at once
// instead of hanging the reader.

#include <cstddef>
#include <string>
#include <vector>

namespace vordic::fs {

// A read-only descriptor of a regular file, or -1 with a reason ("it is a
// folder", "it is not a regular file", or the system's word).
int OpenRegularFile(const std::string& path, std::string* why);

// The whole file, when it is a regular file of 1 to maxBytes bytes.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<unsigned char>& out, std::string* why);

// Whether what lies at path may be trusted as our own code or configuration:
// it exists, is owned by root or the running user and is not writable by group
// or others (a folder, when folder is true; else a regular file). False with
// the reason, naming the path.
bool IsTrusted(const std::string& path, bool folder, std::string* why);

// Why a file's size cannot be taken: text for "the file is N bytes; at most M
// are accepted", shared so every reader says it the same way.
std::string TooLargeText(unsigned long long size, unsigned long long limit);

}  // namespace vordic::fs
