#include "session/session_document.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"
#include "session/title_properties.h"

namespace vordic {
namespace {

// A session is four elements deep (Tavrin, File_List, File, Path); far
// deeper is not a session, and is refused before anything walks it.
constexpr int kMaxSessionDepth = 64;
// Symbolic links followed from a saved path to the file it names, as the
// system's own limit (SYMLOOP_MAX is at least 8; Linux follows 40).
constexpr int kMaxLinkHops = 40;

std::string IntText(long long v) { return std::to_string(v); }

void AppendText(pugi::xml_node parent, const char* text) { parent.append_child(pugi::node_pcdata).set_value(text); }

// All character data below an element, as the DOM's text of a node, in
// document order. Walked with the tree's own links rather than by recursion, so
// the depth of the input never reaches the stack.
std::string TextOf(pugi::xml_node node) {
  std::string out;
  pugi::xml_node n = node.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    // Up until there is a next sibling, never above the node we started from.
    while (n != node && !n.next_sibling()) n = n.parent();
    if (n == node) break;
    n = n.next_sibling();
  }
  return out;
}

// Whether no element lies more than maxDepth elements deep (the root element
// is at depth 1). Iterative, and it stops at the first element too deep.
bool DepthAtMost(const pugi::xml_document& doc, int maxDepth) {
  int depth = 0;  // elements from the document down to n, n included
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      if (++depth > maxDepth) return false;
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      --depth;
    }
    while (n.parent() != doc && !n.next_sibling()) {
      n = n.parent();
      --depth;  // every parent below the document is an element
    }
    n = n.next_sibling();
  }
  return true;
}

void ReadInt(pugi::xml_node node, const char* name, std::int32_t& field) {
  if (pugi::xml_attribute a = node.attribute(name)) field = Int32FromText(a.value());
}

}  // namespace

std::unique_ptr<pugi::xml_document> WriteSessionDocument(const CSessionRecord& r) {
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node decl = doc->append_child(pugi::node_pi);
  decl.set_name("xml");
  decl.set_value("version='1.0'");
  pugi::xml_node root = doc->append_child("Tavrin");
  root.append_attribute("major_version") = "1";
  root.append_attribute("minor_version") = "0";
  root.append_attribute("build") = "91";

  AppendText(root, "\n\t");
  pugi::xml_node list = root.append_child("File_List");
  list.append_attribute("count") = IntText(r.count).c_str();
  list.append_attribute("open_file") = IntText(r.open_file).c_str();
  list.append_attribute("program_file") = IntText(r.program_file).c_str();
  const int count = std::clamp(r.count, 0, kMaxTitles);
  for (int i = 0; i < count; ++i) {
    AppendText(list, "\n\t\t");
    pugi::xml_node file = list.append_child("File");
    AppendText(file, "\n\t\t\t");
    file.append_child("Path").append_child(pugi::node_pcdata).set_value(ToUtf8(r.paths[i]).c_str());
    AppendText(file, "\n\t\t\t");
    file.append_child("Title").append_child(pugi::node_pcdata).set_value(ToUtf8(r.titles[i]).c_str());
    AppendText(file, "\n\t\t");
  }
  AppendText(list, "\n\t");

  AppendText(root, "\n\t");
  pugi::xml_node props = root.append_child("Property_List");
  for (const TitleProperty& p : TitleProperties()) {
    for (int i = 0; i < p.parts(); ++i) props.append_attribute(p.stored[i]) = StoredTitleText(p, i, r).c_str();
  }
  AppendText(root, "\n");
  return doc;
}

bool ReadSessionDocument(const pugi::xml_document& doc, CSessionRecord& r) {
  if (pugi::xml_node list = doc.select_node("//File_List").node()) {
    ReadInt(list, "count", r.count);
    ReadInt(list, "open_file", r.open_file);
    ReadInt(list, "program_file", r.program_file);
  }
  // The record holds at most 260 entries. The indexes stay as stored, even
  // past count: a store's program_file alone still switches the title on, and
  // every use of an index checks it against the lists first.
  r.count = std::clamp(r.count, 0, kMaxTitles);

  if (pugi::xml_node p = doc.select_node("//Property_List").node()) {
    for (const TitleProperty& row : TitleProperties()) {
      for (int i = 0; i < row.parts(); ++i) {
        if (pugi::xml_attribute a = p.attribute(row.stored[i])) ReadStoredTitleText(row, i, a.value(), r);
      }
    }
  }
  if (r.count == 0) return false;
  // Paths and titles pair with entries by their order alone; extra elements
  // have no entry to go to, and long texts are cut to what an entry holds.
  int i = 0;
  for (const pugi::xpath_node& n : doc.select_nodes("//Path")) {
    if (i >= kMaxTitles) break;
    CopyFixed(r.paths[i++], FromUtf8(TextOf(n.node())));
  }
  i = 0;
  for (const pugi::xpath_node& n : doc.select_nodes("//Title")) {
    if (i >= kMaxTitles) break;
    CopyFixed(r.titles[i++], FromUtf8(TextOf(n.node())));
  }
  return true;
}

std::string SessionDocumentText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

bool LoadSessionDocument(const std::string& path, pugi::xml_document& doc, std::string* why) {
  // Only a regular file is read, and the check does not block: a FIFO, a
  // device or a folder is refused at once, with what it is.
  std::vector<unsigned char> bytes;
  if (!fs::ReadRegularFile(path, kMaxSessionBytes, bytes, why)) return false;
  return ParseSessionDocument(bytes.data(), bytes.size(), doc, why);
}

bool ParseSessionDocument(const unsigned char* data, std::size_t size, pugi::xml_document& doc, std::string* why) {
  const pugi::xml_parse_result result =
      doc.load_buffer(data, size, pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype);
  if (!result) {
    if (why) *why = result.description();
    return false;
  }
  // Sessions have no document type; one that declares entities is refused
  // rather than read with its references left standing.
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      if (why) *why = "a session file has no document type declaration";
      doc.reset();
      return false;
    }
  }
  // A session is four elements deep; a document far deeper is not one, and
  // nothing after this point has to think about depth.
  if (!DepthAtMost(doc, kMaxSessionDepth)) {
    if (why) *why = "the file nests elements more than " + std::to_string(kMaxSessionDepth) + " deep";
    doc.reset();
    return false;
  }
  return true;
}

namespace {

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

bool SaveSessionDocument(const pugi::xml_document& doc, const std::string& path, std::string* why) {
  const std::string text = SessionDocumentText(doc);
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

bool SaveSessionDocumentAt(const pugi::xml_document& doc, int dirFd, const std::string& name, std::string* why) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    SetWhy(why, "no file name");
    return false;
  }
  return ReplaceIn(dirFd, name, SessionDocumentText(doc), why);
}

}  // namespace vordic
