#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "host/ctl_command.h"
#include "host/options.h"
#include "host/register_command.h"
#include "host/run_command.h"
#include "host/session_command.h"
#include "host/still_command.h"

namespace {

constexpr const char* kUsage =
    "usage: tavrin COMMAND [ARGS]\n"
    "commands:\n"
    "  run         run video through the filters with titles on cue\n"
    "  ctl         put titles on and off air in a running show, through its API\n"
    "  session     show or make a session file\n"
    "  still       prepare one title at a video size and write the overlay or a preview\n"
    "  register    register the filter modules and the installation folder\n"
    "  unregister  remove the filter modules from the registry";

struct Command {
  const char* name;
  std::string (*usage)();
  int (*run)(int argc, char** argv);
  int titleHelp;  // -1 none, 0 the properties of a still, 1 with the fades
};

const Command kCommands[] = {
    {"run", vordic::host::RunUsage, vordic::host::RunVideo, 1},
    {"ctl", vordic::host::CtlUsage, vordic::host::RunCtl, -1},
    {"session", vordic::host::SessionUsage, vordic::host::RunSession, 1},
    {"still", vordic::host::StillUsage, vordic::host::RunStill, 0},
    {"register", vordic::host::RegisterUsage,
     [](int argc, char** argv) { return vordic::host::RunRegister(argc, argv, true); }, -1},
    {"unregister", vordic::host::RegisterUsage,
     [](int argc, char** argv) { return vordic::host::RunRegister(argc, argv, false); }, -1},
};

bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  using namespace vordic::host;
  if (argc < 2 || IsHelp(argv[1])) {
    std::fprintf(argc < 2 ? stderr : stdout, "%s\n", kUsage);
    return argc < 2 ? 2 : 0;
  }
  const std::string_view name = argv[1];
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (name == c.name) command = &c;
  }
  if (!command) {
    std::fprintf(stderr, "tavrin: unknown command '%s'\n%s\n", argv[1], kUsage);
    return 2;
  }
  try {
    if (argc >= 3 && IsHelp(argv[2])) {
      std::printf("%s\n", command->usage().c_str());
      if (command->titleHelp >= 0) std::printf("\n%s", TitlePropertyHelp(command->titleHelp == 1).c_str());
      return 0;
    }
    return command->run(argc - 2, argv + 2);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tavrin %s: %s\n%s\n", argv[1], e.message.c_str(), command->usage().c_str());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tavrin %s: not enough memory\n", argv[1]);
    return 1;
  } catch (const std::exception& e) {
    // Whatever a library throws ends the command with its word, never an abort.
    std::fprintf(stderr, "tavrin %s: %s\n", argv[1], e.what());
    return 1;
  }
}
