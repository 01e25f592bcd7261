/*
 * Reads and writes the files a batch keeps beside its job list: a cache of file digests and a
 * journal of job results. ReadBatchFile is the bounded reader both files share. FileDigest hashes
 * a file's bytes with 128-bit XXH3, and DigestCache sits in front of it, reusing a stored digest
 * while the file's stat identity is unchanged. JobKey hashes a job's words together with the
 * digest of every file it reads. Journal entries are written as one JSON object per line: appended
 * and synced as jobs end, then rewritten whole in line order.
 */
#include "host/batch_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/fs/atomic_file.h"

namespace vordic::host {
namespace {

using nlohmann::json;

// A journal line is small; one far larger is not ours.
constexpr std::size_t kMaxJournalLine = 64u << 10;
// The journal's whole-file bound grows with the number of jobs a list may hold, at about a
// kilobyte per entry. ReadJournal's message shows it in MiB, rounded down by the shift.
constexpr std::size_t kMaxJournalBytes = kMaxJobs * 1024;

// The high half comes first, and each half is 16 zero-padded hex digits, so the result is always
// 32 characters. The 33rd byte holds snprintf's terminator.
std::string Hex(const XXH128_hash_t& h) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                static_cast<unsigned long long>(h.low64));
  return text;
}

// Lets unique_ptr free an XXH3 state on every return path, including the early failures in
// FileDigest.
struct StateFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

// The 8-byte length is hashed in host byte order, so keys match only between machines of one byte
// order.
void AddWord(XXH3_state_t* state, const std::string& word) {
  // Length first, so that no two lists of words hash alike by moving a boundary.
  const std::uint64_t size = word.size();
  XXH3_128bits_update(state, &size, sizeof size);
  XXH3_128bits_update(state, word.data(), word.size());
}

}  // namespace

// missing is cleared first, so it ends up true only when open fails with ENOENT. Every other
// failure leaves it false.
bool ReadBatchFile(const std::string& path, std::size_t limit, std::string& text, bool* missing) {
  if (missing) *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    return false;
  }
  struct stat st {};
  // Anything that is not a regular file, or is larger than limit, is refused before a byte is
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
    close(fd);
    return false;
  }
  // Reads until the buffer fills or read returns end or an error. A file that shrank meanwhile is
  // cut to the bytes that arrived, and one that grew is cut to its stated size. A read error after
  // some bytes still returns true with the partial text.
  text.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  text.resize(got);
  return true;
}

// Streams the file through an XXH3 state in 1 MiB reads. Every failure returns an empty string,
// which is how callers tell failure from a digest.
std::string FileDigest(const std::string& path, std::string* why) {
  // Never blocks on a FIFO or device: only a regular file has contents to hash.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = "not a regular file";
    close(fd);
    return {};
  }
  std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) {
    close(fd);
    if (why) *why = "not enough memory";
    return {};
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    // An interrupted read is retried. Any other error abandons the digest instead of hashing part
    // of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (why) *why = std::strerror(errno);
      close(fd);
      return {};
    }
    if (n == 0) break;
    XXH3_128bits_update(state.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  return Hex(XXH3_128bits_digest(state.get()));
}

namespace {

// Changes to a file's bytes change at least one of these.
std::string Identity(const struct stat& st) {
  char text[160];
  // Nanosecond mtime and ctime make a rewrite within one second still differ. ctime also changes
  // when the times are set by hand, so moving mtime back does not hide a change.
  std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return text;
}

}  // namespace

std::string DigestCachePath(const std::string& listPath) { return listPath + ".digests"; }

// Parsing without exceptions yields a discarded value on bad text, which fails is_object, so a
// damaged file leaves the cache empty. Entries that are not a two-string array are dropped one at
// a time.
void DigestCache::Load() {
  known_.clear();
  std::string text;
  if (!ReadBatchFile(path_, kMaxJournalBytes, text)) return;
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return;
  for (const auto& [file, v] : j.items()) {
    if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string()) {
      known_[file] = {v[0].get<std::string>(), v[1].get<std::string>()};
    }
  }
}

// A cache hit needs the path and its current stat identity to match. Both hits and stored misses
// go into seen_, and only seen_ is saved, so files that no job reads any more drop out at the next
// Save.
std::string DigestCache::Digest(const std::string& file, std::string* why) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    if (why) *why = std::strerror(errno);
    return {};
  }
  const std::string identity = Identity(st);
  if (const auto it = known_.find(file); it != known_.end() && it->second.identity == identity) {
    seen_[file] = it->second;
    return it->second.digest;
  }
  std::string digest = FileDigest(file, why);
  if (digest.empty()) return digest;
  // Read again after: a file written while it was read is not kept.
  struct stat after {};
  // When the identity moved, the digest is still returned for this run but not kept, so the next
  // run hashes the file again.
  if (stat(file.c_str(), &after) == 0 && Identity(after) == identity) seen_[file] = known_[file] = {identity, digest};
  return digest;
}

bool DigestCache::Save(std::string* why) {
  json j = json::object();
  // Invalid UTF-8 in a path is replaced when dumped. Such an entry then never matches at Load, and
  // that file is simply hashed again.
  for (const auto& [file, k] : seen_) j[file] = {k.identity, k.digest};
  std::string problem;
  if (vordic::fs::ReplaceFile(path_, j.dump(0, ' ', false, json::error_handler_t::replace) + "\n", &problem)) {
    return true;
  }
  *why = "cannot keep the digests in '" + path_ + "': " + problem;
  return false;
}

// A fixed leading word is hashed first, then the input and output as written, each flag word, and
// a digest or "unreadable: " reason for each file read. Any change to any of these gives a new
// key, so the journal's entry for that line no longer counts as done.
std::string JobKey(const BatchJob& job, DigestCache& digests) {
  std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
  XXH3_128bits_reset(state.get());
  AddWord(state.get(), "tavrin batch job 1");
  AddWord(state.get(), job.input);
  AddWord(state.get(), job.output);
  for (const std::string& w : job.flags) AddWord(state.get(), w);
  // The resolved input comes first, then the extra files in flag order. The order is part of the
  // key.
  std::vector<std::string> read = {job.inputPath};
  read.insert(read.end(), job.files.begin(), job.files.end());
  for (const std::string& path : read) {
    std::string why;
    const std::string digest = digests.Digest(path, &why);
    AddWord(state.get(), digest.empty() ? "unreadable: " + why : digest);
  }
  return Hex(XXH3_128bits_digest(state.get()));
}

std::string JournalPath(const std::string& listPath) { return listPath + ".journal"; }

// output_digest is written only for a done entry and reason only for a failed one. ReadJournal
// requires the digest on every done entry.
std::string JournalLine(const JournalEntry& e) {
  json j = json::object();
  j["line"] = e.line;
  j["input"] = e.input;
  j["output"] = e.output;
  j["key"] = e.key;
  j["status"] = e.done ? "done" : "failed";
  if (e.done) j["output_digest"] = e.outputDigest;
  if (!e.done) j["reason"] = e.reason;
  // Invalid UTF-8 in a reason (a file name from a run's message) is replaced, not refused.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Each non-empty line is validated on its own. A later line for the same job line replaces an
// earlier one in the map, so the newest result wins.
bool ReadJournal(const std::string& path, std::map<int, JournalEntry>& entries, std::string* why) {
  entries.clear();
  std::string text;
  bool missing = false;
  if (!ReadBatchFile(path, kMaxJournalBytes, text, &missing)) {
    if (missing) return true;
    *why = "the journal '" + path + "' cannot be read, or is not a regular file of at most " +
           std::to_string(kMaxJournalBytes >> 20) + " MiB; move it away to start the batch afresh";
    return false;
  }
  std::size_t at = 0;
  int lineNo = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const bool last = end == std::string::npos;
    const std::string line = text.substr(at, (last ? text.size() : end) - at);
    at = last ? text.size() : end + 1;
    ++lineNo;
    if (line.empty()) continue;
    JournalEntry e;
    // An oversized line is treated like malformed JSON: passed over when it is last, fatal
    // anywhere else.
    bool good = line.size() <= kMaxJournalLine;
    if (good) {
      const json j = json::parse(line, nullptr, false);
      good = j.is_object() && j.contains("line") && j["line"].is_number_integer() && j.value("status", "") != "" &&
             j.contains("key") && j["key"].is_string() && j.contains("input") && j["input"].is_string() &&
             j.contains("output") && j["output"].is_string();
      if (good) {
        e.line = j["line"].get<int>();
        e.input = j["input"].get<std::string>();
        e.output = j["output"].get<std::string>();
        e.key = j["key"].get<std::string>();
        // Any status other than "done" reads as a failure, so that job runs again.
        e.done = j["status"] == "done";
        if (j.contains("output_digest") && j["output_digest"].is_string()) e.outputDigest = j["output_digest"];
        if (j.contains("reason") && j["reason"].is_string()) e.reason = j["reason"];
        // A line number below 1, or a done entry without its output digest, is refused like bad
        // JSON.
        good = e.line > 0 && (!e.done || !e.outputDigest.empty());
      }
    }
    if (!good) {
      // Only the last line may be torn: a run stopped while appending.
      if (last) break;
      *why = path + ":" + std::to_string(lineNo) + ": not a journal entry; move the journal away to start afresh";
      return false;
    }
    entries[e.line] = std::move(e);
  }
  return true;
}

// O_APPEND puts each write at the current end, and O_CREAT with 0644 lets the first entry create
// the journal.
bool AppendJournal(const std::string& path, const JournalEntry& e, std::string* why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    *why = "cannot write the journal '" + path + "': " + std::strerror(errno);
    return false;
  }
  // A line torn by an earlier stop would swallow this one: start it afresh.
  struct stat st {};
  std::string text = JournalLine(e) + "\n";
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    char lastByte = '\n';
    // If the file does not end in a newline, one is put before the entry. The leftover fragment
    // then ends its own line and the new entry starts a fresh one.
    if (pread(fd, &lastByte, 1, st.st_size - 1) == 1 && lastByte != '\n') text.insert(text.begin(), '\n');
  }
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = write(fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = "cannot write the journal '" + path + "': " + std::strerror(errno);
      close(fd);
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  // Returns true only after fdatasync has succeeded.
  const bool synced = fdatasync(fd) == 0;
  close(fd);
  if (!synced) *why = "cannot write the journal '" + path + "': " + std::strerror(errno);
  return synced;
}

// The text is built in map order, which is ascending job line. Duplicate and torn lines left by
// appends are gone from the rewritten journal.
bool WriteJournal(const std::string& path, const std::map<int, JournalEntry>& entries, std::string* why) {
  std::string text;
  for (const auto& [line, e] : entries) text += JournalLine(e) + "\n";
  std::string problem;
  if (vordic::fs::ReplaceFile(path, text, &problem)) return true;
  *why = "cannot write the journal '" + path + "': " + problem;
  return false;
}

}  // namespace vordic::host
