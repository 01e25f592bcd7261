// The console's rules on their own: names, secrets, messages and folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>

#include "console/console_actions.h"
#include "console/console_files.h"
#include "console/console_security.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"

namespace vordic::console {
namespace {

// RandomHex(16) is expected to yield 32 lowercase hex characters, two per byte. Twenty draws are
// collected in a set, so a single repeat would leave fewer than 20 entries.
TEST(ConsoleSecrets, TokensAreLongRandomAndComparedWhole) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string t = RandomHex(16);
    ASSERT_EQ(t.size(), 32u);
    // find_first_not_of returns npos only when every character is a digit or one of a to f, so an
    // upper-case digit would fail here.
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A prefix of the other secret must not count as a match, so SameSecret has to compare the whole
  // length and not stop at the shorter string.
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  EXPECT_FALSE(SameSecret("", "a"));

}

TEST(ConsoleSecrets, HostRulesNameTheConsoleAndNothingElse) {
  // address is where the console listens, host is the Host header the browser sent, local is the
  // address the connection arrived on (empty when the row has none), and allowed is the expected
  // verdict.
  struct Case {
    const char* address;
    const char* host;
    const char* local;
    bool allowed;
  };
  // Every Host must carry port 8080 exactly, so a missing or different port is refused. A loopback
  // bind also accepts the other loopback names. A wildcard bind accepts only the literal local
  // address or localhost over loopback, never another name. An IPv4-mapped IPv6 local address
  // matches its plain IPv4 form. A foreign name is refused even when the local address is the
  // bound one.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:8080", "", true},
      {"127.0.0.1", "localhost:8080", "", true},
      {"127.0.0.1", "[::1]:8080", "", true},
      {"127.0.0.1", "127.0.0.1:8081", "", false},
      {"127.0.0.1", "evil.example:8080", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", "", false},
      {"127.0.0.1", "", "", false},
      {"localhost", "localhost:8080", "", true},
      {"192.168.1.5", "192.168.1.5:8080", "", true},
      {"192.168.1.5", "127.0.0.1:8080", "", false},
      {"::1", "[::1]:8080", "", true},
      {"fe80::1", "[fe80::1]:8080", "", true},
      {"studio.lan", "studio.lan:8080", "", true},
      {"studio.lan", "other.lan:8080", "", false},
      // Everywhere: the literal address the browser came in on, never a name.
      {"0.0.0.0", "10.0.0.7:8080", "10.0.0.7", true},
      {"0.0.0.0", "10.0.0.8:8080", "10.0.0.7", false},
      {"0.0.0.0", "studio.lan:8080", "10.0.0.7", false},
      {"::", "10.0.0.7:8080", "::ffff:10.0.0.7", true},
      {"::", "[fe80::2]:8080", "fe80::2", true},
      {"0.0.0.0", "localhost:8080", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    // The rule's port is 8080 to match the ports written into the Host column.
    const HostRule rule(c.address, 8080);
    EXPECT_EQ(rule.AllowsHost(c.host, c.local), c.allowed) << c.address << " " << c.host;
  }
  // A Host with no port stands for port 80, so it passes here, while the 8080 row with no port is
  // refused.
  EXPECT_TRUE(HostRule("127.0.0.1", 80).AllowsHost("127.0.0.1", ""));  // browsers leave out port 80
  // AllowsOrigin compares the Origin's host and port with the Host value. The opaque origin "null"
  // matches nothing.
  EXPECT_TRUE(HostRule::AllowsOrigin("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(HostRule::AllowsOrigin("http://evil.example", "127.0.0.1:8080"));
  EXPECT_FALSE(HostRule::AllowsOrigin("null", "127.0.0.1:8080"));

  // Loopback() is true for any address in the 127 block, for localhost and for the IPv6 loopback,
  // but not for wildcard binds or an address just outside that block. UrlHost() gives the host for
  // the console's URL: wildcards and localhost turn into the loopback literal, and IPv6 goes in
  // brackets.
  struct Loop {
    const char* address;
    bool loopback;
    const char* urlHost;
  };
  for (const Loop& l :
       {Loop{"127.0.0.1", true, "127.0.0.1"}, Loop{"127.1.2.3", true, "127.1.2.3"},
        Loop{"localhost", true, "127.0.0.1"}, Loop{"::1", true, "[::1]"}, Loop{"0.0.0.0", false, "127.0.0.1"},
        Loop{"::", false, "[::1]"}, Loop{"192.168.1.5", false, "192.168.1.5"}, Loop{"128.0.0.1", false, "128.0.0.1"}}) {
    // Any port serves here, because these rows check only Loopback() and UrlHost().
    const HostRule rule(l.address, 1);
    EXPECT_EQ(rule.Loopback(), l.loopback) << l.address;
    EXPECT_EQ(rule.UrlHost(), l.urlHost) << l.address;
  }
}

TEST(ConsoleMessages, WellFormedMessagesBecomeActions) {
  std::string why;
  // On failure the lambda reports ParseAction's reason next to the body, then falls back to a
  // default Action so the checks that follow still run.
  auto parse = [&](const std::string& body) {
    auto a = ParseAction(body, &why);
    EXPECT_TRUE(a) << body << ": " << why;
    return a.value_or(Action{});
  };
  // The window handle is unsigned, but a control id may be negative, like the -1 shared by
  // template labels.
  Action a = parse(R"({"type":"click","window":4096,"id":-1})");
  EXPECT_EQ(a.type, ActionType::Click);
  EXPECT_EQ(a.window, 4096u);
  EXPECT_EQ(a.id, -1);
  // JSON escapes are decoded into UTF-16, and the surrogate pair stays two char16_t units that
  // together form the single code point U+1F600.
  a = parse(R"({"type":"text","window":1,"id":2,"text":"Gr\u00fc\u00dfe \ud83d\ude00"})");
  EXPECT_EQ(a.text, u"Grüße \U0001F600");
  // Without an id a key goes to the dialog itself as id 0, and modifiers default to 0. The number
  // 13 is read as VK_RETURN.
  a = parse(R"({"type":"key","window":1,"key":13})");
  EXPECT_EQ(a.id, 0);  // the dialog itself
  EXPECT_EQ(a.key, VK_RETURN);
  EXPECT_EQ(a.modifiers, 0u);
  // The event name "up" selects WM_LBUTTONUP, and negative coordinates are kept as given.
  a = parse(R"({"type":"mouse","window":1,"id":5,"event":"up","x":-3,"y":400})");
  EXPECT_EQ(a.mouseMessage, WM_LBUTTONUP);
  EXPECT_EQ(a.x, -3);
  // A path with a space is kept whole, and cancel defaults to false when it is not sent.
  a = parse(R"({"type":"answer-file","layer":3,"path":"/tmp/a b.qxs","confirmed":true})");
  EXPECT_EQ(a.path, "/tmp/a b.qxs");
  EXPECT_TRUE(a.confirmed);
  EXPECT_FALSE(a.cancel);
  a = parse(R"({"type":"answer-colour","layer":3,"cancel":true})");
  EXPECT_TRUE(a.cancel);
  // A reopen action needs no window, id or layer.
  a = parse(R"({"type":"reopen"})");
  EXPECT_EQ(a.type, ActionType::Reopen);
}

TEST(ConsoleMessages, KeysAndDepth) {
  // Upper-case letters and digits are reported, while the lower-case letter 'a' is refused in the
  // next loop.
  for (unsigned key : {0x09u, 0x0Du, 0x1Bu, 0x25u, 0x28u, unsigned{'A'}, unsigned{'Z'}, unsigned{'0'}, 0x70u}) {
    EXPECT_TRUE(IsReportableKey(key)) << key;
  }
  for (unsigned key : {0x00u, 0x10u, 0x11u, 0x12u, 0x5Bu, 0x91u, 0xFFu, unsigned{'a'}}) {
    EXPECT_FALSE(IsReportableKey(key)) << key;
  }
  // JsonDepth counts how deeply objects and arrays nest. The second argument is a limit: with 8, a
  // run of 100000 '[' reports 9, one past the limit, so the scan stops there instead of reading
  // the whole input.
  EXPECT_EQ(JsonDepth("{}", 8), 1);
  // The outer object is level 1, the array is level 2 and the inner object is level 3.
  EXPECT_EQ(JsonDepth(R"({"a":[1,{"b":2}]})", 8), 3);
  // The escaped quote does not end the string, so the trailing brackets also count as string
  // content.
  EXPECT_EQ(JsonDepth(R"({"a":"[[[[[\"]]]"})", 8), 1);   // inside a string
  EXPECT_EQ(JsonDepth(std::string(100000, '['), 8), 9);  // stops early
}

class ConsoleFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds five bytes. The names mix letter case in the extension and include one
    // hidden dot-file, to test sorting, filtering and hiding.
    for (const char* name : {"b.QXS", "a.qxs", "c.txt", ".dot.qxs"}) std::ofstream(dir.Path(name)) << "12345";
    // The folder names differ in case, so the expected order alpha before Zeta shows that sorting
    // ignores case.
    std::filesystem::create_directory(dir.Path("Zeta"));
    std::filesystem::create_directory(dir.Path("alpha"));
    root = NormalPath(dir.Path(""));
  }
  // Lists root and marks folders with a trailing "/", so one vector shows both order and kind. It
  // also stores the listing's truncated flag for the caller.
  std::vector<std::string> Names(const ListOptions& options) {
    FolderListing listing;
    std::string why;
    EXPECT_TRUE(ListFolder(root, options, &listing, &why)) << why;
    std::vector<std::string> names;
    for (const FolderEntry& e : listing.entries) names.push_back(e.name + (e.folder ? "/" : ""));
    truncated = listing.truncated;
    return names;
  }

  test::TempDir dir;
  std::string root;
  bool truncated = false;
};

TEST_F(ConsoleFolders, FoldersComeFirstThenFilesThenHiddenOnesAndFiltersApplyToFiles) {
  // By default folders come first, then files, each group sorted ignoring case. The dot-file is
  // left out, and with no pattern c.txt is shown.
  EXPECT_EQ(Names({}), (std::vector<std::string>{"alpha/", "Zeta/", "a.qxs", "b.QXS", "c.txt"}));
  ListOptions filtered;
  // The pattern filters files only, so both folders stay. It matches b.QXS despite the case, and
  // shown hidden files come after the visible ones.
  filtered.patterns = "*.qxs";
  filtered.hidden = true;
  EXPECT_EQ(Names(filtered), (std::vector<std::string>{"alpha/", "Zeta/", "a.qxs", "b.QXS", ".dot.qxs"}));
  ListOptions few;
  // A cap of three returns exactly three entries and sets truncated.
  few.maxEntries = 3;
  EXPECT_EQ(Names(few).size(), 3u);
  EXPECT_TRUE(truncated);
  FolderListing listing;
  std::string why;
  ASSERT_TRUE(ListFolder(root, {}, &listing, &why));
  // parent is the listed folder's parent directory, and it is empty at the file system root.
  EXPECT_EQ(listing.parent, std::filesystem::path(root).parent_path().string());
  // Entry 2 is a.qxs, after the two folders, and it holds the five bytes written in SetUp.
  EXPECT_EQ(listing.entries[2].size, 5u);
  ASSERT_TRUE(ListFolder("/", {}, &listing, &why));
  EXPECT_EQ(listing.parent, "");
}

TEST_F(ConsoleFolders, WhatIsNotAFolderIsRefusedAtOnce) {
  const std::string fifo = dir.Path("pipe");
  // Opening a FIFO for reading blocks until a writer appears, so the two-second bound below shows
  // ListFolder refuses it without opening it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  // A FIFO, a regular file and a missing path must each fail with a non-empty reason.
  for (const std::string& path : {fifo, dir.Path("c.txt"), dir.Path("absent")}) {
    FolderListing listing;
    std::string why;
    EXPECT_FALSE(ListFolder(path, {}, &listing, &why)) << path;
    EXPECT_FALSE(why.empty()) << path;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // nothing waited on the pipe
  // Five means the two folders plus the three visible files.
  EXPECT_EQ(Names({}).size(), 5u);                                               // the pipe is neither folder nor file
}

// The chooser within its roots: nothing above a root, nothing a link leads
// out to, and one answer for everything outside, there or not.
class ConsoleRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temp path is made canonical so that the expected paths, built on base, compare equal to
    // the resolved paths WithinRoots reports after following links.
    base = std::filesystem::canonical(dir.Path("")).string();
    std::filesystem::create_directories(base + "/root/in");
    std::filesystem::create_directories(base + "/outside/sub");
    std::ofstream(base + "/root/in/file.qxs") << "x";
    std::ofstream(base + "/outside/secret.qxs") << "x";
    // The link targets are relative, so they resolve from root: out-link leaves for outside,
    // file-link.qxs points at a file outside, dangling.qxs points at a missing file outside, and
    // in-link stays within.
    std::filesystem::create_directory_symlink("../outside", base + "/root/out-link");
    std::filesystem::create_symlink("../outside/secret.qxs", base + "/root/file-link.qxs");
    std::filesystem::create_symlink("../outside/nothing.qxs", base + "/root/dangling.qxs");
    std::filesystem::create_directory_symlink("in", base + "/root/in-link");
    // Only base/root is a root, so everything under outside is beyond reach.
    roots.roots = {base + "/root"};
  }

  test::TempDir dir;
  std::string base;
  FolderRoots roots;
};

TEST_F(ConsoleRoots, OnlyWhatResolvesWithinARootIsReached) {
  struct Case {
    std::string path;      // below base, unless empty or not starting with '/'
    const char* resolved;  // below base; null when refused
  };
  const Case cases[] = {
      {"/root", "/root"},
      {"/root/in", "/root/in"},
      {"/root/in/file.qxs", "/root/in/file.qxs"},
      {"/root/in/new.qxs", "/root/in/new.qxs"},  // not there yet, in a folder within
      {"/root/in-link", "/root/in"},             // a link that stays within
      {"/root/../root/in", "/root/in"},
      {"/root/..", nullptr},                // a root's parent
      {"", nullptr},                        // the file system's root
      {"/root/in/../../outside", nullptr},  // climbing out with ".."
      {"/outside", nullptr},
      {"/outside/secret.qxs", nullptr},  // there, and outside
      {"/outside/absent.qxs", nullptr},  // not there: the same answer
      {"/root/out-link", nullptr},       // a folder link out
      {"/root/out-link/secret.qxs", nullptr},
      {"/root/out-link/absent.qxs", nullptr},
      {"/root/file-link.qxs", nullptr},  // a file link out
      {"/root/dangling.qxs", nullptr},   // a link to nothing, which a save would create outside
      {"/root/missing/new.qxs", nullptr},
      {"relative", nullptr},
  };
  for (const Case& c : cases) {
    // An empty row means the file system root "/". A leading '/' is placed under base, and
    // anything else is passed on unchanged as a relative path.
    const std::string path = c.path.empty() ? "/" : c.path.front() == '/' ? base + c.path : c.path;
    std::string why, resolved;
    // WithinRoots should succeed exactly when the row has a resolved path, and then report the
    // path after following links and "..".
    EXPECT_EQ(WithinRoots(roots, path, &why, &resolved), c.resolved != nullptr) << path;
    if (c.resolved) {
      EXPECT_EQ(resolved, base + c.resolved) << path;
    } else {
      // Every refusal gives the same message, whether or not the target exists, so the answer does
      // not reveal what lies outside.
      EXPECT_EQ(why, OutsideRootsMessage(roots)) << path;
    }
    FolderListing listing;
    // Listing succeeds only where the resolved path is a folder, so file.qxs and new.qxs are
    // within a root yet cannot be listed.
    const bool listed = ListFolderWithin(roots, path, {}, &listing, &why);
    const bool folder = c.resolved && std::filesystem::is_directory(base + c.resolved);
    EXPECT_EQ(listed, folder) << path << ": " << why;
    if (!c.resolved) {
      EXPECT_EQ(why, OutsideRootsMessage(roots)) << path;
      // A refused listing leaves the entries empty.
      EXPECT_TRUE(listing.entries.empty()) << path;
    }
  }
  // The refusal message names the root path the chooser is limited to.
  EXPECT_NE(OutsideRootsMessage(roots).find(base + "/root"), std::string::npos);
  // No root: nothing at all.
  std::string why;
  // With no roots at all nothing is admitted. Here WithinRoots is called without the resolved-path
  // argument.
  EXPECT_FALSE(WithinRoots({}, base + "/root", &why));
  EXPECT_EQ(why, OutsideRootsMessage({}));
}

TEST_F(ConsoleRoots, ListingsStopAtTheirRootAndTheChooserStartsWithinOne) {
  FolderListing listing;
  std::string why;
  ASSERT_TRUE(ListFolderWithin(roots, base + "/root", {}, &listing, &why)) << why;
  // An empty parent at a root gives the chooser no way above it.
  EXPECT_EQ(listing.parent, "");  // no way up from a root
  ASSERT_TRUE(ListFolderWithin(roots, base + "/root/in-link", {}, &listing, &why)) << why;
  EXPECT_EQ(listing.path, base + "/root/in");  // listed by the path it resolves to
  // The parent follows the resolved path, so it is root and not the folder holding the link.
  EXPECT_EQ(listing.parent, base + "/root");
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].name, "file.qxs");
  // A root within another is a root all the same.
  FolderRoots two{{base + "/root", base + "/root/in"}};
  ASSERT_TRUE(ListFolderWithin(two, base + "/root/in", {}, &listing, &why)) << why;
  EXPECT_EQ(listing.parent, "");

  // StartFolderWithin returns the path when it is a folder within a root. A file, an outside
  // folder, a link out or an empty path falls back to the first root, and with no roots the result
  // is empty.
  EXPECT_EQ(StartFolderWithin(roots, base + "/root/in"), base + "/root/in");
  EXPECT_EQ(StartFolderWithin(roots, base + "/root/in/file.qxs"), base + "/root");  // not a folder
  EXPECT_EQ(StartFolderWithin(roots, base + "/outside"), base + "/root");
  EXPECT_EQ(StartFolderWithin(roots, base + "/root/out-link"), base + "/root");
  EXPECT_EQ(StartFolderWithin(roots, ""), base + "/root");
  EXPECT_EQ(StartFolderWithin({}, base + "/root"), "");
}

TEST(ConsolePaths, PathsAndPatterns) {
  struct Normal {
    const char* in;
    const char* out;
  };
  // ".." and "." are resolved without touching the disk, a trailing slash is dropped, and ".."
  // above "/" stays at "/". A relative path, an empty path, or a path ending in the byte 0xFF
  // yields an empty string.
  for (const Normal& n : {Normal{"/a/b/../c/", "/a/c"}, Normal{"/", "/"}, Normal{"/a/./b", "/a/b"},
                          Normal{"/../..", "/"}, Normal{"relative", ""}, Normal{"", ""}, Normal{"/a\xff", ""}}) {
    EXPECT_EQ(NormalPath(n.in), n.out) << n.in;
  }
  struct Match {
    const char* name;
    const char* patterns;
    bool match;
  };
  // Matching ignores case, and patterns are split on ';' with optional spaces. "*.*" also matches
  // a name without a dot, dot-files match like other names, and an empty pattern list matches
  // nothing.
  for (const Match& m : {Match{"show.qxs", "*.qxs", true}, Match{"SHOW.QXS", "*.qxs", true},
                         Match{"show.xml", "*.qxs; *.xml", true}, Match{"show.txt", "*.qxs;*.xml", false},
                         Match{"noext", "*.*", true}, Match{".hidden.qxs", "*.qxs", true}, Match{"a", "", false}}) {
    EXPECT_EQ(MatchesPatterns(m.name, m.patterns), m.match) << m.name << " " << m.patterns;
  }
}

}  // namespace
}  // namespace vordic::console
