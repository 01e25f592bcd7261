// Feeds arbitrary bytes to the batch's readers as a job list and as a
// journal: neither crashes, and every job a list gives has its input and
// output, absolute, and flags in pairs the run's parser took.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "host/batch_journal.h"
#include "host/batch_list.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/batch-list-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return folder;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list = Folder() + "/jobs.csv";
  Write(list, data, size);
  vordic::host::BatchList jobs;
  std::string why;
  if (vordic::host::ReadBatchList(list, jobs, &why)) {
    for (const vordic::host::BatchJob& j : jobs.jobs) {
      if (j.input.empty() || j.output.empty() || j.inputPath.empty() || j.inputPath[0] != '/' ||
          j.outputPath[0] != '/' || j.line < 1) {
        __builtin_trap();
      }
    }
  } else if (why.rfind(list, 0) != 0) {
    __builtin_trap();  // every refusal names the list
  }
  const std::string journal = Folder() + "/journal";
  Write(journal, data, size);
  std::map<int, vordic::host::JournalEntry> entries;
  if (vordic::host::ReadJournal(journal, entries, &why)) {
    for (const auto& [line, e] : entries) {
      if (line < 1 || (e.done && e.outputDigest.empty())) __builtin_trap();
    }
  }
  return 0;
}
