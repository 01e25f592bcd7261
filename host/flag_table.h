#pragma once
// A command's flags as one table, which both parses them and describes them:
// the help, the manual page and the shell completion are all drawn from it,
// so that none of them can say what the parser does not do.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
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

// A word of the command line that is a flag: "-y", "--corner", "--corner=top-left";
// "-" alone is a file (standard input or output).
inline bool IsFlagWord(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-'; }

// "--flag=value" as the flag and its value; any other word as itself, with no value.
inline std::string_view FlagName(std::string_view arg, std::string_view* value = nullptr, bool* hasValue = nullptr) {
  const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string_view::npos;
  if (hasValue) *hasValue = eq != std::string_view::npos;
  if (eq == std::string_view::npos) return arg;
  if (value) *value = arg.substr(eq + 1);
  return arg.substr(0, eq);
}

// The flag at argv[i] into options, with its value: the rest of "--flag=value",
// else the word after it; i moves past what was used. An unknown flag, a
// missing value or a value given to a switch throws UsageError.
template <class O>
void TakeFlag(const std::vector<Flag<O>>& flags, O& options, int argc, char** argv, int& i) {
  std::string_view value;
  bool attached = false;
  const std::string_view name = FlagName(argv[i], &value, &attached);
  const Flag<O>* f = FindFlag(flags, name);
  if (!f) throw UsageError{"unknown option " + std::string(name.substr(0, 64))};
  if (!f->doc.value) {
    if (attached) throw UsageError{std::string(name) + " takes no value"};
    return f->set(options, name, {});
  }
  if (attached) return f->set(options, name, value);
  if (i + 1 >= argc) throw UsageError{std::string(name) + " needs a value"};
  f->set(options, name, argv[++i]);
}

// What a command takes besides its flags, if anything: each such word in turn,
// whether it came after "--".
template <class F>
concept TakesWords = std::is_invocable_v<F, std::string_view, bool>;

// Every argument after the command's name, in order: flags through the table,
// in any order with the other words, which go to words. "--" ends the flags,
// so what follows is a word even when it starts with '-'. Without words, any
// word is a UsageError.
template <class O, class F = std::nullptr_t>
void ParseFlags(const std::vector<Flag<O>>& flags, O& options, int argc, char** argv, F words = nullptr) {
  bool flagsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!flagsEnded && arg == "--") {
      flagsEnded = true;
    } else if (flagsEnded || !IsFlagWord(arg)) {
      if constexpr (TakesWords<F>) {
        words(arg, flagsEnded);
      } else if (flagsEnded) {
        throw UsageError{"unexpected argument '" + std::string(arg.substr(0, 256)) +
                         "' after --: this command takes flags alone, and no other words"};
      } else {
        throw UsageError{"unexpected argument '" + std::string(arg.substr(0, 256)) + "'"};
      }
    } else {
      TakeFlag(flags, options, argc, argv, i);
    }
  }
}

// Whether the arguments after a command's name ask for its help: --help or -h
// where a flag may stand, not as a flag's value nor after "--".
bool AsksForHelp(const std::vector<FlagDoc>& flags, int argc, char** argv);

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

// For the completion: the names of FFmpeg's video encoders, sorted; and the
// presets an encoder takes (its "preset" option's named values, or x264's and
// x265's own list), none for an encoder it does not know.
std::vector<std::string> VideoEncoderNames();
std::vector<std::string> EncoderPresets(std::string_view codec);

}  // namespace vordic::host
