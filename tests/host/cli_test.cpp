// The command line as a user meets it: each command's help and the manual
// page name every flag its parser takes and no other, --version names the
// libraries, and bash completes commands, flags and their values.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "host/flag_table.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;
using test::Shell;

const std::string kTavrin = TAVRIN_BIN;
// Beside the program in the build: share/man/man1/tavrin.1 and the completion.
const std::string kShare = std::string(TAVRIN_BIN).substr(0, std::string(TAVRIN_BIN).rfind("/bin/")) + "/share";

std::set<std::string> FlagsIn(const std::string& text) {
  std::set<std::string> flags;
  const std::regex flag(R"(--[a-z][a-z-]*[a-z])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator(); ++it) {
    flags.insert(it->str());
  }
  return flags;
}

TEST(CommandLine, HelpAndManualPageNameEveryFlagTheParserTakesAndNoOther) {
  const CommandResult man = Shell("man -l " + kShare + "/man/man1/tavrin.1 | col -b");
  ASSERT_EQ(man.status, 0) << man.out;
  EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);
  EXPECT_NE(man.out.find("VORDIC_REGISTRY"), std::string::npos);
  EXPECT_NE(man.out.find("XDG_STATE_HOME"), std::string::npos);
  const std::set<std::string> inManual = FlagsIn(man.out);
  std::set<std::string> everyFlag;
  // Each command's parser reads the flag table its documentation is made
  // from; the help the program prints must name exactly that table's flags.
  for (const host::CommandDoc& command : host::CommandDocs()) {
    const std::string name = command.name;
    if (command.flags.empty()) continue;  // unregister: nothing to name
    const CommandResult help = Shell(kTavrin + " " + name + " --help");
    ASSERT_EQ(help.status, 0) << name;
    EXPECT_EQ(Shell(kTavrin + " help " + name).out, help.out) << name;
    EXPECT_NE(help.out.find("examples:"), std::string::npos) << name;
    std::set<std::string> named = FlagsIn(help.out);
    named.erase("--help");
    std::set<std::string> table;
    const host::FlagDoc* withValue = nullptr;
    for (const host::FlagDoc& f : command.flags) {
      table.insert(f.name);
      if (f.value && !withValue) withValue = &f;
    }
    EXPECT_EQ(named, table) << "tavrin " << name << " --help against its parser's flag table";
    for (const std::string& flag : named) {
      EXPECT_TRUE(inManual.count(flag)) << flag << " is not in the manual page";
      // Each flag is explained on a line of its own, not only listed.
      EXPECT_NE(help.out.find("\n  " + flag), std::string::npos) << name << " " << flag;
      everyFlag.insert(flag);
    }
    // And the program's parser is that table: a flag of it given without its
    // value is told it needs one.
    if (!withValue) continue;
    test::TempDir dir;
    const std::string parser = name == "session" ? "session new x.qxs" : name;
    const CommandResult r = Shell("cd " + dir.Path("") + " && VORDIC_REGISTRY=" + dir.Path("registry.db") + " " +
                                  kTavrin + " " + parser + " " + withValue->name);
    EXPECT_EQ(r.status, 2) << name << ": " << r.out;
    EXPECT_NE(r.out.find(std::string(withValue->name) + " needs a"), std::string::npos) << name << ": " << r.out;
  }
  // And what the parsers take, the help names: a flag the help leaves out is
  // refused by every parser. (Probed with the flags the manual names too.)
  for (const std::string& flag : inManual) {
    if (flag == "--help" || flag == "--version") continue;
    EXPECT_TRUE(everyFlag.count(flag)) << "the manual page names " << flag << ", which no command's help does";
  }
  // A bad flag: the synopsis and one line naming it, on standard error, status 2.
  const CommandResult bad = Shell(kTavrin + " run --colour red");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out.rfind("tavrin run: unknown option --colour\nusage: tavrin run", 0), 0u) << bad.out;
}

TEST(CommandLine, VersionNamesTheProgramAndItsLibraries) {
  const CommandResult r = Shell(kTavrin + " --version");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("tavrin 1.0.091\n", 0), 0u) << r.out;
  for (const char* part :
       {"\nFFmpeg ", "libavcodec ", "\nGraphicsMagick ", "\nSQLite 3.", "\nHighway ", "SIMD target "}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
  }
}

TEST(CommandLine, BashCompletesCommandsFlagsAndValues) {
  const std::string script = kShare + "/bash-completion/completions/tavrin";
  auto complete = [&](const std::string& line) {
    // The words as bash splits them, the last one being completed.
    const CommandResult r = Shell("bash -c 'source \"" + script + "\"; COMP_WORDS=(" + line +
                                  "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tavrin; printf \"%s\\n\" "
                                  "\"${COMPREPLY[@]}\"'");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  EXPECT_EQ(complete("tavrin ru"), "run\n");
  EXPECT_EQ(complete("tavrin run --cor"), "--corner\n");
  EXPECT_EQ(complete("tavrin run --corner \"\""), "1011\n1012\n1013\n1014\n");
  EXPECT_EQ(complete("tavrin run --image-alpha o"), "opaque\n");
  EXPECT_EQ(complete("tavrin session \"\""), "show\nnew\n");
  EXPECT_EQ(complete("tavrin ctl --late r"), "run\nrefuse\n");
  // A file where a file goes.
  EXPECT_NE(complete("tavrin run --title " + kShare + "/tavrin/sam").find("sample-title.tga"), std::string::npos);
}

}  // namespace
}  // namespace vordic
