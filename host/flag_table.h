#pragma once
// A command's flags as one table, which both parses them and describes them:
// the help, the manual page and the shell completion are all drawn from it,
// so that none of them can say what the parser does not do.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"
#include "overlay/title_image.h"
#include "session/title_properties.h"

namespace vordic::host {

// What is said of one flag.
struct FlagDoc {
  const char* name;                  // "--input"
  const char* value;                 // "FILE|URL|-"; null for a switch
  const char* group;                 // the heading it is listed under
  std::string meaning;               // what it does
  const char* byDefault;             // what happens without it; null when nothing needs saying
  std::vector<std::string> choices;  // its fixed values, for completion
  bool files = false;                // takes a file name
  const char* shortName = nullptr;   // "-y"; null for none
};

// One flag of a command whose options are O.
template <class O>
struct Flag {
  FlagDoc doc;
  // flag as given; value empty for a switch. Throws UsageError for a bad value.
  void (*set)(O& options, std::string_view flag, std::string_view value);
};

template <class O>
const Flag<O>* FindFlag(const std::vector<Flag<O>>& flags, std::string_view name) {
  for (const Flag<O>& f : flags) {
    if (name == f.doc.name || (f.doc.shortName && name == f.doc.shortName)) return &f;
  }
  return nullptr;
}

// A title property's flag as the tables list it: its help, with what each of
// its values means.
FlagDoc TitlePropertyDoc(const TitleProperty& p);

// The flag at argv[i] into options, with the value after it when it takes
// one; i moves past what was used. An unknown flag or a missing value throws
// UsageError.
template <class O>
void TakeFlag(const std::vector<Flag<O>>& flags, O& options, int argc, char** argv, int& i) {
  const std::string_view arg = argv[i];
  const Flag<O>* f = FindFlag(flags, arg);
  if (!f) throw UsageError{"unknown option " + std::string(arg)};
  if (!f->doc.value) return f->set(options, arg, {});
  if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
  f->set(options, arg, argv[++i]);
}

// The title property flags, from their own table (the fades only withFades),
// each set by set.
template <class O>
void AddTitlePropertyFlags(std::vector<Flag<O>>& flags, bool withFades,
                           void (*set)(O& options, std::string_view flag, std::string_view value)) {
  for (const TitleProperty& p : TitleProperties()) {
    if (p.flag && (withFades || !p.timed)) flags.push_back({TitlePropertyDoc(p), set});
  }
}

// --image-alpha's value, or a UsageError naming it.
ImageAlpha ImageAlphaFlag(std::string_view value);

// The flags grouped under their headings, each with its meaning, values and
// default, for --help.
std::string FlagHelp(const std::vector<FlagDoc>& flags);

template <class O>
std::vector<FlagDoc> Docs(const std::vector<Flag<O>>& flags) {
  std::vector<FlagDoc> docs;
  for (const Flag<O>& f : flags) docs.push_back(f.doc);
  return docs;
}

// Every command as help, the manual page and completion see it.
struct CommandDoc {
  const char* name;     // "run"
  const char* summary;  // one line
  std::string usage;    // the synopsis
  std::vector<FlagDoc> flags;
  std::vector<std::string> words;  // what it takes besides flags: "show", "new", ...
  std::string examples;            // a closing line or two
};
std::vector<CommandDoc> CommandDocs();

// The manual page tavrin(1) in roff, and the bash completion script.
std::string ManualPage();
std::string BashCompletion();

}  // namespace vordic::host
