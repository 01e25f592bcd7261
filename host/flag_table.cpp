/*
 * Turns the flag tables into every text the user sees about them: the --help listing, the
 * tavrin(1) manual page in roff and a bash completion script, plus the libavcodec queries that the
 * completion calls back for encoder names and presets. CommandDocs is the one list all three walk,
 * so a command or flag added there appears in each. The help and the manual page share each flag's
 * Left and Said texts. Wrap lays them out for the help, and Roff escapes them for the page. Title
 * property flags get their sentence and default from TitlePropertyDoc and PropertyDefault, and
 * WithSessionDefaults rewords run's defaults by pointer identity.
 */
#include "host/flag_table.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "host/batch_command.h"
#include "host/ctl_command.h"
#include "host/register_command.h"
#include "host/run_options.h"
#include "host/session_command.h"
#include "host/still_command.h"
#include "session/title_properties.h"

namespace vordic::host {
namespace {

// kWidth is the line width of --help. kColumn is where each flag's description starts; the name
// column is padded to reach it, or the description moves to a line of its own.
constexpr std::size_t kWidth = 100, kColumn = 32;

// text wrapped at kWidth, every line after the first indented by indent.
std::string Wrap(const std::string& text, std::size_t first, std::size_t indent) {
  std::string out;
  // column counts the characters already on the current output line. It starts at first because
  // the caller has written that much before the result. Words are split on single spaces.
  std::size_t column = first;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // A break happens only once something follows the indent, so a word longer than the room left
    // is still placed whole. Example with first = indent = 32: a 70-character first word stays on
    // the first line (column 102), and the next word, since 102 + 1 + its length > 100, starts a
    // new line at 32.
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > first || !out.empty()) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    // Steps past the space; when end was text.size(), at passes the end and the loop stops.
    at = end + 1;
  }
  return out;
}

std::string Said(const FlagDoc& f) {
  std::string text = f.meaning;
  // The text both the help and the manual print: the meaning, then " Default: X." only when
  // byDefault is set.
  if (f.byDefault) text += " Default: " + std::string(f.byDefault) + ".";
  return text;
}

std::string Left(const FlagDoc& f) {
  // The name column, e.g. "--name, -s VALUE", where the short name and the value placeholder each
  // appear only when set.
  return std::string(f.name) + (f.shortName ? ", " + std::string(f.shortName) : "") +
         (f.value ? " " + std::string(f.value) : "");
}

// Roff: hyphens and backslashes as themselves, and no line that reads as a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // A backslash is roff's escape character, so it is written as \e, which prints one backslash.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // \- prints a plain minus, so flag names such as --help read as typed.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line that begins with '.' or an apostrophe would be read as a roff request, and the
  // zero-width \& keeps it text. Only the start of the string is checked, so multi-line text is
  // passed one line at a time.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

namespace {

// A property's value in a record as the program starts it, as help says it:
// from a default record, or in run, the session's when one is given. Kept
// for as long as the program runs, as FlagDoc holds a pointer.
const char* PropertyDefault(const TitleProperty& p, bool fromSession) {
  // Built once, on the first call, from a freshly made default record, with two texts per property
  // in TitleProperties() order: index 2k holds the plain default and 2k+1 the one naming the
  // --session file. Seconds properties get the unit added, so a text "0.5" becomes "0.5 seconds".
  static const std::vector<std::string> texts = [] {
    const auto record = std::make_unique<CSessionRecord>();
    std::vector<std::string> out;
    for (const TitleProperty& row : TitleProperties()) {
      std::string text = TitlePropertyFlagText(row, *record);
      if (row.kind == PropertyKind::Seconds) text += " seconds";
      out.push_back(text);
      out.push_back(text + ", or the --session file's");
    }
    return out;
  }();
  // p must be an element of the TitleProperties() array itself, since its offset from the start is
  // the row: for row 3 the session wording is texts[7]. The pointer stays valid because texts is
  // static and never changes after it is built.
  return texts[static_cast<std::size_t>(&p - TitleProperties().data()) * 2 + (fromSession ? 1 : 0)].c_str();
}

// run's property flags override the --session file's properties.
std::vector<FlagDoc> WithSessionDefaults(std::vector<FlagDoc> docs) {
  for (FlagDoc& d : docs) {
    const TitleProperty* p = FindTitlePropertyFlag(d.name);
    // The comparison is of pointers, not text. Only a default that TitlePropertyDoc took from
    // PropertyDefault is swapped for the session wording, so a flag whose table gave another
    // default keeps it.
    if (p && d.byDefault == PropertyDefault(*p, false)) d.byDefault = PropertyDefault(*p, true);
  }
  return docs;
}

// Flags whose values the program lists itself, and how the completion asks for them.
struct ListedValues {
  const char* flag;
  // The arguments the completion script passes to the program after its own name, inside $(...).
  // They may call the script's shell functions, as the preset's does with _tavrin_codec.
  const char* ask;
};
constexpr ListedValues kListedValues[] = {
    {"--codec", "help --encoders"},
    {"--preset", "help --presets \"$(_tavrin_codec)\""},
};

}  // namespace

FlagDoc TitlePropertyDoc(const TitleProperty& p) {
  // Said as a sentence, as the other flags are.
  std::string help = p.help;
  // Capitalises through unsigned char, since std::toupper of a negative char is undefined.
  if (!help.empty()) help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
  // The group is the same for every property. The default is PropertyDefault's lasting pointer,
  // which WithSessionDefaults later recognises.
  FlagDoc doc{p.flag, p.valueHint, "title properties", help, PropertyDefault(p, false), {}};
  for (std::size_t i = 0; i < p.choices.size(); ++i) {
    const PropertyChoice& c = p.choices[i];
    // The meaning where it says more than the word does.
    std::string word = c.word;
    std::replace(word.begin(), word.end(), '-', ' ');
    // Separators give ": a (0)" for one choice, ": a (0) or b (1)" for two and ": a (0), b (1) or
    // c (2)" for three.
    doc.meaning += i == 0 ? ": " : i + 1 == p.choices.size() ? " or " : ", ";
    // The meaning is added only when it differs from the word with its hyphens read as spaces. A
    // word top-left meaning "top left" gives "top-left (0)", while a word fill meaning "stretch"
    // gives "fill (1, stretch)".
    doc.meaning += std::string(c.word) + " (" + std::to_string(c.value) +
                   (word == c.meaning ? "" : ", " + std::string(c.meaning)) + ")";
    // Completion offers the bare words, without their numbers.
    doc.choices.push_back(c.word);
  }
  if (!p.choices.empty()) doc.meaning += "; the numbers are taken too";
  // A meaning always ends with a full stop, even with no choices, so it reads as a sentence before
  // Said adds the default.
  doc.meaning += ".";
  return doc;
}

bool AsksForHelp(const std::vector<FlagDoc>& flags, int argc, char** argv) {
  // argv holds the arguments after the command's name.
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Past "--" every word is an operand, so a later --help is only a name.
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
    // Operands, including "-" alone, cannot ask for help and are passed over.
    if (!IsFlagWord(arg)) continue;
    bool attached = false;
    // Strips "=value" from a long flag. attached tells whether the value came in the same word.
    const std::string_view name = FlagName(arg, nullptr, &attached);
    // A flag's value is its own, even when it reads --help.
    for (const FlagDoc& f : flags) {
      // A value-taking flag given without "=" owns the next word: in "--title --help", the --help
      // is the title and is stepped over. Flags not in the table consume nothing here.
      if ((name == f.name || (f.shortName && name == f.shortName)) && f.value && !attached) ++i;
    }
  }
  return false;
}

std::vector<std::string> VideoEncoderNames() {
  // A set, so the names come out sorted and each only once.
  std::set<std::string> names;
  void* at = nullptr;
  // av_codec_iterate walks every codec libavcodec was built with, using at as its cursor, and
  // returns null at the end.
  while (const AVCodec* c = av_codec_iterate(&at)) {
    if (av_codec_is_encoder(c) && c->type == AVMEDIA_TYPE_VIDEO && c->name) names.insert(c->name);
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> EncoderPresets(std::string_view codec) {
  const std::string name(codec.substr(0, 64));
  const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
  // An unknown name or a non-video encoder gives an empty list, so the completion offers nothing.
  if (!c || c->type != AVMEDIA_TYPE_VIDEO) return {};
  std::vector<std::string> presets;
  const AVClass* cls = c->priv_class;
  // AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find search the encoder's private option class without an
  // encoder context, given a pointer to the class pointer.
  const AVOption* preset = cls ? av_opt_find(&cls, "preset", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) : nullptr;
  // An option's named values are the AV_OPT_TYPE_CONST entries that share its unit, so they are
  // collected in the class's own order.
  if (preset && preset->unit) {
    for (const AVOption* o = nullptr; (o = av_opt_next(&cls, o));) {
      if (o->type == AV_OPT_TYPE_CONST && o->unit && std::string_view(o->unit) == preset->unit && o->name) {
        presets.emplace_back(o->name);
      }
    }
  }
  // The fixed list is used only when no named values were found and preset is a plain string
  // option.
  if (presets.empty() && preset && preset->type == AV_OPT_TYPE_STRING &&
      (name == "libx264" || name == "libx264rgb" || name == "libx265")) {
    // x264 and x265 take their preset as free text, checked by the library itself.
    presets = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
               "medium",    "slow",      "slower",   "veryslow", "placebo"};
  }
  return presets;
}

ImageAlpha ImageAlphaFlag(std::string_view value) {
  ImageAlpha alpha;
  if (!ParseImageAlpha(value, alpha)) {
    throw UsageError{"--image-alpha takes keep or opaque, not '" + std::string(value) + "'"};
  }
  return alpha;
}

std::string FlagHelp(const std::vector<FlagDoc>& flags) {
  std::vector<std::string> groups;
  // Headings come in the order each group first appears. A group's flags are then listed together,
  // even when the table scatters them.
  for (const FlagDoc& f : flags) {
    if (std::find(groups.begin(), groups.end(), f.group) == groups.end()) groups.emplace_back(f.group);
  }
  std::string out;
  for (const std::string& g : groups) {
    out += "\n" + g + ":\n";
    for (const FlagDoc& f : flags) {
      if (f.group != g) continue;
      std::string left = "  " + Left(f);
      // The left part is two spaces plus Left. It is padded to kColumn when at least two spaces
      // would remain; otherwise the description starts on the next line at kColumn. A 20-character
      // left part gets 12 spaces, and a 31-character one gets a line of its own.
      if (left.size() + 2 > kColumn) {
        out += left + "\n" + std::string(kColumn, ' ');
      } else {
        left.resize(kColumn, ' ');
        out += left;
      }
      // first and indent are both kColumn because the line already holds kColumn characters here.
      out += Wrap(Said(f), kColumn, kColumn) + "\n";
    }
  }
  return out;
}

std::vector<CommandDoc> CommandDocs() {
  // This order is that of the manual's synopsis and command sections and of the completion's
  // cases. words feeds the completion of the second word, and help's words are the other commands'
  // names.
  return {
      {"run",
       "run video through the filters with titles on cue",
       RunUsage(),
       WithSessionDefaults(Docs(RunFlags())),
       {},
       "tavrin run --input phone.mp4 --output titled.mp4 --title logo.png --offset 24,24\n"
       "ffmpeg -i in.mp4 -f yuv4mpegpipe - | tavrin run --input - --output - --cue 0:apply:logo.tga | ffplay -"},
      {"ctl",
       "put titles on and off air in a running show, through its API",
       CtlUsage(),
       Docs(CtlFlags()),
       {"status", "apply", "fadeout", "remove", "open", "save", "events"},
       "tavrin ctl --console http://127.0.0.1:8080 --token-file show.token apply 2 --frame 900"},
      {"still",
       "prepare one title at a video size and write the overlay or a preview",
       StillUsage(),
       Docs(StillFlags()),
       {},
       "tavrin still logo.png --size 1920x1080 --corner top-left --offset 40,40 --png-out preview.png"},
      {"batch",
       "title every file of a job list, here or on a Slurm cluster",
       BatchUsage(),
       Docs(BatchFlags()),
       {},
       "tavrin batch archive.csv --report archive-report.json\n"
       "tavrin batch archive.csv --engine slurm --partition video --time 30:00 --chunk 4"},
      {"session",
       "show or make a session file",
       SessionUsage(),
       Docs(SessionFlags()),
       {"show", "new"},
       "tavrin session new show.qxs --title intro.png=Intro --title logo.png --fade-in 0.5"},
      {"register",
       "register the filter modules and the installation folder",
       "usage: tavrin register [MODULE...] [--install-dir DIR]",
       Docs(RegisterFlags()),
       {},
       "tavrin register"},
      {"unregister",
       "remove the filter modules from the registry",
       "usage: tavrin unregister [MODULE...]",
       {},
       {},
       "tavrin unregister"},
      {"help",
       "explain a command",
       "usage: tavrin help [COMMAND]",
       {},
       {"run", "ctl", "still", "batch", "session", "register", "unregister"},
       "tavrin help run"},
  };
}

std::string ManualPage() {
  std::string m;
  // VT_VERSION is pasted into the footer by string-literal concatenation.
  m += ".TH TAVRIN 1 \"\" \"Vordic Tavrin " VT_VERSION "\" \"User Commands\"\n";
  m += ".SH NAME\ntavrin \\- put still titles over live video\n";
  m += ".SH SYNOPSIS\n";
  for (const CommandDoc& c : CommandDocs()) {
    // The synopsis without its "usage: ", and so its lines 7 columns less in.
    m += ".nf\n";
    std::size_t at = 0;
    while (at < c.usage.size()) {
      // end is the next newline or the end of the text; at = end + 1 steps past it, so a trailing
      // newline adds no empty line.
      const std::size_t end = std::min(c.usage.find('\n', at), c.usage.size());
      std::string line = c.usage.substr(at, end - at);
      // rfind(x, 0) == 0 tests for a prefix. Both prefixes are 7 characters long, so "usage:
      // tavrin still FILE" becomes "tavrin still FILE".
      line.erase(0, line.rfind("usage: ", 0) == 0 || line.rfind("       ", 0) == 0 ? 7 : 0);
      m += Roff(line) + "\n";
      at = end + 1;
    }
    m += ".fi\n";
  }
  // --version is no command in CommandDocs, so its synopsis is written by hand with its hyphens
  // already escaped.
  m += ".nf\ntavrin \\-\\-version\n.fi\n";
  m += ".SH DESCRIPTION\n" +
       Roff(
           "tavrin runs video through the Vordic Tavrin filters: the overlay, which puts a still title (a "
           "picture) over every frame, faded in and out, blended by its transparency, a key colour or fully "
           "opaque; and the converters around it. Titles go on and off air at the frames cues name, from the "
           "operator console in a browser, or through the API.") +
       "\n";
  m += ".SH COMMANDS\n";
  for (const CommandDoc& c : CommandDocs()) {
    // The summaries carry no full stop, so one is added here.
    m += ".SS " + Roff(c.name) + "\n" + Roff(c.summary) + ".\n";
    std::string group;
    for (const FlagDoc& f : c.flags) {
      // group starts empty, so the first flag's heading is printed. A heading is printed again
      // each time the group differs from the previous flag's, rather than gathered as FlagHelp
      // does.
      if (f.group != group) {
        group = f.group;
        m += ".PP\n.I " + Roff(group) + "\n";
      }
      // .TP makes a tagged paragraph: the bold name line, then the description indented below it.
      m += ".TP\n.B " + Roff(Left(f)) + "\n" + Roff(Said(f)) + "\n";
    }
    if (!c.examples.empty()) {
      // .RS indents the examples and .nf keeps each on its own line. Each line is escaped on its
      // own, so a leading '.' cannot become a request.
      m += ".PP\nExample:\n.nf\n.RS\n";
      std::size_t at = 0;
      while (at < c.examples.size()) {
        const std::size_t end = std::min(c.examples.find('\n', at), c.examples.size());
        m += Roff(c.examples.substr(at, end - at)) + "\n";
        at = end + 1;
      }
      m += ".RE\n.fi\n";
    }
  }
  m += ".SH EXIT STATUS\n.TP\n.B 0\nDone.\n.TP\n.B 1\nIt could not be done: the reason is on standard error "
       "(a file that cannot be read or written, a registry that cannot be used, a show that refused).\n.TP\n.B 2\n"
       "The command line is wrong: the synopsis and the bad argument are on standard error.\n.TP\n.B 129, 130, 143\n"
       "tavrin run was stopped by SIGHUP, SIGINT or SIGTERM, and its output finished.\n";
  m += ".SH ENVIRONMENT\n.TP\n.B VORDIC_REGISTRY\n" +
       Roff(
           "The registry database to use, instead of the one under XDG_STATE_HOME. It and its folder must "
           "belong to the user and be writable by no one else.") +
       "\n.TP\n.B XDG_STATE_HOME\n" +
       Roff("Where the registry lives: $XDG_STATE_HOME/vordic/registry.db; ~/.local/state when unset.") + "\n";
  m += ".SH FILES\n.TP\n.I ~/.local/state/vordic/registry.db\n" +
       Roff("The registry: the filter modules, their class ids, and the installation folder.") +
       "\n.TP\n.I INSTALL/share/tavrin/\n" +
       Roff(
           "The installation folder tavrin register records: the sample title, the startup store store.qxs and "
           "the help.") +
       "\n.TP\n.I *.qxs\n" + Roff("Session files: titles, their names and the title properties.") + "\n";
  m += ".SH SEE ALSO\n.BR ffmpeg (1)\n";
  return m;
}

std::string BashCompletion() {
  std::string commands;
  // The command names, separated by spaces in CommandDocs order, offered for the first word.
  for (const CommandDoc& c : CommandDocs()) commands += std::string(commands.empty() ? "" : " ") + c.name;
  // Replies go in one a line through mapfile, never split on spaces or
  // expanded as globs, so that a file name with a space stays one name.
  std::string s =
      "# bash completion for tavrin, made from its flag tables.\n"
      "# The words of $1 that start with $cur, each after $pre.\n"
      "_tavrin_words() {\n"
      "  local w\n"
      "  COMPREPLY=()\n"
      "  while IFS= read -r w; do COMPREPLY+=(\"$pre$w\"); done < <(compgen -W \"$1\" -- \"$cur\")\n"
      "}\n"
      "_tavrin_files() {\n"
      "  local w\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  COMPREPLY=()\n"
      "  while IFS= read -r w; do COMPREPLY+=(\"$pre$w\"); done < <(compgen -f -- \"$cur\")\n"
      "}\n"
      "# The --codec given before the word being completed; libx264 without one.\n"
      "_tavrin_codec() {\n"
      "  local i codec=libx264\n"
      "  for ((i = 2; i < COMP_CWORD; i++)); do\n"
      "    case \"${COMP_WORDS[i]}\" in\n"
      "    --) break ;;\n"
      "    --codec=*) codec=\"${COMP_WORDS[i]#--codec=}\" ;;\n"
      "    --codec)\n"
      "      if [[ \"${COMP_WORDS[i+1]}\" == = ]]; then codec=\"${COMP_WORDS[i+2]}\"; else "
      "codec=\"${COMP_WORDS[i+1]}\"; fi ;;\n"
      "    esac\n"
      "  done\n"
      "  printf '%s\\n' \"$codec\"\n"
      "}\n"
      "_tavrin() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" pre=\"\" i\n"
      "  ((COMP_CWORD > 0)) && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  # --flag=value: bash makes \"=\" a word of its own, unless COMP_WORDBREAKS leaves it out.\n"
      "  if [[ \"$cur\" == = && \"$prev\" == --* ]]; then\n"
      "    cur=\"\"\n"
      "  elif [[ \"$prev\" == = ]] && ((COMP_CWORD > 2)) && [[ \"${COMP_WORDS[COMP_CWORD-2]}\" == --* ]]; then\n"
      "    prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n"
      "  elif [[ \"$cur\" == --*=* ]]; then\n"
      "    prev=\"${cur%%=*}\" pre=\"${cur%%=*}=\" cur=\"${cur#*=}\"\n"
      "  fi\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    _tavrin_words \"" +
      commands +
      " --help --version\"\n"
      "    return\n"
      "  fi\n"
      "  # After --, every word is a file.\n"
      "  for ((i = 2; i < COMP_CWORD; i++)); do\n"
      "    if [[ \"${COMP_WORDS[i]}\" == -- ]]; then\n"
      "      _tavrin_files\n"
      "      return\n"
      "    fi\n"
      "  done\n"
      "  case \"${COMP_WORDS[1]}\" in\n";
  // Joins the names as a bash case pattern "a|b|c", in the set's sorted order.
  auto alternatives = [](const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
    return out;
  };
  for (const CommandDoc& c : CommandDocs()) {
    // One case arm per command. Inside it, a case on the previous word decides what the value
    // being typed may be.
    s += "  " + std::string(c.name) + ")\n    case \"$prev\" in\n";
    std::set<std::string> fileFlags, freeFlags;
    for (const FlagDoc& f : c.flags) {
      // Switches take no value, so they get no entry and fall through to the flag and word
      // completion below.
      if (!f.value) continue;
      const std::string names = std::string(f.name) + (f.shortName ? std::string("|") + f.shortName : "");
      const auto listed = std::find_if(std::begin(kListedValues), std::end(kListedValues),
                                       [&](const ListedValues& l) { return std::string_view(l.flag) == f.name; });
      if (listed != std::end(kListedValues)) {
        // Asked of the program the line runs; nothing when it cannot answer.
        s +=
            "    " + names + ") _tavrin_words \"$(\"${COMP_WORDS[0]}\" " + listed->ask + " 2>/dev/null)\"; return ;;\n";
      } else if (!f.choices.empty()) {
        std::string words;
        for (const std::string& w : f.choices) words += (words.empty() ? "" : " ") + w;
        s += "    " + names + ") _tavrin_words \"" + words + "\"; return ;;\n";
      } else {
        // Other value flags are gathered by whether they take a file name. Each flag lands in
        // exactly one arm, so bash's first match never has to choose between them.
        std::set<std::string>& into = f.files ? fileFlags : freeFlags;
        into.insert(f.name);
        if (f.shortName) into.insert(f.shortName);
      }
    }
    if (!fileFlags.empty()) s += "    " + alternatives(fileFlags) + ") _tavrin_files; return ;;\n";
    // A free value, such as a number, gets no suggestions at all rather than file names.
    if (!freeFlags.empty()) s += "    " + alternatives(freeFlags) + ") COMPREPLY=(); return ;;\n";
    // Every flag, switches included, plus --help, offered when the word being typed starts with
    // '-'.
    std::string flags = "--help";
    for (const FlagDoc& f : c.flags) {
      flags += std::string(" ") + f.name + (f.shortName ? std::string(" ") + f.shortName : "");
    }
    std::string words;
    for (const std::string& w : c.words) words += " " + w;
    s += "    esac\n";
    s += "    if [[ \"$cur\" == -* ]]; then\n      _tavrin_words \"" + flags + "\"\n";
    // Offered only for commands with words, and only for the word right after the command name.
    // Any other word falls back to file names.
    if (!words.empty()) {
      s += "    elif ((COMP_CWORD == 2)); then\n      _tavrin_words \"" + words.substr(1) + "\"\n";
    }
    s += "    else\n      _tavrin_files\n    fi\n    ;;\n";
  }
  // complete -F makes bash call _tavrin on each completion request for a tavrin command line.
  s += "  esac\n}\ncomplete -F _tavrin tavrin\n";
  return s;
}

}  // namespace vordic::host
