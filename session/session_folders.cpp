/*
 * Reads and writes session files for a remote operator, keeping each access within a given set of
 * folders. A path is judged as text first, then split into an allowed folder and the rest;
 * OpenParent walks the rest one folder at a time from descriptors, refusing links, and the file is
 * read or replaced relative to the last folder's descriptor. Writing replaces an existing file
 * only when it reads and parses as a session, the same test reading applies.
 */
#include "session/session_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include <pugixml.hpp>

#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"
#include "session/session_document.h"

namespace vordic {
namespace {

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool EndsWithQxs(const std::string& name) {
  // A name of four units or fewer, ".qxs" alone included, is refused; the test ignores case, so
  // "Show.QXS" passes.
  if (name.size() <= 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".qxs";
}

// The allowed folder path lies in and the path below it, or false.
bool Split(const std::vector<std::string>& folders, const std::string& path, std::string& root, std::string& below) {
  if (path.empty() || path.front() != '/' || !IsUtf8(path)) return false;
  // lexically_normal folds ".." as text, so "/shows/../etc/x.qxs" becomes "/etc/x.qxs" before the
  // prefix test; links are not resolved here, which is why OpenParent refuses them.
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  for (const std::string& folder : folders) {
    // The trailing slash keeps "/shows2/x.qxs" out of "/shows", and the size test refuses the
    // folder itself; the first matching folder wins.
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    if (normal.size() > prefix.size() && normal.compare(0, prefix.size(), prefix) == 0) {
      root = folder;
      below = normal.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// The folder that holds below's last name, opened from root one folder at a
// time without following a link; -1 with the error, and leaf that last name.
int OpenParent(const std::string& root, const std::string& below, std::string& leaf, SessionPathError& error,
               std::string* why) {
  // The allowed folder itself is opened normally; folders are expected canonical already, as
  // CanonicalFolder gives them.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOENT ? SessionPathError::Missing : SessionPathError::Failed;
    SetWhy(why, "the folder " + root + " cannot be opened: " + std::strerror(errno));
    return -1;
  }
  std::string walked = root;
  std::size_t at = 0;
  // Each name before a slash is opened inside the previous folder: "a/b/s.qxs" opens a, then b,
  // leaving leaf "s.qxs".
  for (std::size_t slash; (slash = below.find('/', at)) != std::string::npos; at = slash + 1) {
    const std::string name = below.substr(at, slash - at);
    walked += (walked == "/" ? "" : "/") + name;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved at once, since fstatat and close below may change it.
    const int e = errno;
    if (next < 0) {
      struct stat st {};
      // A link on the way is reported as Outside whatever errno said.
      const bool link = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      error = link ? SessionPathError::Outside : e == ENOENT ? SessionPathError::Missing : SessionPathError::Failed;
      SetWhy(why, e == ENOENT    ? "the folder " + walked + " does not exist"
                  : e == ENOTDIR ? walked + " is not a folder"
                                 : walked + ": " + std::strerror(e));
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  leaf = below.substr(at);
  return fd;
}

// The bytes of the regular file name in the folder dirFd, never through a
// link and never waiting on a pipe or device.
SessionPathError ReadAt(int dirFd, const std::string& name, std::vector<unsigned char>& bytes, std::string* why) {
  // O_NOFOLLOW fails with ELOOP on a link, reported as Outside; O_NONBLOCK keeps the open of a
  // FIFO from waiting for a writer.
  Fd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    const int e = errno;
    SetWhy(why, std::strerror(e));
    return e == ELOOP ? SessionPathError::Outside : e == ENOENT ? SessionPathError::Missing : SessionPathError::Failed;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    SetWhy(why, std::strerror(errno));
    return SessionPathError::Failed;
  }
  if (S_ISDIR(st.st_mode)) {
    SetWhy(why, "it is a folder, not a file");
    return SessionPathError::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    SetWhy(why, "it is not a regular file (a pipe, socket or device)");
    return SessionPathError::Failed;
  }
  if (st.st_size <= 0) {
    SetWhy(why, "the file is empty");
    return SessionPathError::Failed;
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxSessionBytes) {
    SetWhy(why, fs::TooLargeText(static_cast<unsigned long long>(st.st_size), kMaxSessionBytes));
    return SessionPathError::Failed;
  }
  try {
    bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    SetWhy(why, "not enough memory to read the file");
    return SessionPathError::Failed;
  }
  std::size_t done = 0;
  // The loop retries on EINTR and after short reads; an end of file before the size from fstat
  // means the file shrank. Nothing past that size is read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetWhy(why, n < 0 ? std::strerror(errno) : "the file changed while it was read");
      return SessionPathError::Failed;
    }
    done += static_cast<std::size_t>(n);
  }
  return SessionPathError::None;
}

// Well-formed XML is a session only when its root element is the session's.
bool IsSession(const pugi::xml_document& doc, std::string* why) {
  // A document with no root element gives an empty name, which never matches.
  if (std::strcmp(doc.document_element().name(), kSessionRootElement) == 0) return true;
  SetWhy(why, std::string("its root element is not ") + kSessionRootElement);
  return false;
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up, as in UTF-8 text, do not count.
    return u < 0x20 || u == 0x7F;
  });
}

bool CanonicalFolder(const std::string& path, std::string& canonical, std::string* why) {
  // An embedded NUL would cut the path short at the C call, so it is refused.
  if (path.empty() || path.find('\0') != std::string::npos) {
    SetWhy(why, "no such folder");
    return false;
  }
  char resolved[PATH_MAX];
  // realpath resolves every link, "." and ".." into a PATH_MAX buffer; the stat that follows
  // requires the result to be a folder.
  if (!::realpath(path.c_str(), resolved)) {
    SetWhy(why, errno == ENOENT ? "no such folder" : std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetWhy(why, "it is not a folder");
    return false;
  }
  canonical = resolved;
  return true;
}

SessionPathError CheckSessionPath(const std::vector<std::string>& folders, const std::string& path) {
  if (HasControlCharacter(path)) return SessionPathError::ControlCharacter;
  std::string root, below;
  if (!Split(folders, path, root, below)) return SessionPathError::Outside;
  const auto slash = below.find_last_of('/');
  // Only the last name must end in .qxs: "/shows/a.qxs/b.txt" gives NotQxs, and a folder on the
  // way may have any name.
  if (!EndsWithQxs(slash == std::string::npos ? below : below.substr(slash + 1))) return SessionPathError::NotQxs;
  return SessionPathError::None;
}

SessionPathError ReadSessionFileWithin(const std::vector<std::string>& folders, const std::string& path,
                                       CSessionRecord& record, std::string* why) {
  SessionPathError error = CheckSessionPath(folders, path);
  if (error != SessionPathError::None) return error;
  std::string root, below, leaf;
  Split(folders, path, root, below);
  Fd folder(OpenParent(root, below, leaf, error, why));
  if (folder.fd < 0) return error;
  std::vector<unsigned char> bytes;
  error = ReadAt(folder.fd, leaf, bytes, why);
  if (error != SessionPathError::None) return error;
  pugi::xml_document doc;
  if (!ParseSessionDocument(bytes.data(), bytes.size(), doc, why)) return SessionPathError::Failed;
  if (!IsSession(doc, why)) return SessionPathError::Failed;
  // ReadSessionDocument's result is not used: a session with no entries still reads as None.
  ReadSessionDocument(doc, record);
  return SessionPathError::None;
}

SessionPathError WriteSessionFileWithin(const std::vector<std::string>& folders, const CSessionRecord& record,
                                        const std::string& path, std::string* why) {
  SessionPathError error = CheckSessionPath(folders, path);
  if (error != SessionPathError::None) return error;
  std::string root, below, leaf;
  Split(folders, path, root, below);
  Fd folder(OpenParent(root, below, leaf, error, why));
  if (folder.fd < 0) return error;
  struct stat st {};
  // The leaf is examined without following a link; a link there is Outside, even one pointing
  // inside the folders.
  if (::fstatat(folder.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return SessionPathError::Outside;
    // Only a session is ever replaced: a file that does not parse as one,
    // or whose root is another document's, stays as it is.
    std::vector<unsigned char> bytes;
    if (S_ISDIR(st.st_mode)) {
      SetWhy(why, "it is a folder");
      return SessionPathError::NotSession;
    }
    // Any other failure to read the existing file, such as an empty file or a FIFO, counts as
    // NotSession.
    error = ReadAt(folder.fd, leaf, bytes, why);
    if (error == SessionPathError::Outside) return error;
    if (error != SessionPathError::None) return SessionPathError::NotSession;
    pugi::xml_document doc;
    if (!ParseSessionDocument(bytes.data(), bytes.size(), doc, why) || !IsSession(doc, why)) {
      return SessionPathError::NotSession;
    }
  } else if (errno != ENOENT) {
    SetWhy(why, std::strerror(errno));
    return SessionPathError::Failed;
  }
  std::unique_ptr<pugi::xml_document> doc;
  try {
    doc = WriteSessionDocument(record);
  } catch (const std::bad_alloc&) {
    SetWhy(why, "not enough memory");
    return SessionPathError::Failed;
  }
  // Saving relative to the held descriptor writes into the very folder that was walked and
  // checked.
  return SaveSessionDocumentAt(*doc, folder.fd, leaf, why) ? SessionPathError::None : SessionPathError::Failed;
}

}  // namespace vordic
