// The command line as a user meets it: each command's help and the manual
// page name every flag its parser takes and no other, --version names the
// libraries, and bash completes commands, flags and their values.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/flag_table.h"
#include "session/session_record.h"
#include "session/title_properties.h"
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
  EXPECT_EQ(complete("tavrin run --corner \"\""), "top-left\ntop-right\nbottom-left\nbottom-right\n");
  EXPECT_EQ(complete("tavrin run --image-alpha o"), "opaque\n");
  EXPECT_EQ(complete("tavrin session \"\""), "show\nnew\n");
  EXPECT_EQ(complete("tavrin ctl --late r"), "run\nrefuse\n");
  // A file where a file goes.
  EXPECT_NE(complete("tavrin run --title " + kShare + "/tavrin/sam").find("sample-title.tga"), std::string::npos);
}

// A word for the shell, as it is.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// tavrin with args, in dir, with a registry of its own.
CommandResult In(const test::TempDir& dir, const std::string& args) {
  return Shell("cd " + Quoted(dir.Path("")) + " && VORDIC_REGISTRY=" + Quoted(dir.Path("registry.db")) + " " + kTavrin +
               " " + args);
}

// Help text with its lines joined, so that a phrase wrapped across them is found.
std::string Unwrapped(const std::string& text) { return std::regex_replace(text, std::regex("\n +"), " "); }

// A title of 40x20 with pixels of every transparency.
void WriteTitle(const std::string& path) {
  std::vector<std::uint32_t> px(40 * 20);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint32_t>(i * 2654435761u);
  test::WriteBytes(path, test::MakeTarga32(40, 20, px));
}

TEST(CommandLine, ChoicesTakeTheirWordsAndTheirNumbers) {
  const struct {
    const char* flag;
    const char* word;
    int number;
    const char* attribute;  // in the session file
    const char* key;        // in tavrin session show's JSON
  } cases[] = {
      {"--corner", "top-left", 1011, "corner", "corner"},     {"--corner", "top-right", 1012, "corner", "corner"},
      {"--corner", "bottom-left", 1013, "corner", "corner"},  {"--corner", "bottom-right", 1014, "corner", "corner"},
      {"--render", "alpha", 1015, "render", "render"},        {"--render", "mask", 1016, "render", "render"},
      {"--render", "opaque", 1017, "render", "render"},       {"--overflow", "crop", 1019, "over_flow", "overflow"},
      {"--overflow", "scale", 1020, "over_flow", "overflow"},
  };
  // The cases are every choice the property table has.
  std::set<std::string> inTable, inCases;
  for (const TitleProperty& p : TitleProperties()) {
    for (const PropertyChoice& c : p.choices)
      inTable.insert(std::string(p.flag) + " " + c.word + " " + std::to_string(c.value));
  }
  for (const auto& c : cases) inCases.insert(std::string(c.flag) + " " + c.word + " " + std::to_string(c.number));
  EXPECT_EQ(inCases, inTable);

  test::TempDir dir;
  WriteTitle(dir.Path("title.tga"));
  // The planes each choice prepares, to tell the choices apart.
  std::map<std::string, std::set<std::vector<std::uint8_t>>> planesOf;
  for (const auto& c : cases) {
    const std::string label = std::string(c.flag) + " " + c.word;
    SCOPED_TRACE(label);
    std::vector<std::uint8_t> planes[2];
    for (int byNumber = 0; byNumber < 2; ++byNumber) {
      const std::string value = byNumber ? std::to_string(c.number) : c.word;
      // A session file and its JSON keep the number, whichever was given.
      const CommandResult made = In(dir, "session new s.qxs " + std::string(c.flag) + " " + value);
      ASSERT_EQ(made.status, 0) << made.out;
      const CommandResult shown = In(dir, "session show s.qxs");
      ASSERT_EQ(shown.status, 0) << shown.out;
      EXPECT_NE(shown.out.find("\"" + std::string(c.key) + "\": " + std::to_string(c.number) + ","), std::string::npos)
          << shown.out;
      const std::vector<std::uint8_t> file = test::ReadBytes(dir.Path("s.qxs"));
      const std::string text(file.begin(), file.end());
      EXPECT_NE(text.find(std::string(c.attribute) + "=\"" + std::to_string(c.number) + "\""), std::string::npos)
          << text;
      // And a still prepared with the word is the one prepared with the number.
      // Overflow shows on a video smaller than the title, the corner on one larger.
      const std::string size = std::string(c.flag) == "--overflow" ? "32x16" : "64x32";
      const CommandResult still = In(
          dir, "still title.tga --size " + size + " " + std::string(c.flag) + " " + value + " --planes-out planes.bin");
      ASSERT_EQ(still.status, 0) << still.out;
      planes[byNumber] = test::ReadBytes(dir.Path("planes.bin"));
    }
    EXPECT_FALSE(planes[0].empty());
    EXPECT_EQ(planes[0], planes[1]);
    planesOf[c.flag].insert(planes[0]);
  }
  // Each choice of a property draws differently, so the word was not ignored.
  EXPECT_EQ(planesOf["--corner"].size(), 4u);
  EXPECT_EQ(planesOf["--render"].size(), 3u);
  EXPECT_EQ(planesOf["--overflow"].size(), 2u);
}

TEST(CommandLine, AChoiceNoWordNamesIsRefusedWithTheWords) {
  const std::string corner =
      "--corner takes top-left, top-right, bottom-left or bottom-right (or the numbers 1011 to 1014), not ";
  const std::string render = "--render takes alpha, mask or opaque (or the numbers 1015 to 1017), not ";
  const std::string overflow = "--overflow takes crop or scale (or the numbers 1019 to 1020), not ";
  const struct {
    const char* command;  // as main names it in the message
    std::string args;
    std::string message;
  } cases[] = {
      {"session", "session new s.qxs --corner middle", corner + "'middle'"},
      {"session", "session new s.qxs --corner Top-Left", corner + "'Top-Left'"},
      {"session", "session new s.qxs --corner 'top left'", corner + "'top left'"},
      {"session", "session new s.qxs --corner 1010", corner + "'1010'"},
      {"still", "still title.tga --size 32x16 --render alpha-blend", render + "'alpha-blend'"},
      {"still", "still title.tga --size 32x16 --render 1018", render + "'1018'"},
      {"still", "still title.tga --size 32x16 --overflow ''", overflow + "''"},
      {"run", "run --overflow=fit", overflow + "'fit'"},
      {"run", "run --corner 1015", corner + "'1015'"},
  };
  test::TempDir dir;
  WriteTitle(dir.Path("title.tga"));
  for (const auto& c : cases) {
    const CommandResult r = In(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("tavrin " + std::string(c.command) + ": " + c.message + "\nusage: tavrin", 0), 0u)
        << c.args << "\n"
        << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("s.qxs")));
}

TEST(CommandLine, FlagsTakeTheirValueAfterAnEqualsSign) {
  test::TempDir dir;
  WriteTitle(dir.Path("title.tga"));
  const struct {
    std::string args;
    int status;
    std::string said;  // in what it prints
  } cases[] = {
      {"session new eq.qxs --corner=top-right --offset=3,4 --title=a.png=Logo --fade-in=0.5", 0, "eq.qxs: 1 titles"},
      {"session new sp.qxs --corner top-right --offset 3,4 --title a.png=Logo --fade-in 0.5", 0, "sp.qxs: 1 titles"},
      {"still title.tga --size=32x16 --corner=1011 --opacity=200 --planes-out=eq.bin", 0, "eq.bin"},
      {"still title.tga --size 32x16 --corner 1011 --opacity 200 --planes-out sp.bin", 0, "sp.bin"},
      {"register --install-dir=" + Quoted(dir.Path("inst")), 0, "installation folder "},
      // An empty value is the flag's to judge.
      {"session new s.qxs --opacity=", 2, "--opacity takes a number from 0 to 255, not ''"},
      {"session new s.qxs --offset=", 2, "--offset takes X,Y with X and Y not negative, not ''"},
      {"run --output=", 2, "--output needs a file, a URL or -"},
      {"ctl --console=http://127.0.0.1:9 --frame=soon apply 1", 2, "--frame takes a frame number, not 'soon'"},
      // A switch takes no value.
      {"run --quiet=yes", 2, "tavrin run: --quiet takes no value\n"},
      {"run --no-store=", 2, "tavrin run: --no-store takes no value\n"},
      {"run -y=1", 2, "tavrin run: unknown option -y=1\n"},
      {"run --colour=red", 2, "tavrin run: unknown option --colour\n"},
      {"unregister --install-dir=x", 2, "tavrin unregister: unknown option --install-dir\n"},
  };
  for (const auto& c : cases) {
    const CommandResult r = In(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
  }
  // The two spellings made the same.
  const CommandResult eq = In(dir, "session show eq.qxs"), sp = In(dir, "session show sp.qxs");
  ASSERT_EQ(eq.status, 0) << eq.out;
  for (const char* member :
       {"\"corner\": 1012,", "\"offset\": [3, 4],", "\"titles\": [\"Logo\"],", "\"fade_in\": 0.5,"}) {
    EXPECT_NE(eq.out.find(member), std::string::npos) << member << "\n" << eq.out;
  }
  EXPECT_EQ(std::regex_replace(eq.out, std::regex("eq\\.qxs"), "sp.qxs"), sp.out);
  EXPECT_EQ(test::ReadBytes(dir.Path("eq.bin")), test::ReadBytes(dir.Path("sp.bin")));
  EXPECT_FALSE(test::ReadBytes(dir.Path("eq.bin")).empty());
}

TEST(CommandLine, HelpAnywhereAFlagMayStand) {
  test::TempDir dir;
  const struct {
    std::string args;
    const char* help;  // the command whose help it prints; null when it is no call for help
  } cases[] = {
      {"run --corner top-left --help", "run"},
      {"run -y -h", "run"},
      {"run --codec=libx264 --help", "run"},
      {"still title.tga --size 8x8 --help", "still"},
      {"session new x.qxs --title a.png --help", "session"},
      {"session show x.qxs -h", "session"},
      {"ctl --frame 3 status --help", "ctl"},
      {"register some.so --help", "register"},
      {"unregister some.so -h", "unregister"},
      // As a flag's value it is the value: a title file named --help.
      {"session new x.qxs --title --help", nullptr},
      // After -- it is a word.
      {"run -- --help", nullptr},
      {"run --help=me", nullptr},
  };
  for (const auto& c : cases) {
    const CommandResult r = In(dir, c.args);
    if (c.help) {
      EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
      EXPECT_EQ(r.out, Shell(kTavrin + " help " + c.help).out) << c.args;
      EXPECT_EQ(r.out.rfind(std::string("usage: tavrin ") + c.help, 0), 0u) << c.args << "\n" << r.out;
      // Nothing was done.
      EXPECT_FALSE(std::filesystem::exists(dir.Path("x.qxs"))) << c.args;
    } else {
      EXPECT_EQ(r.out.find("examples:"), std::string::npos) << c.args << "\n" << r.out;
    }
  }
  const CommandResult named = In(dir, "session show x.qxs");
  ASSERT_EQ(named.status, 0) << named.out;
  EXPECT_NE(named.out.find("\"paths\": [\"--help\"]"), std::string::npos) << named.out;
  EXPECT_EQ(In(dir, "run -- --help").status, 2);
  EXPECT_EQ(In(dir, "run --help=me").status, 2);
}

TEST(CommandLine, DoubleDashEndsTheFlags) {
  test::TempDir dir;
  WriteTitle(dir.Path("-title.tga"));
  const struct {
    std::string args;
    int status;
    std::string said;
  } cases[] = {
      {"session new --opacity 7 -- -odd.qxs", 0, "-odd.qxs: 0 titles"},
      {"session show -- -odd.qxs", 0, "\"opacity\": 7,"},
      {"still --size 32x16 -- -title.tga", 0, "visible"},
      // run takes nothing but flags, and says so.
      {"run -- clip.mp4", 2,
       "tavrin run: unexpected argument 'clip.mp4' after --: this command takes flags alone, and no other words\n"},
      {"run --title t.tga -- --quiet", 2, "tavrin run: unexpected argument '--quiet' after --"},
      {"run clip.mp4", 2, "tavrin run: unexpected argument 'clip.mp4'\n"},
      // Words after -- are the command's words, even those that look like flags.
      {"ctl --console http://127.0.0.1:9/?token=0123456789abcdef0123 -- status --frame", 2,
       "tavrin ctl: status takes nothing more\n"},
      {"session new -- a.qxs --opacity 7", 2, "session new takes one file, not also '--opacity'"},
  };
  for (const auto& c : cases) {
    const CommandResult r = In(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("a.qxs")));
}

// The defaults help gives for the title properties are a fresh record's, read
// through the property table; every other flag with a value says its own or
// is one where nothing needs saying.
TEST(CommandLine, HelpGivesEveryDefault) {
  const std::set<std::string> nothingToSay = {"--input-option", "--output-option", "--encoder-option", "--session",
                                              "--cues",         "--api",           "--planes-out",     "--png-out",
                                              "--frame-in",     "--frame-out"};
  const std::set<std::string> required = {"still --size", "ctl --console"};
  const auto record = std::make_unique<CSessionRecord>();
  int properties = 0;
  for (const host::CommandDoc& command : host::CommandDocs()) {
    const std::string name = command.name;
    SCOPED_TRACE(name);
    const CommandResult help = Shell(kTavrin + " help " + name);
    ASSERT_EQ(help.status, 0);
    const std::string text = Unwrapped(help.out);
    for (const host::FlagDoc& f : command.flags) {
      const TitleProperty* p = FindTitlePropertyFlag(f.name);
      if (p) {
        std::string said = "Default: " + TitlePropertyFlagText(*p, *record);
        if (p->kind == PropertyKind::Seconds) said += " seconds";
        said += name == "run" ? ", or the --session file's." : ".";
        EXPECT_NE(text.find(said), std::string::npos) << f.name << ": " << said;
        ++properties;
        continue;
      }
      if (!f.value || nothingToSay.count(f.name) || required.count(name + " " + f.name)) continue;
      if (name == "session" && std::string(f.name) == "--title") continue;
      EXPECT_NE(f.byDefault, nullptr) << name << " " << f.name << " takes a value but help gives no default";
    }
    for (const std::string& r : required) {
      if (r.rfind(name + " ", 0) == 0) EXPECT_NE(text.find("(required)"), std::string::npos) << r;
    }
  }
  EXPECT_GE(properties, 3 * 8 - 2);  // run and session with the fades, still without
  // As a reader meets them.
  const std::string still = Unwrapped(Shell(kTavrin + " help still").out);
  for (const char* said : {"Default: bottom-right.", "Default: 0,0.", "Default: 255.", "Default: alpha.",
                           "Default: crop.", "Default: 0xFF000000."}) {
    EXPECT_NE(still.find(said), std::string::npos) << said;
  }
  const std::string session = Unwrapped(Shell(kTavrin + " help session").out);
  EXPECT_NE(session.find("Default: 0 seconds."), std::string::npos);
  const std::string man = Shell("man -l " + kShare + "/man/man1/tavrin.1 | col -b").out;
  EXPECT_NE(Unwrapped(man).find("top-left (1011)"), std::string::npos);
}

// The words bash's completion offers for words, the last being the one
// completed, typed in dir with the program's folder on PATH.
std::string Completed(const std::string& dir, const std::vector<std::string>& words) {
  const std::string bin = kTavrin.substr(0, kTavrin.rfind('/'));
  std::string args;
  for (const std::string& w : words) args += " " + Quoted(w);
  const CommandResult r = Shell(
      "cd " + Quoted(dir) + " && PATH=" + Quoted(bin) + ":\"$PATH\" bash --norc --noprofile -c " +
      Quoted("source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; "
             "COMP_POINT=${#COMP_LINE}; _tavrin; ((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\"; true") +
      " " + Quoted(kShare + "/bash-completion/completions/tavrin") + args);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

TEST(CommandLine, BashCompletesNamesWithSpacesAndEqualsSigns) {
  test::TempDir dir;
  for (const char* name : {"my clip.mp4", "other [1].png", "star*.tga"}) test::WriteBytes(dir.Path(name), {1});
  const struct {
    std::vector<std::string> words;
    std::string replies;
  } cases[] = {
      {{"tavrin", "run", "--input", "my"}, "my clip.mp4\n"},
      // bash makes "=" a word of its own.
      {{"tavrin", "run", "--input", "=", "my"}, "my clip.mp4\n"},
      // Unless COMP_WORDBREAKS leaves it out.
      {{"tavrin", "run", "--input=my"}, "--input=my clip.mp4\n"},
      {{"tavrin", "run", "--title", "oth"}, "other [1].png\n"},
      {{"tavrin", "run", "--title", "st"}, "star*.tga\n"},
      {{"tavrin", "still", "my"}, "my clip.mp4\n"},
      {{"tavrin", "session", "new", "my"}, "my clip.mp4\n"},
      {{"tavrin", "run", "--", "--in"}, ""},
      {{"tavrin", "run", "--", "my"}, "my clip.mp4\n"},
      {{"tavrin", "run", "--corner", ""}, "top-left\ntop-right\nbottom-left\nbottom-right\n"},
      {{"tavrin", "run", "--corner", "=", "bottom-"}, "bottom-left\nbottom-right\n"},
      {{"tavrin", "run", "--render="}, "--render=alpha\n--render=mask\n--render=opaque\n"},
      {{"tavrin", "still", "--overflow", "s"}, "scale\n"},
      {{"tavrin", "session", "new", "x.qxs", "--cor"}, "--corner\n"},
      // An encoder's presets: x264's by default, or those of the --codec given.
      {{"tavrin", "run", "--preset", "veryf"}, "veryfast\n"},
      {{"tavrin", "run", "--codec", "libx264", "--preset", "very"}, "veryfast\nveryslow\n"},
      {{"tavrin", "run", "--codec=libx265", "--preset", "ultra"}, "ultrafast\n"},
      {{"tavrin", "run", "--codec", "=", "libx265", "--preset", "=", "ultra"}, "ultrafast\n"},
      {{"tavrin", "run", "--codec", "nonesuch", "--preset", ""}, ""},
      // A program that cannot be run offers nothing, and fails nothing.
      {{dir.Path("no-such-tavrin"), "run", "--codec", "libx"}, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += "[" + w + "]";
    EXPECT_EQ(Completed(dir.Path(""), c.words), c.replies) << line;
  }
}

TEST(CommandLine, CodecCompletesWithFFmpegsVideoEncoders) {
  const CommandResult encoders = Shell(kTavrin + " help --encoders");
  ASSERT_EQ(encoders.status, 0);
  // Video encoders only: no audio encoder is offered.
  EXPECT_EQ(encoders.out.find("\naac\n"), std::string::npos);
  EXPECT_NE(encoders.out.find("\nrawvideo\n"), std::string::npos) << encoders.out;
  test::TempDir dir;
  const std::string offered = Completed(dir.Path(""), {"tavrin", "run", "--codec", "lib"});
  if (encoders.out.find("\nlibx264\n") != std::string::npos) {
    EXPECT_NE(offered.find("libx264\n"), std::string::npos) << offered;
  }
  for (std::size_t at = 0, end; (end = offered.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_EQ(offered.compare(at, 3, "lib"), 0) << offered;
    EXPECT_NE(encoders.out.find("\n" + offered.substr(at, end - at + 1)), std::string::npos) << offered;
  }
  EXPECT_EQ(Shell(kTavrin + " help --presets nonesuch").out, "");
  EXPECT_EQ(Shell(kTavrin + " help --presets aac").out, "");
  const CommandResult presets = Shell(kTavrin + " help --presets");
  EXPECT_EQ(presets.status, 0);
  if (encoders.out.find("\nlibx264\n") == std::string::npos) return;
  EXPECT_EQ(presets.out, "ultrafast\nsuperfast\nveryfast\nfaster\nfast\nmedium\nslow\nslower\nveryslow\nplacebo\n");
}

}  // namespace
}  // namespace vordic
