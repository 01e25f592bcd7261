// The program against hostile and careless input: every file, name and
// registry below once crashed it, hung it, ran outside code, used gigabytes or
// gave a silent wrong result. Each must now end with its status and a message
// that says what is wrong, within a memory limit and a time limit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/hostile_files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::Bytes;
using test::Shell;

// Every {tavrin} in a case's command becomes this path, which the build supplies as TAVRIN_BIN.
std::string Tavrin() { return TAVRIN_BIN; }

// A bomb must fail its case, not the machine: the sanitizer build, whose
// shadow memory rules out an address-space limit, stops at a resident size.
std::string Limited(const std::string& command) {
#ifdef VT_UNDER_SANITIZER
  // ASAN_OPTIONS is extended, not replaced, so options already set for the sanitizer still apply.
  // hard_rss_limit_mb=1536 ends the process once it holds 1536 MB resident, and timeout 60 ends a
  // run that hangs after 60 seconds.
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS}:hard_rss_limit_mb=1536\" timeout 60 " + command;
#else
  // ulimit -v counts kilobytes: 1572864 KB is 1536 MB, the same bound the sanitizer build uses.
  // The parentheses make a subshell, so the limit covers this command only and not the rest of the
  // shell line that wraps it.
  return "(ulimit -v 1572864; timeout 60 " + command + ")";
#endif
}

// Searching resumes just past the inserted text, so a replacement that contains `from` is not
// replaced again. Example: Replace("{dir}a{dir}", "{dir}", "/t/") gives "/t/a/t/".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// pathElement goes between the Path tags verbatim, so it can be markup as well as a file name, and
// properties is pasted in as raw attribute text on Property_List.
void WriteSession(const std::string& path, const std::string& properties, const std::string& pathElement) {
  // The ofstream is a temporary: it is flushed and closed at the end of this statement, before any
  // command reads the file.
  std::ofstream(path) << "<?xml version='1.0'?><Tavrin major_version=\"1\" minor_version=\"0\" build=\"91\">"
                         "<File_List count=\"1\" open_file=\"0\" program_file=\"0\"><File><Path>"
                      << pathElement << "</Path><Title>t</Title></File></File_List><Property_List " << properties
                      << "/></Tavrin>";
}

// 22 characters, above the 16-character minimum that TokenFileShort checks, so the mode and
// same-token cases fail only for the fault they test.
const std::string kToken = "token-0123456789abcdef";

// The mode is set after writing, so the file ends with exactly this mode whatever the umask gave
// it at creation.
void WriteToken(const std::string& path, const std::string& token, mode_t mode) {
  std::ofstream(path) << token;
  chmod(path.c_str(), mode);
}

// 100,000 elements nested inside <Path>: about 700 KB.
void WriteDeepSession(const std::string& dir) {
  // Each "<a>" adds 3 bytes and each "</a>" adds 4, so 100,000 of each come to 700,000 bytes, all
  // well formed.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  // The corner attribute is an ordinary value, so depth is the only thing wrong with this session.
  WriteSession(dir + "deep.qxs", "corner=\"1011\"", deep);
}

// One case: its test name, a setup that makes files in the case's folder (null when none are
// needed), a command template, the exit status it must end with, and a text the output must
// contain.
struct Hostile {
  const char* name;
  void (*setup)(const std::string& dir);
  // {dir} stands for the case's folder, {tavrin} for the program.
  std::string command;
  // The cases use 0 where the run goes ahead with a warning or notice, 1 where a file or registry
  // is refused, and 2 where an argument is refused.
  int status;
  // It may hold {dir}, which is replaced as in the command, because the messages quote the paths
  // they refer to.
  const char* message;
};

// gtest prints a parameter with PrintTo in its failure reports, so only the case name is shown.
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

// All cases share one registry. It is made once for the suite, and each command inherits
// VORDIC_REGISTRY from the environment, except where a command sets its own with env.
class HostileInput : public ::testing::TestWithParam<Hostile> {
 protected:
  static void SetUpTestSuite() {
    // The folder exists from here until TearDownTestSuite deletes it, so it outlives every case in
    // the suite.
    registryDir_ = new test::TempDir;
    setenv("VORDIC_REGISTRY", registryDir_->Path("registry.db").c_str(), 1);
    // --install-dir points inside the same temporary folder, so registering writes nothing outside
    // it.
    ASSERT_EQ(Shell(Tavrin() + " register --install-dir " + registryDir_->Path("install")).status, 0);
  }
  static void TearDownTestSuite() {
    // The variable is cleared before the folder is deleted, so nothing run after this still names
    // a path in a removed folder.
    unsetenv("VORDIC_REGISTRY");
    delete registryDir_;
  }
  static test::TempDir* registryDir_;
};

test::TempDir* HostileInput::registryDir_ = nullptr;

TEST_P(HostileInput, EndsWithItsStatusAndSaysWhy) {
  const Hostile& c = GetParam();
  // Each case gets a fresh folder, so files one case makes cannot change another case's result.
  test::TempDir dir;
  // The templates and setups append file names straight onto {dir} (as in "{dir}out.y4m"), so root
  // serves as the folder's prefix.
  const std::string root = dir.Path("");
  std::filesystem::create_directory(dir.Path("bin"));
  // Ghostscript, had anything started it, leaves its mark.
  test::WriteFakeGhostscript(dir.Path("bin"), dir.Path("gs-ran"));
  // An 8x8 opaque white picture that cases can point at: sessions use it as their title, and
  // SessionDirIsAFile passes it where a folder belongs.
  test::WriteBytes(dir.Path("title.tga"), test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, 0xFFFFFFFFu)));
  if (c.setup) c.setup(root);
  const std::string command = Replace(Replace(c.command, "{dir}", root), "{tavrin}", Tavrin());
  // The PATH export applies only to the shell that runs this command; the limits from Limited wrap
  // the command alone.
  const auto r = Shell("export PATH=" + dir.Path("bin") + ":$PATH; " + Limited(command));
  EXPECT_EQ(r.status, c.status) << command << "\n" << r.out;
  EXPECT_NE(r.out.find(Replace(c.message, "{dir}", root)), std::string::npos) << command << "\n" << r.out;
  // This catches a shell report of an abort even where the expected message was printed before the
  // process died.
  EXPECT_EQ(r.out.find("Aborted"), std::string::npos) << r.out;
  // A case fails if the fake delegate ran, whatever status and message the program gave.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("gs-ran"))) << "a delegate program ran";
}

// Three frames, written to a Y4M file in the case folder, so the runs that should succeed end
// quickly and write only there.
const std::string kRunOut = " --frames 3 --quiet --output {dir}out.y4m";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileInput,
    ::testing::Values(
        // Outside code: documents named as pictures.
        Hostile{"PostScriptNamedPng",
                [](const std::string& d) { test::WriteBytes(d + "doc.png", test::PostScriptDocument()); },
                "{tavrin} still {dir}doc.png --size 64x64", 1, "not a picture in a known format"},
        Hostile{"PdfNamedGifOnAir", [](const std::string& d) { test::WriteBytes(d + "doc.gif", test::PdfDocument()); },
                "{tavrin} run --title {dir}doc.gif --frames 3 --quiet --output {dir}out.y4m", 1,
                "cannot read title '{dir}doc.gif': not a picture"},
        // Memory: small files that promise gigabytes.
        Hostile{"OneBitPngBomb",
                [](const std::string& d) { test::WriteBytes(d + "bomb.png", test::BlackPng1Bit(16384, 16384)); },
                "{tavrin} still {dir}bomb.png --size 64x64", 1, "16384x16384; titles are at most 8192x8192"},
        Hostile{"MetafileBox",
                [](const std::string& d) { test::WriteBytes(d + "box.wmf", test::PlaceableWmf(32000, 8000, 72)); },
                "{tavrin} run --title {dir}box.wmf --frames 3 --quiet --output {dir}out.y4m", 1, "32000x8000"},
        Hostile{"SparseTarga",
                [](const std::string& d) {
                  // The header claims 32767x16384 at 32 bits, but only 4096 bytes follow, so the
                  // program has to refuse the size from the header alone.
                  test::TargaFields f{32767, 16384, 32, 0x28};
                  test::WriteBytes(d + "sparse.tga", test::MakeTarga(f, Bytes(4096, 0)));
                },
                "{tavrin} still {dir}sparse.tga --size 64x64", 1, "32767x16384; titles are at most 8192x8192"},
        Hostile{"Y4mHeaderBomb",
                [](const std::string& d) {
                  // Only a header and no frame data, so the expected refusal depends on the
                  // 16000x16000 size in the header alone; RawSizeBomb does the same with a
                  // one-byte file and a --size argument.
                  std::ofstream(d + "big.y4m") << "YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420\n";
                },
                "{tavrin} run --input {dir}big.y4m" + kRunOut, 1, "16000x16000; at most 8192x8192"},
        Hostile{
            "RawSizeBomb", [](const std::string& d) { std::ofstream(d + "raw.yuv") << "x"; },
            "{tavrin} run --input {dir}raw.yuv --format rawvideo --size 16000x16000 --pixel-format yuv420p" + kRunOut,
            1, "at most 8192x8192"},
        // Misleading messages, now saying what is wrong.
        Hostile{
            "Y4mHeaderOnly",
            [](const std::string& d) { std::ofstream(d + "empty.y4m") << "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420\n"; },
            "{tavrin} run --input {dir}empty.y4m" + kRunOut, 1, "holds no video frames"},
        Hostile{"Y4mBadSize",
                [](const std::string& d) { std::ofstream(d + "bad.y4m") << "YUV4MPEG2 W0 H48 F25:1 Ip C420\nFRAME\n"; },
                "{tavrin} run --input {dir}bad.y4m" + kRunOut, 1, "its header gives no usable frame size"},
        Hostile{"UnknownOutputExtension", nullptr, "{tavrin} run --frames 3 --quiet --output {dir}out.xyz", 1,
                "names no known container"},
        // Stalls: things that are not files.
        Hostile{"FifoTitleStill", [](const std::string& d) { mkfifo((d + "pipe.png").c_str(), 0600); },
                "{tavrin} still {dir}pipe.png --size 64x64", 1, "not a regular file"},
        Hostile{"FifoTitleRun", [](const std::string& d) { mkfifo((d + "pipe.tga").c_str(), 0600); },
                "{tavrin} run --title {dir}pipe.tga --frames 3 --quiet --output {dir}out.y4m", 1, "not a regular file"},
        Hostile{"FifoSession", [](const std::string& d) { mkfifo((d + "pipe.qxs").c_str(), 0600); },
                "{tavrin} session show {dir}pipe.qxs", 1, "not a regular file"},
        Hostile{"FolderTitle", [](const std::string& d) { std::filesystem::create_directory(d + "folder.png"); },
                "{tavrin} still {dir}folder.png --size 64x64", 1, "it is a folder"},
        // Depth: a session nested far deeper than any session is.
        Hostile{"DeepSessionShown", WriteDeepSession, "{tavrin} session show {dir}deep.qxs", 1,
                "nests elements more than 64 deep"},
        Hostile{"DeepSessionRun", WriteDeepSession,
                "{tavrin} run --session {dir}deep.qxs --frames 3 --quiet --output {dir}out.y4m", 1,
                "cannot read session '{dir}deep.qxs'"},
        // Token files for the API: a pipe that never ends, a file far larger
        // than a token, and a token too short to be a secret, each refused
        // before anything starts.
        Hostile{"TokenFileFifo", [](const std::string& d) { mkfifo((d + "token").c_str(), 0600); },
                "{tavrin} run --api 0 --token-file {dir}token --frames 3 --quiet --output {dir}out.y4m", 2,
                "--token-file {dir}token: not a regular file"},
        Hostile{"TokenFileHuge",
                [](const std::string& d) {
                  // 1 << 20 is 1,048,576 bytes, 1024 times the limit. The mode is set to 0600 so
                  // that size is the only fault.
                  test::WriteBytes(d + "token", Bytes(1 << 20, 'a'));
                  chmod((d + "token").c_str(), 0600);
                },
                "{tavrin} run --api 0 --viewer-token-file {dir}token --frames 3 --quiet --output {dir}out.y4m", 2,
                "a token file holds one line of at most 1024 bytes"},
        Hostile{"TokenFileShort",
                [](const std::string& d) {
                  // "secret" has 6 characters, under the 16 required. The mode is 0600, so length
                  // is the only fault.
                  std::ofstream(d + "token") << "secret\n";
                  chmod((d + "token").c_str(), 0600);
                },
                "{tavrin} ctl --console http://127.0.0.1:1 --token-file {dir}token status", 2,
                "the token must be at least 16 printable characters"},
        // A token others can read is no secret, and one they can write is
        // theirs to choose; the same token for operator and viewer makes
        // every viewer an operator. Only a file of the user's own is taken.
        Hostile{"TokenFileWorldReadable", [](const std::string& d) { WriteToken(d + "token", kToken, 0644); },
                "{tavrin} run --api 0 --token-file {dir}token" + kRunOut, 2,
                "--token-file {dir}token: other users can read or change it (mode 0644); keep it to yourself: "
                "chmod 600 {dir}token"},
        Hostile{"TokenFileGroupReadable", [](const std::string& d) { WriteToken(d + "token", kToken, 0640); },
                "{tavrin} run --api 0 --viewer-token-file {dir}token" + kRunOut, 2,
                "--viewer-token-file {dir}token: other users can read or change it (mode 0640)"},
        Hostile{"TokenFileWritableByOthers", [](const std::string& d) { WriteToken(d + "token", kToken, 0602); },
                "{tavrin} ctl --console http://127.0.0.1:1 --token-file {dir}token status", 2,
                "--token-file {dir}token: other users can read or change it (mode 0602); keep it to yourself: "
                "chmod 600 {dir}token"},
        Hostile{"TokenFileForBoth", [](const std::string& d) { WriteToken(d + "token", kToken, 0600); },
                "{tavrin} run --api 0 --token-file {dir}token --viewer-token-file {dir}token" + kRunOut, 2,
                "--token-file {dir}token and --viewer-token-file {dir}token hold the same token; the viewer would "
                "be an operator"},
        Hostile{"TokenTextInTwoFiles",
                [](const std::string& d) {
                  // The two texts differ only by the viewer file's final newline, so the expected
                  // message shows tokens are compared with the line ending removed. The viewer
                  // file's mode 0400 passes the ownership check.
                  WriteToken(d + "operator", kToken, 0600);
                  WriteToken(d + "viewer", kToken + "\n", 0400);
                },
                "{tavrin} run --api 0 --viewer-token-file {dir}viewer --token-file {dir}operator" + kRunOut, 2,
                "hold the same token; the viewer would be an operator"},
        // The folders sessions may be opened and saved in must be folders.
        Hostile{"SessionDirMissing", nullptr, "{tavrin} run --api 0 --session-dir {dir}absent" + kRunOut, 2,
                "--session-dir {dir}absent: no such folder"},
        Hostile{"SessionDirIsAFile", nullptr, "{tavrin} run --api 0 --session-dir {dir}title.tga" + kRunOut, 2,
                "--session-dir {dir}title.tga: it is not a folder"},
        // Listening where other machines can reach it, the show says what its
        // token lets anyone there do.
        Hostile{"TokenReachableFromOtherMachines",
                [](const std::string& d) { std::filesystem::create_directory(d + "shows"); },
                "{tavrin} run --api 0.0.0.0:0 --session-dir {dir}shows --session-dir {dir}" + kRunOut, 0,
                "anyone there who has its token can put titles on and off air (any picture file this user can read, "
                "by its path), change the title properties, and open and save session files in {dir}shows, "},
        Hostile{"TokenFilesOfTheUsersOwn",
                [](const std::string& d) {
                  // Two different tokens, both in files only the user can read. The expected
                  // status 0 and the printed API address show that modes 0600 and 0400 are both
                  // accepted.
                  WriteToken(d + "operator", kToken, 0600);
                  WriteToken(d + "viewer", "viewer-" + kToken, 0400);
                },
                "{tavrin} run --api 0 --token-file {dir}operator --viewer-token-file {dir}viewer" + kRunOut, 0,
                "API at http://127.0.0.1:"},
        // Arguments that once escaped main as exceptions.
        Hostile{"HugeCueIndex", nullptr, "{tavrin} run --cue 0:apply:99999999999999999999999 --frames 3", 2,
                "there is no title 99999999999999999999999"},
        Hostile{"ThreeHundredDigitTitle", nullptr,
                "{tavrin} run --frames 3 --cue 0:apply:"
                "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
                "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
                "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111",
                2, "there is no title 111"},
        // Silent wrong output: the title must be there or the run must not start.
        Hostile{"MissingTitle", nullptr,
                "{tavrin} run --title /nonexistent.png --frames 3 --quiet --output {dir}out.y4m", 1,
                "cannot read title '/nonexistent.png': No such file"},
        Hostile{"TextFileTitle", nullptr, "{tavrin} run --title /etc/passwd --frames 3 --quiet --output {dir}out.y4m",
                1, "not a picture in a known format"},
        Hostile{"TitlePathTooLong", nullptr,
                "{tavrin} run --frames 3 --title {dir}"
                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.tga",
                2, "it must be 1 to 259 characters long"},
        Hostile{"NameNotUtf8", nullptr, "{tavrin} still \"$(printf '{dir}caf\\351.tga')\" --size 64x64", 2,
                "not valid UTF-8"},
        Hostile{"CueTitleNotUtf8", nullptr, "{tavrin} run --frames 3 --cue \"$(printf '0:apply:{dir}caf\\351.tga')\"",
                2, "not valid UTF-8"},
        Hostile{
            "UnknownCornerShown",
            [](const std::string& d) { WriteSession(d + "corner.qxs", "corner=\"7\" render=\"1\"", d + "title.tga"); },
            "{tavrin} session show {dir}corner.qxs", 0, "corner is 7, which is none of"},
        Hostile{"UnknownCornerRun",
                [](const std::string& d) { WriteSession(d + "corner.qxs", "corner=\"7\"", d + "title.tga"); },
                "{tavrin} run --session {dir}corner.qxs --frames 3 --quiet --output {dir}out.y4m", 0,
                "session '{dir}corner.qxs': corner is 7"},
        // Registries that cannot be trusted or read say so.
        Hostile{"WritableRegistry",
                [](const std::string& d) {
                  // An empty file left at mode 0666, so the expected refusal comes from its mode,
                  // not from its contents.
                  std::ofstream(d + "open.db") << "";
                  chmod((d + "open.db").c_str(), 0666);
                },
                "env VORDIC_REGISTRY={dir}open.db {tavrin} run --frames 3 --quiet --output {dir}out.y4m", 1,
                "can be changed by other users"},
        Hostile{"DamagedRegistry", [](const std::string& d) { test::WriteBytes(d + "bad.db", Bytes(4096, 'x')); },
                "env VORDIC_REGISTRY={dir}bad.db {tavrin} run --frames 3 --quiet --output {dir}out.y4m", 1,
                "'{dir}bad.db' is damaged or not a registry"},
        Hostile{"RegisterIntoDamagedRegistry",
                [](const std::string& d) { test::WriteBytes(d + "bad.db", Bytes(4096, 'x')); },
                "env VORDIC_REGISTRY={dir}bad.db {tavrin} register", 1, "'{dir}bad.db' is damaged or not a registry"},
        Hostile{
            "NoHome", nullptr,
            "env -u VORDIC_REGISTRY -u XDG_STATE_HOME -u HOME {tavrin} run --frames 3 --quiet --output {dir}out.y4m", 1,
            "no place for the registry"}),
    [](const auto& info) { return std::string(info.param.name); });

// A startup store that puts a title on air shows it before the first cue;
// --no-store starts from the default session instead.
TEST(StartupStore, OnAirBeforeTheFirstCueUnlessNoStore) {
  // This test makes its own registry and gives it to each command with env, outside the
  // HostileInput suite's shared one.
  test::TempDir dir;
  const std::string registry = dir.Path("registry.db");
  ASSERT_EQ(Shell("env VORDIC_REGISTRY=" + registry + " " + Tavrin() + " register --install-dir " + dir.Path("install"))
                .status,
            0);
  // A 64x64 white picture, which the store puts on air, and an 8x8 black one, which each run loads
  // as title 0.
  test::WriteBytes(dir.Path("white.tga"), test::MakeTarga32(64, 64, std::vector<std::uint32_t>(64 * 64, 0xFFFFFFFFu)));
  test::WriteBytes(dir.Path("black.tga"), test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, 0xFF000000u)));
  // Every run cues title 0 at frame 3 of 4, so only the store can change what frames 0 to 2 show.
  // That makes whole-file comparisons meaningful.
  auto run = [&](const std::string& out, const std::string& flags) {
    return Shell("env VORDIC_REGISTRY=" + registry + " " + Tavrin() + " run --frames 4 --quiet --title " +
                 dir.Path("black.tga") + " --cue 3:apply:0 --output " + dir.Path(out) + " " + flags);
  };
  // The default store of a new installation has nothing on air.
  ASSERT_EQ(run("plain.y4m", "").status, 0);
  // The store is written into the install folder given at register. The test expects it to put the
  // white picture on air before the cue.
  WriteSession(dir.Path("install/store.qxs"), "load_last=\"1\" corner=\"1011\"", dir.Path("white.tga"));
  const auto stored = run("stored.y4m", "");
  ASSERT_EQ(stored.status, 0) << stored.out;
  const auto none = run("none.y4m", "--no-store");
  ASSERT_EQ(none.status, 0) << none.out;
  const Bytes plain = test::ReadBytes(dir.Path("plain.y4m"));
  // Whole files are compared byte for byte: the stored run must differ from the plain run, and the
  // --no-store run must match it exactly.
  EXPECT_NE(test::ReadBytes(dir.Path("stored.y4m")), plain);
  EXPECT_EQ(test::ReadBytes(dir.Path("none.y4m")), plain);

  // A store with a value no setting stands for is named with it.
  WriteSession(dir.Path("install/store.qxs"), "load_last=\"1\" render=\"9\"", dir.Path("white.tga"));
  // A render value of 9 does not stop the run (status 0), but the warning names both the store's
  // path and the value.
  const auto odd = run("odd.y4m", "");
  EXPECT_EQ(odd.status, 0);
  EXPECT_NE(odd.out.find("the startup store '" + dir.Path("install/store.qxs") + "': render is 9"), std::string::npos)
      << odd.out;
  // With --no-store the store is not read, so its odd value is never reported.
  EXPECT_EQ(run("odd.y4m", "--no-store").out.find("render is 9"), std::string::npos);
}

}  // namespace
}  // namespace vordic
