#include "host/flag_table.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "host/ctl_command.h"
#include "host/register_command.h"
#include "host/run_options.h"
#include "host/session_command.h"
#include "host/still_command.h"
#include "session/title_properties.h"

namespace vordic::host {
namespace {

constexpr std::size_t kWidth = 100, kColumn = 32;

// text wrapped at kWidth, every line after the first indented by indent.
std::string Wrap(const std::string& text, std::size_t first, std::size_t indent) {
  std::string out;
  std::size_t column = first;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > first || !out.empty()) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    at = end + 1;
  }
  return out;
}

std::string Said(const FlagDoc& f) {
  std::string text = f.meaning;
  if (f.byDefault) text += " Default: " + std::string(f.byDefault) + ".";
  return text;
}

std::string Left(const FlagDoc& f) {
  return std::string(f.name) + (f.shortName ? ", " + std::string(f.shortName) : "") +
         (f.value ? " " + std::string(f.value) : "");
}

// Roff: hyphens and backslashes as themselves, and no line that reads as a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

FlagDoc TitlePropertyDoc(const TitleProperty& p) {
  // Said as a sentence, as the other flags are.
  std::string help = p.help;
  if (!help.empty()) help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
  FlagDoc doc{p.flag, p.valueHint, "title properties", help, nullptr, {}};
  for (std::size_t i = 0; i < p.choices.size(); ++i) {
    doc.meaning += (i ? ", " : ": ") + std::to_string(p.choices[i].value) + " " + p.choices[i].meaning;
    doc.choices.push_back(std::to_string(p.choices[i].value));
  }
  doc.meaning += ".";
  return doc;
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
  for (const FlagDoc& f : flags) {
    if (std::find(groups.begin(), groups.end(), f.group) == groups.end()) groups.emplace_back(f.group);
  }
  std::string out;
  for (const std::string& g : groups) {
    out += "\n" + g + ":\n";
    for (const FlagDoc& f : flags) {
      if (f.group != g) continue;
      std::string left = "  " + Left(f);
      if (left.size() + 2 > kColumn) {
        out += left + "\n" + std::string(kColumn, ' ');
      } else {
        left.resize(kColumn, ' ');
        out += left;
      }
      out += Wrap(Said(f), kColumn, kColumn) + "\n";
    }
  }
  return out;
}

std::vector<CommandDoc> CommandDocs() {
  return {
      {"run",
       "run video through the filters with titles on cue",
       RunUsage(),
       Docs(RunFlags()),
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
       "tavrin still logo.png --size 1920x1080 --corner 1011 --offset 40,40 --png-out preview.png"},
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
       {"run", "ctl", "still", "session", "register", "unregister"},
       "tavrin help run"},
  };
}

std::string ManualPage() {
  std::string m;
  m += ".TH TAVRIN 1 \"\" \"Vordic Tavrin " VT_VERSION "\" \"User Commands\"\n";
  m += ".SH NAME\ntavrin \\- put still titles over live video\n";
  m += ".SH SYNOPSIS\n";
  for (const CommandDoc& c : CommandDocs()) {
    // The synopsis without its "usage: ", and so its lines 7 columns less in.
    m += ".nf\n";
    std::size_t at = 0;
    while (at < c.usage.size()) {
      const std::size_t end = std::min(c.usage.find('\n', at), c.usage.size());
      std::string line = c.usage.substr(at, end - at);
      line.erase(0, line.rfind("usage: ", 0) == 0 || line.rfind("       ", 0) == 0 ? 7 : 0);
      m += Roff(line) + "\n";
      at = end + 1;
    }
    m += ".fi\n";
  }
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
    m += ".SS " + Roff(c.name) + "\n" + Roff(c.summary) + ".\n";
    std::string group;
    for (const FlagDoc& f : c.flags) {
      if (f.group != group) {
        group = f.group;
        m += ".PP\n.I " + Roff(group) + "\n";
      }
      m += ".TP\n.B " + Roff(Left(f)) + "\n" + Roff(Said(f)) + "\n";
    }
    if (!c.examples.empty()) {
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
  for (const CommandDoc& c : CommandDocs()) commands += std::string(commands.empty() ? "" : " ") + c.name;
  std::string s =
      "# bash completion for tavrin, made from its flag tables.\n"
      "_tavrin() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  if [[ $COMP_CWORD -eq 1 ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" +
      commands +
      " --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case \"${COMP_WORDS[1]}\" in\n";
  for (const CommandDoc& c : CommandDocs()) {
    s += "  " + std::string(c.name) + ")\n    case \"$prev\" in\n";
    std::set<std::string> fileFlags, freeFlags;
    for (const FlagDoc& f : c.flags) {
      if (!f.value) continue;
      if (!f.choices.empty()) {
        std::string words;
        for (const std::string& w : f.choices) words += (words.empty() ? "" : " ") + w;
        s += "    " + std::string(f.name) + (f.shortName ? std::string("|") + f.shortName : "") +
             ") COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\")); return ;;\n";
      } else {
        std::set<std::string>& into = f.files ? fileFlags : freeFlags;
        into.insert(f.name);
        if (f.shortName) into.insert(f.shortName);
      }
    }
    auto alternatives = [](const std::set<std::string>& names) {
      std::string out;
      for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
      return out;
    };
    if (!fileFlags.empty()) {
      s += "    " + alternatives(fileFlags) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    }
    if (!freeFlags.empty()) s += "    " + alternatives(freeFlags) + ") return ;;\n";
    std::string flags = "--help";
    for (const FlagDoc& f : c.flags) {
      flags += std::string(" ") + f.name + (f.shortName ? std::string(" ") + f.shortName : "");
    }
    std::string words;
    for (const std::string& w : c.words) words += " " + w;
    s += "    esac\n";
    s += "    if [[ \"$cur\" == -* ]]; then\n      COMPREPLY=($(compgen -W \"" + flags + "\" -- \"$cur\"))\n";
    if (!words.empty()) {
      s += "    elif [[ $COMP_CWORD -eq 2 ]]; then\n      COMPREPLY=($(compgen -W \"" + words.substr(1) +
           "\" -- \"$cur\"))\n";
    }
    s += "    else\n      COMPREPLY=($(compgen -f -- \"$cur\"))\n    fi\n    ;;\n";
  }
  s += "  esac\n}\ncomplete -o filenames -F _tavrin tavrin\n";
  return s;
}

}  // namespace vordic::host
