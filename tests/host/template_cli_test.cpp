// Template titles from the command line: drawn bit for bit as librsvg's own
// converter draws the same drawing filled by hand, and refused with the
// reason when a field is wrong.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;
using test::ReadText;
using test::WriteText;

// Runs the binary whose path the build supplies as TAVRIN_BIN, with the arguments after one space.
// The arguments reach the shell exactly as given, so callers must quote any value that holds
// spaces or shell characters.
CommandResult Tavrin(const std::string& args) { return test::Shell(std::string(TAVRIN_BIN) + " " + args); }

// XML's escapes, as the test writes them itself.
std::string Escaped(const std::string& s) {
  // Each character is escaped on its own, so text that already holds "&amp;" is escaped a second
  // time. Quotes pass through unchanged because the value only ever becomes element content. For
  // example, "x < y & z" becomes "x &lt; y &amp; z".
  std::string out;
  for (const char c : s) {
    out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  }
  return out;
}

// The template filled by plain text replacement: a text element's content
// by its id, placeholders by name, those not given emptied.
std::string FilledByHand(std::string svg, const std::map<std::string, std::string>& fields) {
  for (const auto& [name, value] : fields) {
    // This matches a text element whose first attribute is id="<name>". Groups 1 and 2 keep its
    // opening and closing tags. The old content may hold no '<', so an element that already has
    // child tags is left as it is.
    const std::regex text("(<text id=\"" + name + "\"[^>]*>)[^<]*(</text>)");
    // The escaped value goes between the kept tags ($1 and $2), replacing whatever text was there.
    svg = std::regex_replace(svg, text, "$1" + Escaped(value) + "$2");
    // Any {{name}} placeholder anywhere in the file also gets the same escaped value.
    svg = std::regex_replace(svg, std::regex("\\{\\{" + name + "\\}\\}"), Escaped(value));
  }
  // Placeholders that no given field named are removed. In the slate case with no fields, that is
  // every placeholder, so those spots draw as nothing.
  return std::regex_replace(svg, std::regex("\\{\\{[A-Za-z0-9_-]+\\}\\}"), "");
}

class TemplateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A frame of every value, so that any difference in the blend shows.
    std::string frame(kW * kH * 3 / 2, '\0');
    // The frame is 1920*1080*3/2 bytes, laid out as 4:2:0. Since 7 is odd, i*7 cycles through all
    // 256 byte values. Adding i/1920 shifts the pattern on each row, so neighbouring rows never
    // repeat.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>((i * 7 + i / 1920) & 255);
    WriteText(dir_.Path("in.yuv"), frame);
  }
  // These dimensions must match the --size 1920x1080 passed on every command line below.
  static constexpr int kW = 1920, kH = 1080;
  test::TempDir dir_;
};

TEST_F(TemplateCli, StillIsBitExactAgainstLibrsvgsOwnConverter) {
  const std::string templates = VT_TEMPLATES_DIR;
  struct Case {
    const char* file;
    std::map<std::string, std::string> fields;
    const char* flags;
  } cases[] = {
      {"lower-third.svg", {{"name", "Anna Kowalski"}, {"role", "Mayor of Gdańsk"}}, "--corner bottom-left --offset 96,80"},
      {"lower-third.svg",
       {{"name", "<tspan fill=\"red\">A</tspan> & <b>B</b>"}, {"role", "x < y & \"quoted\""}},
       "--corner bottom-left --offset 96,80"},
      {"slate.svg", {{"heading", "Back at 21:30"}, {"time", "21:30"}}, ""},
      {"slate.svg", {}, ""},
      {"corner-bug.svg", {{"channel", "TVR 2"}, {"badge", "REPLAY"}}, "--corner top-right --offset 48,48"},
  };
  for (const Case& c : cases) {
    // The trace shows the first field's value in name order: "name" for lower-third, "heading" for
    // slate and "badge" for corner-bug.
    SCOPED_TRACE(std::string(c.file) + " " + (c.fields.empty() ? "" : c.fields.begin()->second));
    const std::string tpl = templates + "/" + c.file;
    // Reference path: the template is filled by plain text replacement, then rasterized to PNG by
    // rsvg-convert.
    WriteText(dir_.Path("filled.svg"), FilledByHand(ReadText(tpl), c.fields));
    ASSERT_EQ(test::Shell("rsvg-convert " + dir_.Path("filled.svg") + " -o " + dir_.Path("filled.png")).status, 0);
    const std::string common = " --size 1920x1080 --frame-in " + dir_.Path("in.yuv") + " " + c.flags + " --frame-out ";
    // The reference PNG is drawn using the same size, input frame, placement flags and output
    // format as the template run below. Only the source of the title differs.
    CommandResult r = Tavrin("still " + dir_.Path("filled.png") + " --image-alpha keep" + common + dir_.Path("by-hand.yuv"));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string fields;
    // Each NAME=VALUE is quoted as one shell word, because the values hold spaces, quotes, '<' and
    // '&'.
    for (const auto& [name, value] : c.fields) fields += " --field " + test::ShellQuote(name + "=" + value);
    r = Tavrin("still " + tpl + fields + common + dir_.Path("template.yuv"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string byHand = ReadText(dir_.Path("by-hand.yuv")), ours = ReadText(dir_.Path("template.yuv"));
    // Checking sizes first separates a wrong frame size from wrong pixels. The plain boolean
    // compare below keeps a 3 MB frame out of the failure message.
    ASSERT_EQ(ours.size(), byHand.size());
    EXPECT_TRUE(ours == byHand);
    // The title must change the frame; otherwise an empty drawing would pass as equal.
    EXPECT_FALSE(ours == ReadText(dir_.Path("in.yuv")));
  }
}

// Every case must fail with its stated reason, and out.yuv must not be created.
TEST_F(TemplateCli, BadFieldsAreRefusedBeforeAnythingIsWritten) {
  const std::string tpl = std::string(VT_TEMPLATES_DIR) + "/lower-third.svg";
  const std::string out = dir_.Path("out.yuv");
  struct Case {
    std::string args;
    const char* said;
  } cases[] = {
      {tpl + " --field nmae=x", "--field nmae: no template title has a field 'nmae' (they have name, role)"},
      {tpl + " --field name=" + std::string(201, 'a'), "field 'name' is 201 characters long; at most 200"},
      {tpl + " --field name=a --field name=b", "--field name is given twice"},
      {tpl + " --field name", "--field takes NAME=VALUE"},
      {tpl + " --field 'na me=x'", "a field's name is 1 to 64 letters"},
      {dir_.Path("in.yuv") + " --field name=x", "no title is one"},
  };
  for (const Case& c : cases) {
    const CommandResult r =
        Tavrin("still " + c.args + " --size 1920x1080 --frame-in " + dir_.Path("in.yuv") + " --frame-out " + out);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    // A stream that cannot be opened means no output file was created.
    EXPECT_FALSE(std::ifstream(out).good()) << c.args;
  }
  // The same through a run, which writes no output.
  const CommandResult r = Tavrin("run --input " + dir_.Path("none.y4m") + " --output " + out + " --title " + tpl +
                                 " --field role=x --field nmae=y");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("no template title has a field 'nmae'"), std::string::npos) << r.out;
  EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
}  // namespace vordic
