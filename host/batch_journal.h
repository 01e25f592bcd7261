#pragma once
// What a batch remembers between runs: each job's result, keyed by what the
// job reads and says, so that a run again skips what is done and redoes what
// failed or changed. Kept beside the job list as JSON lines: appended as jobs
// end (a run that is stopped loses nothing finished), written again in job
// order at the end, so that two runs of one list leave the same bytes
// whatever the order jobs ended in.

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "host/batch_list.h"

namespace vordic::host {

// A file the batch keeps (its journal, digests, a Slurm task's files): its
// text, at most limit bytes, read without blocking on what is no regular
// file. False when it cannot be read, with missing set when it is not there.
bool ReadBatchFile(const std::string& path, std::size_t limit, std::string& text, bool* missing = nullptr);

// A file's contents as 32 hex digits; empty with why when it cannot be read.
std::string FileDigest(const std::string& path, std::string* why = nullptr);

// Digests already taken, by the file's identity (device, inode, size and
// change times), so that a batch run again reads only what changed rather
// than every input whole. Kept beside the list as "LIST.digests"; losing it
// costs only the time to read the files again.
class DigestCache {
 public:
  explicit DigestCache(std::string path) : path_(std::move(path)) {}
  // Reads what an earlier run kept; a missing or damaged cache is empty.
  void Load();
  // The file's digest, from the cache while the file is unchanged.
  std::string Digest(const std::string& file, std::string* why = nullptr);
  // Keeps the digests of the files seen this run; false with why when it cannot.
  bool Save(std::string* why);

 private:
  struct Known {
    std::string identity, digest;
  };
  std::string path_;
  std::map<std::string, Known> known_, seen_;
};

std::string DigestCachePath(const std::string& listPath);

// What a job is: its words as written and the contents of everything it
// reads. A file that cannot be read counts as its reason, so that the job is
// tried again once it can.
std::string JobKey(const BatchJob& job, DigestCache& digests);

struct JournalEntry {
  int line = 0;
  std::string input, output;  // as written
  std::string key;            // JobKey when it ran
  bool done = false;
  std::string outputDigest;  // the output it wrote, when done
  std::string reason;        // why it failed
};

// The journal beside list: "LIST.journal".
std::string JournalPath(const std::string& listPath);

// The entries of a journal, the last one for a line winning. A missing
// journal is empty; a torn last line (a run stopped mid-write) is passed over.
// False with why when it exists but cannot be read or is not one.
bool ReadJournal(const std::string& path, std::map<int, JournalEntry>& entries, std::string* why);

std::string JournalLine(const JournalEntry& e);

// Appends one entry, flushed to disk before it returns.
bool AppendJournal(const std::string& path, const JournalEntry& e, std::string* why);

// The whole journal again, in line order, replacing the old one at once.
bool WriteJournal(const std::string& path, const std::map<int, JournalEntry>& entries, std::string* why);

}  // namespace vordic::host
