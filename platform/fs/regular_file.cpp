/*
 * Opens and reads files only when the descriptor actually names a regular file, and checks who may
 * change a path. OpenRegularFile opens without blocking, checks the type with fstat on the same
 * descriptor, then restores blocking reads. ReadRegularFile builds on it and reads the whole file,
 * up to a size limit, into a buffer. IsTrusted checks type, owner and write permission bits. Each
 * failure puts a readable reason in why when why is given.
 */
#include "platform/fs/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace vordic::fs {
namespace {

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

}  // namespace

int OpenRegularFile(const std::string& path, std::string* why) {
  if (path.empty()) {
    SetWhy(why, "no file name");
    return -1;
  }
  // O_NONBLOCK makes opening a FIFO with no writer return at once; the type
  // is then checked on the descriptor itself, so nothing can swap the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetWhy(why, std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetWhy(why, std::strerror(errno));
  } else if (S_ISDIR(st.st_mode)) {
    SetWhy(why, "it is a folder, not a file");
  } else if (!S_ISREG(st.st_mode)) {
    SetWhy(why, "it is not a regular file (a pipe, socket or device)");
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    // Blocking is restored so that later reads wait for data normally; if that fails the
    // descriptor is closed.
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    SetWhy(why, std::strerror(errno));
  }
  ::close(fd);
  return -1;
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<unsigned char>& out, std::string* why) {
  const int fd = OpenRegularFile(path, why);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    SetWhy(why, std::strerror(errno));
  } else if (st.st_size <= 0) {
    SetWhy(why, "the file is empty");
    ok = false;
  } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    SetWhy(why, TooLargeText(static_cast<unsigned long long>(st.st_size), maxBytes));
    ok = false;
  }
  if (ok) {
    try {
      // A size too big to allocate fails with a reason rather than an exception.
      out.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      SetWhy(why, "not enough memory to read the file");
      ok = false;
    }
  }
  std::size_t done = 0;
  while (ok && done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 before done reaches the size means the file got shorter after fstat.
    if (n <= 0) {
      // A file that shrank while it was read is as unreadable as one that failed.
      SetWhy(why, n < 0 ? std::strerror(errno) : "the file changed while it was read");
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  // The caller never sees part of a file.
  if (!ok) out.clear();
  return ok;
}

bool IsTrusted(const std::string& path, bool folder, std::string* why) {
  struct stat st {};
  // stat follows symbolic links, so the checks apply to the file or folder finally named.
  if (::stat(path.c_str(), &st) != 0) {
    SetWhy(why, "'" + path + "': " + std::strerror(errno));
    return false;
  }
  char mode[8];
  // Formatted for the message, for example "0664" for a group-writable file.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    SetWhy(why, "'" + path + "' is not a " + (folder ? "folder" : "regular file"));
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    SetWhy(why, "'" + path + "' belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    SetWhy(why, "'" + path + "' can be changed by other users (mode " + mode + ")");
  } else {
    return true;
  }
  return false;
}

std::string TooLargeText(unsigned long long size, unsigned long long limit) {
  return "the file is " + std::to_string(size) + " bytes; at most " + std::to_string(limit) + " are accepted";
}

}  // namespace vordic::fs
