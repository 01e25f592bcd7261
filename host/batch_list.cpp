/*
 * Reads a batch job list into checked BatchJob records; the list is either CSV with a header row
 * or JSON lines with one object per job. The bytes are read under a size bound, refused if not
 * UTF-8 or if they hold a NUL, and stripped of a BOM. The format is chosen from the first
 * character that is not blank or part of a comment. Each row or object becomes a RawJob whose
 * columns are resolved against tavrin run's flags. CheckJob then resolves paths against the list's
 * folder and parses the flags as a run would, and CheckOutputs refuses outputs that collide or
 * overwrite what any job reads. Failures throw ListError with file and line, and ReadBatchList
 * catches them into why.
 */
#include "host/batch_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/flag_table.h"
#include "host/options.h"
#include "host/output_target.h"
#include "host/run_options.h"
#include "platform/com/fixed_string.h"

namespace vordic::host {

namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// A JSON line longer than this is refused before it is parsed.
constexpr std::size_t kMaxJsonLineBytes = 4u << 20;

// A failure naming the file, and the line when there is one.
struct ListError {
  std::string message;
};

// Carries the list's path, so every message starts with it. Fail and FailFile always throw, which
// is why callers need no return or else after calling them.
class Where {
 public:
  explicit Where(std::string path) : path_(std::move(path)) {}
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw ListError{path_ + ":" + std::to_string(line) + ": " + what};
  }
  [[noreturn]] void FailFile(const std::string& what) const { throw ListError{path_ + ": " + what}; }

 private:
  std::string path_;
};

// A name or value as it may be shown: at most 64 bytes of it.
std::string Shown(std::string_view s) { return s.size() > 64 ? std::string(s.substr(0, 64)) + "..." : std::string(s); }

// Lowercases ASCII only, whatever the locale, so "YES" and "File:" match while every other byte
// passes unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The line of the first byte that is not UTF-8 or is NUL, 0 when all are.
int BadTextLine(std::string_view text) {
  // The loop runs while at is at most the size, so a last line without a newline is still checked.
  // Example: for "a\n\xff" the second line holds the bad byte and 2 is returned. Empty text
  // returns 0.
  int line = 1;
  for (std::size_t at = 0; at <= text.size(); ++line) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view l = text.substr(at, end - at);
    if (l.find('\0') != std::string_view::npos || !IsUtf8(l)) return line;
    at = end + 1;
  }
  return 0;
}

// The list's bytes: a regular file, not over the bound, read without
// blocking on a FIFO or a device that stands in its place.
std::string ReadListFile(const std::string& path, const Where& where) {
  // O_NONBLOCK keeps open from waiting for a writer on a FIFO. The type and size checks happen
  // before any read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) where.FailFile(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file; a job list is a CSV or JSON lines file";
  } else if (static_cast<unsigned long long>(st.st_size) > kMaxJobListBytes) {
    problem = "larger than " + std::to_string(kMaxJobListBytes >> 20) + " MiB; split the jobs into several lists";
  }
  std::string bytes;
  if (problem.empty()) {
    // Starts from the size fstat gave. Each time the buffer fills, it grows by 64 KiB but never
    // past one byte over the bound, so a growing file is caught by the check below rather than
    // read whole. Example: a file stated at 10 bytes is read into 10 bytes, the buffer grows to
    // min(65546, bound + 1), and a read of 0 ends the loop with 10.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (true) {
      // One byte past the size as stated, to see a file that grew meanwhile.
      if (got == bytes.size()) {
        if (bytes.size() > kMaxJobListBytes) break;
        bytes.resize(std::min(bytes.size() + 65536, kMaxJobListBytes + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (problem.empty() && got > kMaxJobListBytes) {
      problem = "larger than " + std::to_string(kMaxJobListBytes >> 20) + " MiB; split the jobs into several lists";
    }
  }
  ::close(fd);
  // The descriptor is already closed here, so throwing does not leak it.
  if (!problem.empty()) where.FailFile(problem);
  return bytes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A protocol FFmpeg would open the name with rather than as a file.
bool IsFfmpegProtocol(const std::string& scheme) {
  // Walks FFmpeg's input protocols (0) and then its output protocols (1). "file" is left out
  // because NotAFile handles a file: prefix with its own case-insensitive test.
  for (int output = 0; output <= 1; ++output) {
    void* opaque = nullptr;
    while (const char* name = avio_enum_protocols(&opaque, output)) {
      if (scheme == name && scheme != "file") return true;
    }
  }
  return false;
}

// Why a job's input or output is no file, or empty when it is one.
std::string NotAFile(const std::string& name) {
  if (name == "-") return "is standard input or output; a batch job reads and writes files";
  const std::string scheme = OutputScheme(name);  // empty for "file:" too
  const bool url = Lower(name.substr(0, 5)) == "file:" ||
                   (!scheme.empty() && (name.compare(scheme.size() + 1, 2, "//") == 0 || IsFfmpegProtocol(scheme)));
  return url ? "is a URL; a batch job reads and writes files" : std::string();
}

// Flags a batch sets itself, or that make no sense for a job of files.
std::string ForbiddenReason(std::string_view flag) {
  // The returned text is appended to the caller's message, hence its leading semicolon.
  if (flag == "--input" || flag == "--output") {
    return "; name it in the '" + std::string(flag.substr(2)) + "' column";
  }
  static constexpr std::string_view kSetByBatch[] = {
      "--console",  "--api",   "--token-file", "--viewer-token-file", "--session-dir",
      "--progress", "--quiet", "--loglevel",   "--overwrite",         "--no-overwrite"};
  for (std::string_view f : kSetByBatch) {
    if (flag == f) return "; the batch sets it";
  }
  return {};
}

// The run flags that add up when given again; any other given twice is a mistake in the list.
bool Repeatable(const FlagDoc& doc) {
  static constexpr std::string_view kRepeatable[] = {"--title",        "--field",          "--cue",
                                                     "--cues",         "--input-option",   "--output-option",
                                                     "--encoder-option"};
  return std::find(std::begin(kRepeatable), std::end(kRepeatable), std::string_view(doc.name)) !=
         std::end(kRepeatable);
}

// What a column (or key) names: a run flag, without or with its "--".
struct Column {
  // Only Flag columns carry a doc. Callers tell Input and Output apart by a null doc.
  enum Kind { Input, Output, Flag } kind = Flag;
  const FlagDoc* doc = nullptr;
  std::string name;  // as written
};

// noun: "column" in a CSV list, "key" in JSON lines.
Column ResolveColumn(const std::string& name, int line, const Where& where, const std::string& noun) {
  // input and output must match exactly and are checked before the flag lookup. Any other name not
  // starting with '-' gets "--" added, so "title" and "--title" find the same flag.
  if (name == "input") return {Column::Input, nullptr, name};
  if (name == "output") return {Column::Output, nullptr, name};
  const std::string flag = name.rfind("-", 0) == 0 ? name : "--" + name;
  const auto* f = FindFlag(RunFlags(), flag);
  // An empty name is refused even if the lookup found a flag for a bare "--".
  if (!f || name.empty()) {
    where.Fail(
        line, "unknown " + noun + " '" + Shown(name) + "'; the " + noun + "s are input, output and tavrin run's flags");
  }
  // The check uses the flag's canonical name, so a forbidden flag is refused however the column
  // spells it.
  const std::string reason = ForbiddenReason(f->doc.name);
  if (!reason.empty()) where.Fail(line, "the " + noun + " '" + Shown(name) + "' cannot be used in a batch" + reason);
  return {Column::Flag, &f->doc, name};
}

// A switch's cell: given, left out, or refused.
bool SwitchValue(const std::string& name, const std::string& v, int line, const Where& where) {
  // Case does not matter: "Yes", "TRUE" and "1" turn the switch on. An empty cell leaves it off,
  // so a switch column can stay blank for jobs that do not want it.
  const std::string l = Lower(v);
  if (l == "yes" || l == "true" || l == "1") return true;
  if (l.empty() || l == "no" || l == "false" || l == "0") return false;
  where.Fail(line, "'" + Shown(name) +
                       "' is a switch: give yes, true or 1 for it, or no, false, 0 or "
                       "nothing, not '" +
                       Shown(v) + "'");
}

// One job as read, before it is checked.
struct RawJob {
  int line = 0;
  std::string input, output;
  bool hasInput = false, hasOutput = false;
  // One entry per flag occurrence, in column order. A switch appears only when it is on.
  std::vector<std::pair<const FlagDoc*, std::string>> values;  // value empty for a switch
};

// Adds value of column c to job: none for an empty value.
void AddValue(RawJob& job, const Column& c, const std::string& value, int line, const Where& where) {
  // A valued flag with an empty value adds nothing, so a blank cell means the flag is not given.
  // An empty input or output is still recorded, and CheckJob refuses it.
  if (c.kind == Column::Input) {
    job.input = value, job.hasInput = true;
  } else if (c.kind == Column::Output) {
    job.output = value, job.hasOutput = true;
  } else if (!c.doc->value) {
    if (SwitchValue(c.name, value, line, where)) job.values.emplace_back(c.doc, std::string());
  } else if (!value.empty()) {
    job.values.emplace_back(c.doc, value);
  }
}

// ---- CSV ----

// Rows of cells, each with the line it starts on.
struct CsvRow {
  int line = 0;
  std::vector<std::string> cells;
};

// Walks the text with i_ as the byte position and line_ as the 1-based line. A quoted cell may
// span lines, and each row keeps the line it started on for its messages.
class CsvReader {
 public:
  CsvReader(std::string_view text, const Where& where) : s_(text), where_(where) {}

  // The next row that is not blank; false at the end.
  bool Next(CsvRow& row) {
    while (true) {
      if (i_ >= s_.size()) return false;
      if (SkipBlankLine()) continue;
      break;
    }
    row.line = line_;
    row.cells.clear();
    while (true) {
      // The bound is checked before each new cell, so a row of exactly kMaxJobColumns cells passes
      // and one more cell fails.
      if (row.cells.size() >= kMaxJobColumns) {
        where_.Fail(row.line, "more than " + std::to_string(kMaxJobColumns) + " cells in a row");
      }
      row.cells.emplace_back();
      std::string& cell = row.cells.back();
      const bool endOfRow = ReadCell(cell, row.line);
      if (endOfRow) return true;
    }
  }

 private:
  // Skips a line of nothing but spaces; false when the line has more.
  bool SkipBlankLine() {
    // Only spaces and tabs before a line end, or before the end of the text, make a line blank. At
    // the end of the text, EndLine returns without counting a line.
    std::size_t j = i_;
    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
    if (j < s_.size() && s_[j] != '\n' && s_[j] != '\r') return false;
    i_ = j;
    EndLine();
    return true;
  }

  // Past a line end at i_ (LF, CRLF or CR), counting it.
  void EndLine() {
    if (i_ >= s_.size()) return;
    // CRLF counts as one line end, and so does a lone CR.
    if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
    ++i_;
    ++line_;
  }

  void Append(std::string& cell, char c, int rowLine) {
    // The bound is checked before the push, so a cell can reach kMaxJobCellBytes but not go past
    // it.
    if (cell.size() >= kMaxJobCellBytes) {
      where_.Fail(rowLine, "a cell longer than " + std::to_string(kMaxJobCellBytes) + " bytes");
    }
    cell.push_back(c);
  }

  // One cell into cell; true when it ended its row.
  bool ReadCell(std::string& cell, int rowLine) {
    if (i_ < s_.size() && s_[i_] == '"') {
      const int opened = line_;
      ++i_;
      while (true) {
        if (i_ >= s_.size()) where_.Fail(opened, "a quoted cell is not closed");
        const char c = s_[i_];
        if (c == '"') {
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
            Append(cell, '"', rowLine);
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        // A line end inside quotes advances line_, so later messages point at the right line. For
        // CRLF only the LF counts. Both bytes stay in the cell.
        if (c == '\n' || (c == '\r' && !(i_ + 1 < s_.size() && s_[i_ + 1] == '\n'))) ++line_;
        Append(cell, c, rowLine);
        ++i_;
      }
      // After the closing quote only a comma, a line end or the end of the text may follow, so
      // "a"b fails below.
      if (i_ >= s_.size()) return true;
      if (s_[i_] == ',') {
        ++i_;
        return false;
      }
      if (s_[i_] == '\n' || s_[i_] == '\r') {
        EndLine();
        return true;
      }
      where_.Fail(line_, "text after a quoted cell's closing quote; double a quote inside a quoted cell (\"\")");
    }
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ',') {
        ++i_;
        return false;
      }
      if (c == '\n' || c == '\r') {
        EndLine();
        return true;
      }
      // A quote in an unquoted cell is refused rather than kept as text.
      if (c == '"') where_.Fail(line_, "a quote inside a cell that is not quoted; quote the whole cell");
      Append(cell, c, rowLine);
      ++i_;
    }
    // Text that ends without a newline still ends the last row.
    return true;
  }

  std::string_view s_;
  const Where& where_;
  std::size_t i_ = 0;
  int line_ = 1;
};

// Strips spaces and tabs. It is used only on header cells, so data cells keep their spaces.
std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::vector<RawJob> ReadCsv(std::string_view text, const Where& where) {
  CsvReader reader(text, where);
  CsvRow header;
  if (!reader.Next(header)) where.FailFile("no jobs");
  std::vector<Column> columns;
  std::set<std::string> seen;
  for (const std::string& cell : header.cells) {
    Column c = ResolveColumn(Trimmed(cell), header.line, where, "column");
    // Input and output are keyed by their own name and flags by their canonical name, so "title"
    // and "--title" count as one column.
    const std::string key = c.doc ? std::string(c.doc->name) : c.name;
    // A switch or a repeatable valued flag may come again; any other repeat fails. Example: in
    // "input,output,title,--title" the fourth cell passes because --title adds up.
    if (!seen.insert(key).second && (!c.doc || (c.doc->value && !Repeatable(*c.doc)))) {
      where.Fail(header.line, "the column '" + Shown(c.name) + "' is given twice; " +
                                  (c.doc ? std::string(c.doc->name) + " is given once" : "a job has one " + c.name));
    }
    columns.push_back(std::move(c));
  }
  for (const char* required : {"input", "output"}) {
    if (!seen.count(required)) {
      where.Fail(header.line, std::string("no '") + required +
                                  "' column; the header row names the input, output and tavrin run's flags");
    }
  }
  std::vector<RawJob> jobs;
  CsvRow row;
  while (reader.Next(row)) {
    // A row of only empty cells, such as ",,", is skipped before its width is checked.
    if (std::all_of(row.cells.begin(), row.cells.end(), [](const std::string& c) { return c.empty(); })) continue;
    if (row.cells.size() != columns.size()) {
      where.Fail(row.line,
                 std::to_string(row.cells.size()) + " cells where the header has " + std::to_string(columns.size()));
    }
    // Checked before the job is added, so a list of exactly kMaxJobs jobs passes.
    if (jobs.size() >= kMaxJobs) where.Fail(row.line, "more than " + std::to_string(kMaxJobs) + " jobs");
    RawJob job;
    job.line = row.line;
    for (std::size_t k = 0; k < columns.size(); ++k) AddValue(job, columns[k], row.cells[k], row.line, where);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// ---- JSON lines ----

// Refuses a line nested deeper than an object holding arrays or one object,
// counted without parsing (nor recursing).
void CheckDepth(std::string_view text, int line, const Where& where) {
  // Counts brackets outside strings and skips escaped characters inside them, so brackets within a
  // string do not count. Example: {"a":[[1]]} reaches depth 3 and fails.
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > 2) {
        where.Fail(line,
                   "nested too deep; a job's values are strings, numbers, booleans, arrays of them, or for "
                   "field an object of strings");
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
}

// A scalar as a flag's word: a string as it is, a number as written.
bool ScalarText(const ordered_json& v, std::string& out) {
  // A number is written out again by the library, so 1.50 comes back as 1.5. Booleans, null,
  // arrays and objects return false.
  if (v.is_string()) {
    out = v.get<std::string>();
  } else if (v.is_number()) {
    out = v.dump();
  } else {
    return false;
  }
  return true;
}

void ReadJsonJob(const ordered_json& object, RawJob& job, const Where& where) {
  const int line = job.line;
  if (!object.is_object()) where.Fail(line, "not a JSON object; each line is one job's object");
  if (object.size() > kMaxJobColumns) {
    where.Fail(line, "more than " + std::to_string(kMaxJobColumns) + " keys");
  }
  std::size_t values = 0;
  std::set<std::string> seen;
  // Caps the total number of values across every key, since one array or object can add many.
  const auto count = [&] {
    if (++values > kMaxJobColumns) where.Fail(line, "more than " + std::to_string(kMaxJobColumns) + " values");
  };
  const auto checkSize = [&](const std::string& s) {
    if (s.size() > kMaxJobCellBytes) {
      where.Fail(line, "a value longer than " + std::to_string(kMaxJobCellBytes) + " bytes");
    }
  };
  for (const auto& [key, v] : object.items()) {
    const Column c = ResolveColumn(key, line, where, "key");
    const std::string id = c.doc ? std::string(c.doc->name) : c.name;
    // In JSON as in CSV, switches may repeat, as may repeatable valued flags.
    const bool repeatable = c.doc && (!c.doc->value || Repeatable(*c.doc));
    if (!seen.insert(id).second && !repeatable) {
      where.Fail(line, "'" + Shown(key) + "' is given twice");
    }
    const std::string shownKey = "'" + Shown(key) + "'";
    std::string text;
    if (c.kind != Column::Flag) {
      if (!v.is_string()) where.Fail(line, shownKey + " takes a file name as a string");
      text = v.get<std::string>();
      checkSize(text);
      count();
      AddValue(job, c, text, line, where);
    } else if (!c.doc->value) {
      // A switch takes a JSON boolean, or a string or number that SwitchValue reads, so "yes" and
      // 1 work as in CSV. Null fails.
      if (v.is_boolean()) {
        text = v.get<bool>() ? "true" : "false";
      } else if (!ScalarText(v, text)) {
        where.Fail(line, shownKey + " is a switch: give true or false");
      }
      checkSize(text);
      count();
      AddValue(job, c, text, line, where);
    } else if (v.is_array()) {
      if (!Repeatable(*c.doc)) where.Fail(line, shownKey + " is given once, not as an array");
      for (const ordered_json& item : v) {
        if (!ScalarText(item, text)) where.Fail(line, shownKey + "'s array holds strings or numbers only");
        checkSize(text);
        count();
        AddValue(job, c, text, line, where);
      }
    } else if (v.is_object()) {
      // Only --field takes an object. Each member becomes name=value, so {"field":{"a":"1"}} adds
      // --field a=1.
      if (std::string_view(c.doc->name) != "--field") {
        where.Fail(line, shownKey + " takes a string or a number, not an object");
      }
      for (const auto& [name, item] : v.items()) {
        if (!ScalarText(item, text)) where.Fail(line, shownKey + "'s object holds strings or numbers only");
        text = name + "=" + text;
        checkSize(text);
        count();
        AddValue(job, c, text, line, where);
      }
    } else if (ScalarText(v, text)) {
      checkSize(text);
      count();
      AddValue(job, c, text, line, where);
    } else {
      where.Fail(line, shownKey + " takes a string or a number");
    }
  }
  if (!job.hasInput) where.Fail(line, "no 'input'; each job names its input and output");
  if (!job.hasOutput) where.Fail(line, "no 'output'; each job names its input and output");
}

// Blank and comment lines are counted too, so messages give the file's own line numbers. A line
// whose first non-blank character is # is a comment.
std::vector<RawJob> ReadJsonLines(std::string_view text, const Where& where) {
  std::vector<RawJob> jobs;
  std::size_t at = 0;
  int line = 0;
  while (at < text.size()) {
    ++line;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(at, end - at);
    at = end + 1;
    std::size_t b = 0;
    while (b < l.size() && IsBlank(l[b])) ++b;
    if (b == l.size() || l[b] == '#') continue;
    // Checked before the depth scan and the parse, so an overlong line is never scanned.
    if (l.size() > kMaxJsonLineBytes) {
      where.Fail(line, "longer than " + std::to_string(kMaxJsonLineBytes >> 20) + " MiB");
    }
    CheckDepth(l, line, where);
    if (jobs.size() >= kMaxJobs) where.Fail(line, "more than " + std::to_string(kMaxJobs) + " jobs");
    ordered_json object;
    try {
      object = ordered_json::parse(l);
    } catch (const nlohmann::json::exception& e) {
      // The library's own words, past its "[json.exception...]" tag.
      std::string what = e.what();
      const auto tag = what.find("] ");
      // Keeps at most 200 characters of the library's message.
      if (tag != std::string::npos) what = what.substr(tag + 2);
      where.Fail(line, "not JSON: " + what.substr(0, 200));
    }
    RawJob job;
    job.line = line;
    ReadJsonJob(object, job, where);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Whether the list is JSON lines: its first character that is not blank,
// past any comment lines, opens an object. Nothing but those is an empty
// list of either kind.
bool LooksLikeJsonLines(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
    } else if (text[i] == '#') {
      const std::size_t end = text.find('\n', i);
      // A comment that runs to the end of the text with no newline leaves nothing after it, so the
      // answer is JSON lines.
      if (end == std::string_view::npos) return true;
      i = end + 1;
    } else {
      return text[i] == '{';
    }
  }
  return true;
}

// lexically_normal folds "." and ".." without touching the disk, so "a/../b.mkv" and "b.mkv"
// resolve alike and CheckOutputs compares them as one.
std::string Resolve(const fs::path& folder, const std::string& name) {
  const fs::path p(name);
  return (p.is_absolute() ? p : folder / p).lexically_normal().string();
}

// The job checked: its paths resolved, its flags parsed as run parses them.
BatchJob CheckJob(RawJob raw, const fs::path& folder, const Where& where) {
  const int line = raw.line;
  if (raw.input.empty()) where.Fail(line, "the input is empty; give each job its input file");
  if (raw.output.empty()) where.Fail(line, "the output is empty; give each job its output file");
  for (const auto& [what, name] : {std::pair<const char*, const std::string*>{"input", &raw.input},
                                   std::pair<const char*, const std::string*>{"output", &raw.output}}) {
    const std::string why = NotAFile(*name);
    if (!why.empty()) where.Fail(line, std::string("the ") + what + " '" + Shown(*name) + "' " + why);
  }
  BatchJob job;
  job.line = line;
  job.input = std::move(raw.input);
  job.output = std::move(raw.output);
  job.inputPath = Resolve(folder, job.input);
  job.outputPath = Resolve(folder, job.output);
  // args gets the resolved paths, so ParseRunOptions checks the flags as a run would. job.flags
  // keeps the values as written, which is what JobKey hashes.
  std::vector<std::string> args = {"--input", job.inputPath, "--output", job.outputPath};
  for (const auto& [doc, value] : raw.values) {
    job.flags.emplace_back(doc->name);
    args.emplace_back(doc->name);
    if (!doc->value) continue;
    job.flags.push_back(value);
    // A file-taking flag's resolved path goes into job.files, so JobKey digests it and
    // CheckOutputs keeps other jobs from writing it.
    if (doc->files) {
      job.files.push_back(Resolve(folder, value));
      args.push_back(job.files.back());
      continue;
    }
    args.push_back(value);
    if (std::string_view(doc->name) == "--cue") {
      // A cue naming its title by path reads that file too; one naming it by
      // its place among the titles reads nothing more. A bad cue is left to
      // the parse below, which says what is wrong with it.
      try {
        const Cue cue = ParseCue(value);
        // A title of digits only, such as "2", is a place among the titles and adds no file.
        const bool index = !cue.title.empty() &&
                           std::all_of(cue.title.begin(), cue.title.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (cue.kind == Cue::Apply && !index) job.files.push_back(Resolve(folder, cue.title));
      } catch (const UsageError&) {
      }
    }
  }
  // argv points into the strings of args, which outlive the call; it ends with a null pointer, as
  // a C argv does.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    // The parsed options are not kept. The call only validates, and any error it throws becomes a
    // failure on the job's line.
    ParseRunOptions(static_cast<int>(args.size()), argv.data());
  } catch (const UsageError& e) {
    where.Fail(line, e.message);
  } catch (const std::exception& e) {
    where.Fail(line, e.what());
  }
  return job;
}

// Two jobs writing one file, or one writing what another reads.
void CheckOutputs(const std::vector<BatchJob>& jobs, const Where& where) {
  std::map<std::string, int> outputs;
  std::map<std::string, std::pair<int, std::string>> reads;  // path: first line, and how
  for (const BatchJob& j : jobs) {
    // emplace keeps the first job that reads a path, so messages name the earliest line.
    reads.emplace(j.inputPath, std::pair<int, std::string>{j.line, "input"});
    for (const std::string& f : j.files) reads.emplace(f, std::pair<int, std::string>{j.line, "title or cue file"});
  }
  for (const BatchJob& j : jobs) {
    const std::string shown = "the output '" + Shown(j.output) + "'";
    // Paths are compared by their normalized text.
    const auto [it, fresh] = outputs.emplace(j.outputPath, j.line);
    if (!fresh) where.Fail(j.line, shown + " is also line " + std::to_string(it->second) + "'s");
    if (j.outputPath == j.inputPath) where.Fail(j.line, shown + " is its own input");
    // This finds another job's input, or any job's title or cue file, including the job's own.
    const auto r = reads.find(j.outputPath);
    if (r != reads.end()) {
      where.Fail(j.line, shown + " is line " + std::to_string(r->second.first) + "'s " + r->second.second +
                             "; a job must not write what another reads");
    }
  }
}

}  // namespace

bool ReadBatchList(const std::string& path, BatchList& list, std::string* why) {
  const Where where(path);
  try {
    std::string text = ReadListFile(path, where);
    // Checked before the BOM is stripped, which is fine because a BOM is valid UTF-8.
    const int bad = BadTextLine(text);
    if (bad) where.Fail(bad, "not UTF-8 text (or holds a NUL byte)");
    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    std::error_code ec;
    // The folder comes from the list's own path (made absolute from the current directory if
    // relative), so every relative job path resolves against the list's folder.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) where.FailFile("cannot find its folder: " + ec.message());
    const fs::path folder = absolute.lexically_normal().parent_path();
    std::vector<RawJob> raw = LooksLikeJsonLines(body) ? ReadJsonLines(body, where) : ReadCsv(body, where);
    // Reached by a JSON-lines list with no job lines, or a CSV list with only a header row.
    if (raw.empty()) where.FailFile("no jobs");
    std::vector<BatchJob> jobs;
    jobs.reserve(raw.size());
    for (RawJob& r : raw) jobs.push_back(CheckJob(std::move(r), folder, where));
    CheckOutputs(jobs, where);
    // list is written only after every check has passed, so a failure leaves it as it was.
    list.path = path;
    list.folder = folder.string();
    list.jobs = std::move(jobs);
    return true;
  } catch (const ListError& e) {
    if (why) *why = e.message;
  } catch (const std::exception& e) {
    // Other exceptions, such as an allocation error, get the path put in front of their text.
    if (why) *why = path + ": " + e.what();
  }
  return false;
}

}  // namespace vordic::host
