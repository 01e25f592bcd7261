#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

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
    "  session     show or make a session file\n"
    "  still       prepare one title at a video size and write the overlay or a preview\n"
    "  register    register the filter modules and the installation folder\n"
    "  unregister  remove the filter modules from the registry";

}  // namespace

int main(int argc, char** argv) {
  using namespace vordic::host;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout, "%s\n", kUsage);
    return argc < 2 ? 2 : 0;
  }
  const std::string_view command = argv[1];
  const char* usage = command == "still" ? kStillUsage
                      : command == "run"  ? kRunUsage
                      : command == "session" ? kSessionUsage
                      : command == "register" || command == "unregister" ? kRegisterUsage
                                                                          : kUsage;
  try {
    if (command == "register" || command == "unregister") {
      if (argc >= 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        std::printf("%s\n", kRegisterUsage);
        return 0;
      }
      return RunRegister(argc - 2, argv + 2, command == "register");
    }
    if (command == "run") {
      if (argc >= 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        std::printf("%s\n", kRunUsage);
        return 0;
      }
      return RunVideo(argc - 2, argv + 2);
    }
    if (command == "session") {
      if (argc >= 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        std::printf("%s\n", kSessionUsage);
        return 0;
      }
      return RunSession(argc - 2, argv + 2);
    }
    if (command == "still") {
      if (argc >= 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        std::printf("%s\n", kStillUsage);
        return 0;
      }
      return RunStill(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "tavrin: unknown command '%s'\n%s\n", argv[1], kUsage);
    return 2;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tavrin %s: %s\n%s\n", argv[1], e.message.c_str(), usage);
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
