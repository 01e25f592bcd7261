#pragma once
// A batch's job list: CSV with a header row, or JSON lines. Each job is an
// input, an output and any of tavrin run's flags; it is checked whole before
// anything runs, so that a bad line costs nothing.

#include <cstddef>
#include <string>
#include <vector>

namespace vordic::host {

// Bounds on a job list, checked before anything is kept.
inline constexpr std::size_t kMaxJobListBytes = 64u << 20;
inline constexpr std::size_t kMaxJobs = 100000;
inline constexpr std::size_t kMaxJobColumns = 256;
inline constexpr std::size_t kMaxJobCellBytes = 64u << 10;

struct BatchJob {
  int line = 0;            // the list's line the job starts on, from 1
  std::string input;       // as written in the list
  std::string output;      // as written
  // The run flags that follow --input and --output, as written, in column
  // order: {"--title", "logo.png", "--field", "name=Anna", "--strict"}.
  std::vector<std::string> flags;
  // Absolute and lexically normal, relative ones taken from the list's folder.
  std::string inputPath, outputPath;
  // Every file a flag names (--title, --session, --cues, --slate, ...),
  // resolved as above, in flag order: what the job reads besides its input.
  std::vector<std::string> files;
};

struct BatchList {
  std::string path;    // the list as given
  std::string folder;  // its folder, absolute: where the jobs run
  std::vector<BatchJob> jobs;
};

// Reads and checks a job list. False with why, naming the file and the line
// ("jobs.csv:5: --corner takes top-left, ..."), when it cannot be read, is
// too large, is not a regular file, lacks the input or output column, has a
// flag run does not take or a value it refuses, a flag a batch cannot use
// (--console, --api, --progress, --quiet, ...), or two jobs writing one
// output (or one job's output another's input).
bool ReadBatchList(const std::string& path, BatchList& list, std::string* why);

}  // namespace vordic::host
