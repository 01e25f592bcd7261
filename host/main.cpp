/*
 * Dispatches the first argument to a command and turns its outcome into an exit status. A missing
 * command prints the usage to stderr with status 2; --help, -h and --version answer on stdout with
 * 0. The help command also serves packagers and shell completion with the manual page, completion
 * script, encoder names and presets. Other names are looked up in kCommands, and that command's
 * run gets the arguments after its name, unless its documented flags ask for help. Failures give 2
 * for a UsageError, with the command's usage appended, and 1 for memory or any other
 * std::exception.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/batch_command.h"
#include "host/ctl_command.h"
#include "host/flag_table.h"
#include "host/options.h"
#include "host/register_command.h"
#include "host/run_command.h"
#include "host/run_log.h"
#include "host/run_options.h"
#include "host/session_command.h"
#include "host/still_command.h"
#include "host/version.h"

namespace {

// Printed to stdout with status 0 when asked for, and to stderr with status 2 when no command is
// given or the command is unknown.
constexpr const char* kUsage =
    "usage: tavrin COMMAND [ARGS]\n"
    "commands:\n"
    "  run         run video through the filters with titles on cue\n"
    "  ctl         put titles on and off air in a running show, through its API\n"
    "  session     show or make a session file\n"
    "  still       prepare one title at a video size and write the overlay or a preview\n"
    "  batch       title every file of a job list, here or on a Slurm cluster\n"
    "  register    register the filter modules and the installation folder\n"
    "  unregister  remove the filter modules from the registry\n"
    "  help        explain a command: tavrin help COMMAND\n"
    "tavrin --version tells the versions of the program and its libraries.";

// One dispatch entry: run gets argv with the program and command names removed, and usage is
// printed after a UsageError's message.
struct Command {
  const char* name;
  std::string (*usage)();
  int (*run)(int argc, char** argv);
};

// main looks commands up here by exact name. register and unregister share RegisterUsage and
// RunRegister, differing only in the flag passed. Their lambdas capture nothing, so they convert
// to the plain function pointer.
const Command kCommands[] = {
    {"run", vordic::host::RunUsage, vordic::host::RunVideo},
    {"ctl", vordic::host::CtlUsage, vordic::host::RunCtl},
    {"session", vordic::host::SessionUsage, vordic::host::RunSession},
    {"still", vordic::host::StillUsage, vordic::host::RunStill},
    {"batch", vordic::host::BatchUsage, vordic::host::RunBatch},
    // What a Slurm array task of a batch runs; not for people.
    {"batch-task", vordic::host::BatchUsage, vordic::host::RunBatchTask},
    {"register", vordic::host::RegisterUsage,
     [](int argc, char** argv) { return vordic::host::RunRegister(argc, argv, true); }},
    {"unregister", vordic::host::RegisterUsage,
     [](int argc, char** argv) { return vordic::host::RunRegister(argc, argv, false); }},
};

bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// A command's whole help: its synopsis, what it does, every flag by group
// with its values and default, and an example.
std::string FullHelp(const std::string& name) {
  // An unknown name falls through to an empty string, which main reports as no such command.
  for (const vordic::host::CommandDoc& c : vordic::host::CommandDocs()) {
    if (name != c.name) continue;
    std::string summary = c.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::string out = c.usage + "\n\n" + summary + ".\n" + vordic::host::FlagHelp(c.flags);
    if (!c.examples.empty()) {
      out += "\nexamples:\n";
      std::size_t at = 0;
      // Examples are split at newlines and indented two spaces. When no newline remains, find
      // gives npos and min clamps it to the size, so at passes the end. For example, "a\nb" gives
      // "  a" and "  b".
      while (at < c.examples.size()) {
        const std::size_t end = std::min(c.examples.find('\n', at), c.examples.size());
        out += "  " + c.examples.substr(at, end - at) + "\n";
        at = end + 1;
      }
    }
    return out;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vordic::host;
  // A bare program name is an error; --help or -h as the first argument is a request.
  if (argc < 2 || IsHelp(argv[1])) {
    std::fprintf(argc < 2 ? stderr : stdout, "%s\n", kUsage);
    return argc < 2 ? 2 : 0;
  }
  const std::string_view name = argv[1];
  if (name == "--version") {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  if (name == "help") {
    if (argc == 2) {
      std::printf("%s\n", kUsage);
      return 0;
    }
    const std::string what = argv[2];
    // For packagers: the manual page and the shell completion, made at build time.
    if (what == "--man" || what == "--completion") {
      std::fputs((what == "--man" ? ManualPage() : BashCompletion()).c_str(), stdout);
      return 0;
    }
    // For the completion: FFmpeg's video encoders, and an encoder's presets.
    if (what == "--encoders" || what == "--presets") {
      // --encoders takes nothing more, and --presets takes at most one encoder name, defaulting to
      // libx264.
      if (argc > (what == "--presets" ? 4 : 3)) {
        std::fprintf(stderr, "tavrin help %s: too many arguments\n", argv[2]);
        return 2;
      }
      const std::vector<std::string> names =
          what == "--encoders" ? VideoEncoderNames() : EncoderPresets(argc > 3 ? argv[3] : "libx264");
      for (const std::string& n : names) std::printf("%s\n", n.c_str());
      return 0;
    }
    const std::string help = FullHelp(what);
    // Extra words after the command name are refused the same way as an unknown command.
    if (help.empty() || argc > 3) {
      std::fprintf(stderr, "tavrin help: no command '%s'\n%s\n", argv[2], kUsage);
      return 2;
    }
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  // FFmpeg's messages as the program's own lines, errors only unless a
  // command says otherwise.
  SetLogLevel(LogLevel::Error);
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (name == c.name) command = &c;
  }
  if (!command) {
    std::fprintf(stderr, "tavrin: unknown command '%s'\n%s\n", argv[1], kUsage);
    return 2;
  }
  try {
    // --help anywhere a flag may stand: not as a flag's value, nor after --.
    for (const CommandDoc& c : CommandDocs()) {
      // AsksForHelp sees the same shifted arguments that run would, so it can tell a flag from a
      // flag's value.
      if (c.name == name && AsksForHelp(c.flags, argc - 2, argv + 2)) {
        std::fputs(FullHelp(command->name).c_str(), stdout);
        return 0;
      }
    }
    return command->run(argc - 2, argv + 2);
  } catch (const UsageError& e) {
    // The command's own usage follows the message, so the user sees what it accepts.
    std::fprintf(stderr, "tavrin %s: %s\n%s\n", argv[1], e.message.c_str(), command->usage().c_str());
    return 2;
  } catch (const std::bad_alloc&) {
    // This is caught before std::exception so it gets its own message.
    std::fprintf(stderr, "tavrin %s: not enough memory\n", argv[1]);
    return 1;
  } catch (const std::exception& e) {
    // Whatever a library throws ends the command with its word, never an abort.
    std::fprintf(stderr, "tavrin %s: %s\n", argv[1], e.what());
    return 1;
  }
}
