/*
 * Implements "tavrin session show" and "tavrin session new". RunSession picks the verb from the
 * first argument and hands the rest to Show or New. Show reads one session file into a heap-held
 * CSessionRecord and prints it as JSON through SessionRecordJson, which quotes each string with
 * Json. New fills a fresh record from SessionFlags, where each --title adds one title at the
 * record's count, and then writes the file.
 */
#include "host/session_command.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/flag_table.h"
#include "host/options.h"
#include "platform/com/fixed_string.h"
#include "session/session_file.h"
#include "session/template_titles.h"
#include "session/title_properties.h"

namespace vordic::host {

// The show line comes first; the new line is built by Usage from the file, the --title item and
// the title property items.
std::string SessionUsage() {
  std::vector<std::string> items = {"FILE.qxs", "[--title PATH[=TITLE]]..."};
  for (std::string& item : TitlePropertyUsage(true)) items.push_back(std::move(item));
  return "usage: tavrin session show FILE.qxs\n" + Usage("       tavrin session new", items);
}

namespace {

std::string Json(std::string_view s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string SessionRecordJson(const CSessionRecord& r) {
  auto list = [&](const FixedString* texts) {
    std::string out = "[";
    // Capped at kMaxTitles as well as count, so a count larger than the arrays never reads past
    // them.
    for (int i = 0; i < r.count && i < kMaxTitles; ++i) out += (i ? ", " : "") + Json(ToUtf8(texts[i]));
    return out + "]";
  };
  std::string out = "{\n";
  out += "  \"currentPath\": " + Json(ToUtf8(r.currentPath)) + ",\n";
  out += "  \"paths\": " + list(r.paths) + ",\n";
  out += "  \"titles\": " + list(r.titles) + ",\n";
  // A template title's fields by its place, null for any other title.
  std::string fields = "[";
  // The "fields" member is written only when at least one title has template fields; otherwise it
  // is left out entirely.
  bool anyFields = false;
  for (int i = 0; i < r.count && i < kMaxTitles; ++i) {
    std::u16string file;
    TemplateFields values;
    std::string entry = "null";
    // A path that is no template fill, or that has no values, keeps "null", so entries stay
    // aligned with paths by index.
    if (FindTemplateFill(r.paths[i], file, values) && !values.empty()) {
      entry = "{";
      // A size above 1 means something already follows the opening brace, so a comma is needed.
      for (const auto& [name, value] : values) entry += (entry.size() > 1 ? ", " : "") + Json(name) + ": " + Json(value);
      entry += "}";
      anyFields = true;
    }
    fields += (i ? ", " : "") + entry;
  }
  // The closing bracket is added here because fields was built without one.
  if (anyFields) out += "  \"fields\": " + fields + "],\n";
  out += "  \"count\": " + std::to_string(r.count) + ",\n  \"open_file\": " + std::to_string(r.open_file) +
         ",\n  \"program_file\": " + std::to_string(r.program_file) + ",\n";
  for (const auto& [key, value] : TitlePropertiesJsonMembers(r, TitlePropertySet::Session)) {
    out += "  \"" + key + "\": " + value + ",\n";
  }
  // sessionName is the last member and takes no trailing comma, so the output stays valid JSON.
  out += "  \"sessionPath\": " + Json(ToUtf8(r.sessionPath)) + ",\n  \"sessionName\": " + Json(ToUtf8(r.sessionName)) +
         "\n}\n";
  return out;
}

namespace {

void PrintRecord(const CSessionRecord& r) { std::fputs(SessionRecordJson(r).c_str(), stdout); }

}  // namespace

void ReportUnknownValues(const std::string& where, const CSessionRecord& record) {
  for (const std::string& line : UnknownPropertyValues(record)) {
    std::fprintf(stderr, "tavrin: %s: %s\n", where.c_str(), line.c_str());
  }
}

namespace {

int Show(int argc, char** argv) {
  // No flags of its own: the file may follow -- when its name starts with '-'.
  static const std::vector<Flag<std::string>> none;
  std::string file;
  int files = 0;
  // Every argument that is not a flag is counted as a file; anything other than exactly one
  // throws.
  ParseFlags(none, file, argc, argv, [&](std::string_view arg, bool) {
    file = arg;
    ++files;
  });
  if (files != 1) throw UsageError{"session show takes one file"};
  auto record = std::make_unique<CSessionRecord>();
  std::string why;
  if (!ReadSessionFile(file, *record, &why)) {
    std::fprintf(stderr, "tavrin: cannot read session '%s': %s\n", file.c_str(), why.c_str());
    return 1;
  }
  PrintRecord(*record);
  // Unknown values go to standard error after the JSON, so standard output holds only the record.
  ReportUnknownValues("session '" + file + "'", *record);
  return 0;
}

int New(int argc, char** argv) {
  std::string file;
  auto record = std::make_unique<CSessionRecord>();
  ParseFlags(SessionFlags(), *record, argc, argv, [&](std::string_view arg, bool) {
    // A second file argument throws at once, naming it.
    if (!file.empty()) throw UsageError{"session new takes one file, not also '" + std::string(arg) + "'"};
    file = arg;
  });
  if (file.empty()) throw UsageError{"session new needs a file"};
  std::string why;
  if (!WriteSessionFile(*record, file, &why)) {
    std::fprintf(stderr, "tavrin: cannot write session '%s': %s\n", file.c_str(), why.c_str());
    return 1;
  }
  std::printf("%s: %d titles\n", file.c_str(), record->count);
  return 0;
}

}  // namespace

const std::vector<Flag<CSessionRecord>>& SessionFlags() {
  using V = std::string_view;
  // Built once, on the first call, and shared by every later call.
  static const std::vector<Flag<CSessionRecord>> flags = [] {
    std::vector<Flag<CSessionRecord>> f = {
        {{"--title",
          "PATH[=TITLE]",
          "titles",
          "A title picture and the name it is listed by (its file name without one); give it again for more.",
          nullptr,
          {},
          true},
         [](CSessionRecord& r, V, V value) {
           if (r.count >= kMaxTitles) throw UsageError{"a session holds at most 260 titles"};
           const auto eq = value.find('=');
           const std::string path(value.substr(0, eq));
           // Only the first '=' splits, so a title may contain '=' but a path may not. For
           // example, "pics/a.png" becomes path "pics/a.png" with title "a.png", and
           // "pics/a.png=Intro" gets the title "Intro".
           const std::string title =
               eq == V::npos ? std::filesystem::path(path).filename().string() : std::string(value.substr(eq + 1));
           CopyFixed(r.paths[r.count], RecordPath("--title", path));
           CopyFixed(r.titles[r.count], RecordPath("--title text", title));
           // The path and the title share one index, and count grows only after both are copied.
           ++r.count;
         }},
    };
    AddTitlePropertyFlags<CSessionRecord>(f, true,
                                          [](CSessionRecord& r, V flag, V v) { TitlePropertyFlag(flag, v, r, true); });
    return f;
  }();
  return flags;
}

int RunSession(int argc, char** argv) {
  if (argc < 1) throw UsageError{"session needs show or new"};
  // argv[0] is the verb; the arguments after it are passed on, with argc reduced by one.
  const std::string_view verb = argv[0];
  if (verb == "show") return Show(argc - 1, argv + 1);
  if (verb == "new") return New(argc - 1, argv + 1);
  throw UsageError{"session needs show or new, not '" + std::string(verb) + "'"};
}

}  // namespace vordic::host
