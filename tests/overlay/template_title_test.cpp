// Template titles: fields filled as text, never as markup; bounds on what a
// field holds; nothing loaded from outside the template; filled titles named,
// kept and read back from session files.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "overlay/title_image.h"
#include "overlay/title_pictures.h"
#include "platform/com/fixed_string.h"
#include "platform/imaging/metafile.h"
#include "platform/imaging/svg_template.h"
#include "session/session_file.h"
#include "session/session_record.h"
#include "session/template_titles.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using imaging::TemplateFields;

// Two fields by id (the second with a first line in a tspan, as drawing
// programs write it) and one placeholder.
constexpr const char* kLowerThird =
    "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='60'>"
    "<rect x='0' y='0' width='200' height='60' fill='#102040'/>"
    "<text id='name' x='10' y='25' font-family='DejaVu Sans' font-size='18' fill='#ffffff'>Name Here</text>"
    "<text id='role' x='10' y='50' font-size='12' fill='#c0c0c0'><tspan x='10'>Role</tspan><tspan x='10' "
    "dy='12'>second line</tspan></text>"
    "<text x='120' y='50' font-size='10' fill='#ffffff'>{{place}} {{unset}}!</text>"
    "</svg>";

// Returns the filled SVG text, or the literal "FAILED" when FillTemplate refuses the fields; when
// why is given, it receives the refusal reason, which several tests below match as a substring.
std::string Filled(std::string_view svg, const TemplateFields& fields, std::string* why = nullptr) {
  std::string out;
  if (!imaging::FillTemplate(svg, fields, out, why)) return "FAILED";
  return out;
}

// Field names come in document order: text elements with an id first (name, role), then
// placeholders by first appearance (place, unset). A repeated placeholder is listed once,
// malformed ones like "{{bad name}}" and "{{}}" give no field, a prefixed SVG namespace still
// counts, and an id on a non-text element such as rect gives none.
TEST(TemplateTitle, FieldsAreItsIdentifiedTextsThenItsPlaceholders) {
  struct Case {
    const char* svg;
    std::vector<std::string> names;
  } cases[] = {
      {kLowerThird, {"name", "role", "place", "unset"}},
      {"<svg xmlns='http://www.w3.org/2000/svg'><text>{{a}} {{b}} {{a}} {{bad name}} {{}}</text></svg>", {"a", "b"}},
      {"<svg:svg xmlns:svg='http://www.w3.org/2000/svg'><svg:text id='t1'>x</svg:text></svg:svg>", {"t1"}},
      {"<svg xmlns='http://www.w3.org/2000/svg'><rect id='box'/><text>plain</text></svg>", {}},
      // Only text that is drawn holds placeholders: not a style sheet, a script or a title.
      {"<svg xmlns='http://www.w3.org/2000/svg'><style>.a{fill:{{colour}}}</style><title>{{t}}</title>"
       "<script>{{s}}</script><text><tspan>{{drawn}}</tspan></text></svg>",
       {"drawn"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(imaging::TemplateFieldNames(c.svg, names, &why)) << c.svg << ": " << why;
    EXPECT_EQ(names, c.names) << c.svg;
  }
}

TEST(TemplateTitle, ValuesGoInAsTextInTheirPlaces) {
  const std::string out = Filled(kLowerThird, {{"name", "Anna Kowalski"}, {"role", "Mayor"}, {"place", "Gdańsk"}});
  // The output is serialized again rather than copied: the template's single-quoted attributes
  // come back double-quoted, as the tspan check on the next lines shows.
  EXPECT_NE(out.find(">Anna Kowalski</text>"), std::string::npos) << out;
  // The first piece of a text takes the value and keeps its place; the others empty.
  EXPECT_NE(out.find("<tspan x=\"10\">Mayor</tspan><tspan x=\"10\" dy=\"12\"></tspan>"), std::string::npos) << out;
  EXPECT_NE(out.find(">Gdańsk !</text>"), std::string::npos) << out;
  // A field not given keeps the template's own text.
  EXPECT_NE(Filled(kLowerThird, {{"place", "x"}}).find(">Name Here<"), std::string::npos);
  // A value that looks like a placeholder stays as it is typed.
  EXPECT_NE(Filled(kLowerThird, {{"name", "{{place}}"}, {"place", "P"}}).find(">{{place}}</text>"),
            std::string::npos);
}

TEST(TemplateTitle, MarkupInAValueIsShownNeverRead) {
  // The value mixes a tag with an attribute, a bare ampersand, bold tags, a CDATA end "]]>", an
  // entity that is already escaped and a comment. Each must come out escaped, so "&amp;" becomes
  // "&amp;amp;".
  const std::string value = "<tspan fill='red'>A</tspan> & <b>B</b> ]]> &amp; <!-- x -->";
  const std::string out = Filled(kLowerThird, {{"name", value}});
  EXPECT_EQ(out.find("<tspan fill='red'>"), std::string::npos) << out;
  EXPECT_NE(out.find("&lt;tspan fill='red'&gt;A&lt;/tspan&gt; &amp; &lt;b&gt;B&lt;/b&gt; ]]&gt; &amp;amp; &lt;!-- x "
                     "--&gt;"),
            std::string::npos)
      << out;
  // Drawn, no pixel is the red the markup asks for.
  std::string why;
  const imaging::Raster r = imaging::RenderTemplate(kLowerThird, {{"name", value}}, &why);
  ASSERT_FALSE(r.empty()) << why;
  for (int y = 0; y < r.height(); ++y) {
    for (int x = 0; x < r.width(); ++x) {
      // Pixels are packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
      const std::uint32_t p = r.row(y)[x];
      // A pixel counts as red when red is above 200 and green and blue are below 60. The #102040
      // backdrop and the white or grey text are far from that, so a hit means the value's fill
      // attribute was obeyed.
      ASSERT_FALSE(((p >> 16) & 255) > 200 && ((p >> 8) & 255) < 60 && (p & 255) < 60) << x << "," << y;
    }
  }
}

TEST(TemplateTitle, BadFieldsAreRefusedWithTheirReason) {
  struct Case {
    TemplateFields fields;
    const char* said;
  } cases[] = {
      {{{"name", std::string(201, 'x')}}, "field 'name' is 201 characters long; at most 200"},
      {{{"name", "line\nbreak"}}, "field 'name' holds a control character"},
      {{{"name", std::string("\xC3\x28")}}, "not UTF-8"},
      {{{"na me", "x"}}, "a field's name is 1 to 64 letters"},
      {{{"nmae", "x"}}, "the template has no field 'nmae' (it has name, role, place, unset)"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(Filled(kLowerThird, c.fields, &why), "FAILED");
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  // 200 characters of two bytes each are still 200 characters.
  std::string many;
  // Each "\xC5\x84" is one two-byte UTF-8 character, so the value is 400 bytes but 200 characters
  // and sits exactly at the limit.
  for (int i = 0; i < 200; ++i) many += "\xC5\x84";
  EXPECT_NE(Filled(kLowerThird, {{"name", many}}), "FAILED");
  TemplateFields tooMany;
  // This builds 33 distinct names, f0 to f32, which CheckFields must refuse on count alone, since
  // every name and value is valid.
  for (int i = 0; i < 33; ++i) tooMany["f" + std::to_string(i)] = "x";
  std::string why;
  EXPECT_FALSE(imaging::CheckFields(tooMany, &why));
}

// 300 nested g elements go past the nesting limit while staying well-formed, so only the depth
// check can refuse them.
TEST(TemplateTitle, BadTemplatesAreRefusedWithTheirReason) {
  std::string deep = "<svg xmlns='http://www.w3.org/2000/svg'>";
  for (int i = 0; i < 300; ++i) deep += "<g>";
  for (int i = 0; i < 300; ++i) deep += "</g>";
  deep += "</svg>";
  struct Case {
    std::string svg;
    const char* said;
  } cases[] = {
      {"<svg><text>", "not well-formed XML"},
      {"<html/>", "not an SVG drawing"},
      {deep, "nests deeper than"},
      {"<svg xmlns='http://www.w3.org/2000/svg'><text>x</text></svg>", "gives no size"},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='9000' height='10'/>", "titles are at most 8192x8192"},
      {std::string(imaging::kMaxTemplateBytes + 1, ' '), "larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    std::string why;
    // RenderTemplate reports a refusal as an empty Raster and fills why.
    EXPECT_TRUE(imaging::RenderTemplate(c.svg, {}, &why).empty()) << c.said;
    EXPECT_NE(why.find(c.said), std::string::npos) << c.said << ": " << why;
  }
}

// A listening socket on loopback that nothing may connect to.
struct Watchman {
  int fd = -1;
  int port = 0;
  // The address's port is zero from the value-initialization, so bind takes any free loopback port
  // and getsockname reads the chosen one back. None of these calls is checked.
  Watchman() {
    // Non-blocking, so that accept in Visited returns at once with -1 when no connection is
    // pending, instead of waiting.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Watchman() { close(fd); }
  bool Visited() const {
    // This takes at most one pending connection per call and closes it. A true result means
    // something connected since the previous call.
    const int c = accept(fd, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }
};

// Every external reference form is tried bare and again under a DOCTYPE with external entities.
// Each target is either the loopback server or the red file on disk.
TEST(TemplateTitle, LoadsNothingFromOutside) {
  test::TempDir dir;
  // A red picture beside the template and an SVG of red: neither may show.
  const std::string red = dir.Path("red.svg");
  {
    FILE* f = std::fopen(red.c_str(), "w");
    std::fputs("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'><rect width='40' height='40' "
               "fill='red'/></svg>",
               f);
    std::fclose(f);
  }
  Watchman server;
  const std::string http = "http://127.0.0.1:" + std::to_string(server.port);
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "xmlns:xi='http://www.w3.org/2001/XInclude' width='40' height='40'>";
  const std::string refs[] = {
      "<image href='" + http + "/a.png' width='40' height='40'/>",
      "<image xlink:href='file://" + red + "' width='40' height='40'/>",
      "<image href='red.svg' width='40' height='40'/>",
      "<use href='" + http + "/b.svg#r'/>",
      "<use href='file://" + red + "#r'/>",
      "<style>@import url(" + http + "/c.css);</style><rect width='40' height='40' fill='none'/>",
      "<rect width='40' height='40' fill='url(" + http + "/d.svg#p)'/>",
      "<rect width='40' height='40' style='fill:url(file://" + red + "#p)'/>",
      "<filter id='f'><feImage href='" + http + "/e.png'/></filter><rect width='40' height='40' filter='url(#f)'/>",
      "<xi:include href='" + http + "/f.svg'/>",
      "<xi:include href='file://" + red + "' parse='xml'/>",
      "<text id='t' y='20'>{{t}}</text>",
  };
  for (const std::string& ref : refs) {
    SCOPED_TRACE(ref);
    // The second variant declares two SYSTEM entities, one at the server and one at the red file,
    // and uses both inside a drawn text element.
    for (const std::string& svg : {head + ref + "</svg>",
                                   "<!DOCTYPE svg [<!ENTITY x SYSTEM '" + http + "/g'><!ENTITY y SYSTEM 'file://" + red +
                                       "'>]>" + head + "<text y='20'>&x;&y;</text>" + ref + "</svg>"}) {
      std::string why;
      // Only the placeholder reference gets a value: an image tag aimed at the server, which must
      // be drawn as text and never fetched.
      const TemplateFields fields = ref.find("{{t}}") != std::string::npos
                                        ? TemplateFields{{"t", "<image href='" + http + "/h.png'/>"}}
                                        : TemplateFields{};
      const imaging::Raster r = imaging::RenderTemplate(svg, fields, &why);
      // External references are to be ignored, not to make the template refused, so the rest must
      // still render.
      ASSERT_FALSE(r.empty()) << why;
      {
        for (int y = 0; y < r.height(); ++y) {
          // 0xFFFF0000 is opaque pure red in the packing used above, the colour of the red file.
          for (int x = 0; x < r.width(); ++x) ASSERT_NE(r.row(y)[x], 0xFFFF0000u) << x << "," << y;
        }
      }
      // Checked after every render, so the first render that connects fails at once.
      EXPECT_FALSE(server.Visited());
    }
  }
}

// TemplateFillPath appends "#fill-" and a suffix to the template path. Equal template and fields
// give an equal path, and a different value or template gives a different one.
TEST(TemplateTitle, AFilledTemplateIsNamedByItsPathAndItsFields) {
  const std::u16string t = u"/shows/lower-third.svg";
  std::string why;
  const std::u16string a = TemplateFillPath(t, {{"name", "Anna"}}, &why);
  ASSERT_FALSE(a.empty()) << why;
  EXPECT_EQ(a.rfind(t + u"#fill-", 0), 0u);
  EXPECT_EQ(TemplateFillPath(t, {{"name", "Anna"}}), a);
  EXPECT_NE(TemplateFillPath(t, {{"name", "Bob"}}), a);
  EXPECT_NE(TemplateFillPath(u"/shows/other.svg", {{"name", "Anna"}}), a);
  // Filling a fill path fills its template.
  EXPECT_EQ(TemplateFillPath(a, {{"name", "Anna"}}), a);
  // With no fields there is nothing to fill, and the bare template path comes back.
  EXPECT_EQ(TemplateFillPath(t, {}), t);
  std::u16string back;
  TemplateFields fields;
  ASSERT_TRUE(FindTemplateFill(a, back, fields));
  EXPECT_EQ(back, t);
  EXPECT_EQ(fields, (TemplateFields{{"name", "Anna"}}));
  EXPECT_EQ(TitleFilePath(a), t);
  EXPECT_TRUE(IsTemplatePath(a));
  // The .svg extension is matched without regard to case.
  EXPECT_TRUE(IsTemplatePath(u"/x/Y.SVG"));
  struct Refused {
    std::u16string path;
    const char* said;
  } refused[] = {
      {u"/shows/logo.png", "is not a template"},
      {u"/" + std::u16string(240, u'a') + u".svg", "too long"},
  };
  for (const Refused& r : refused) {
    EXPECT_TRUE(TemplateFillPath(r.path, {{"name", "x"}}, &why).empty());
    EXPECT_NE(why.find(r.said), std::string::npos) << why;
  }
  // A fill path this process never made, and a picture's path.
  EXPECT_FALSE(FindTemplateFill(t + u"#fill-0000000000000000", back, fields, &why));
  EXPECT_NE(why.find("no longer known"), std::string::npos);
  EXPECT_FALSE(FindTemplateFill(u"/x/logo.png", back, fields));
  EXPECT_EQ(TitleFilePath(u"/x/logo.png#fill-0123456789abcdef"), u"/x/logo.png#fill-0123456789abcdef");
}

// This overwrites the file with text and checks no errors.
void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

TEST(TemplateTitle, SessionFilesKeepTheFieldsAndOlderReadersTheRest) {
  test::TempDir dir;
  const std::string svg = dir.Path("lower-third.svg");
  WriteText(svg, kLowerThird);
  // The three entries are a picture, a filled template and the same template with no fields, so
  // one SVG path appears both filled and bare.
  auto r = std::make_unique<CSessionRecord>();
  r->count = 3;
  CopyFixed(r->paths[0], FromUtf8(dir.Path("logo.png")));
  CopyFixed(r->titles[0], u"Logo");
  const TemplateFields anna{{"name", "Anna <Kowalski> & Co"}, {"role", "Mayor"}};
  CopyFixed(r->paths[1], TemplateFillPath(FromUtf8(svg), anna));
  CopyFixed(r->titles[1], u"Anna");
  CopyFixed(r->paths[2], FromUtf8(svg));
  CopyFixed(r->titles[2], u"Empty");
  const std::string file = dir.Path("show.qxs");
  std::string why;
  ASSERT_TRUE(WriteSessionFile(*r, file, &why)) << why;

  auto back = std::make_unique<CSessionRecord>();
  ASSERT_TRUE(ReadSessionFile(file, *back, &why)) << why;
  ASSERT_EQ(back->count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::u16string(back->paths[i]), std::u16string(r->paths[i])) << i;
    EXPECT_EQ(std::u16string(back->titles[i]), std::u16string(r->titles[i])) << i;
  }
  std::u16string t;
  TemplateFields fields;
  ASSERT_TRUE(FindTemplateFill(back->paths[1], t, fields));
  EXPECT_EQ(fields, anna);

  // What a reader that knows no fields sees: every Path a plain path.
  FILE* f = std::fopen(file.c_str(), "r");
  // At most 64 KiB are read, enough for this three-entry file.
  std::string text(1 << 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  EXPECT_NE(text.find("<Path>" + svg + "</Path>"), std::string::npos) << text;
  EXPECT_EQ(text.find("#fill-"), std::string::npos) << text;
  EXPECT_NE(text.find("<Field name=\"name\">Anna &lt;Kowalski&gt; &amp; Co</Field>"), std::string::npos) << text;
}

TEST(TemplateTitle, PicturesAreKeptByTemplateAndValues) {
  test::TempDir dir;
  const std::string svg = dir.Path("bug.svg");
  WriteText(svg, kLowerThird);
  // Settled: a file changed in the last seconds is read again each time.
  const std::string touch = "touch -d '1 hour ago' '" + svg + "'";
  ASSERT_EQ(std::system(touch.c_str()), 0);
  // The cache is built with 64 MiB (64 << 20 bytes).
  CTitlePictures pictures(std::size_t{64} << 20);
  const std::u16string anna = TemplateFillPath(FromUtf8(svg), {{"name", "Anna"}});
  const std::u16string bob = TemplateFillPath(FromUtf8(svg), {{"name", "Bob"}});
  std::string why;
  const auto a = pictures.Get(anna.c_str(), ImageAlpha::Opaque, &why);
  ASSERT_TRUE(a) << why;
  const auto b = pictures.Get(bob.c_str(), ImageAlpha::Opaque, &why);
  ASSERT_TRUE(b) << why;
  // Two fills of one template are two distinct pictures, each drawn once.
  EXPECT_EQ(pictures.decodes(), 2u);
  EXPECT_NE(a->width() * a->height(), 0);
  // The same fill path returns the very same held picture without drawing again.
  EXPECT_EQ(pictures.Get(anna.c_str(), ImageAlpha::Opaque).get(), a.get());
  EXPECT_EQ(pictures.decodes(), 2u);
  // A template keeps its alpha whatever the setting says of pictures.
  EXPECT_EQ(a->row(59)[199] >> 24, 0xFFu);  // the backdrop
  WriteText(dir.Path("clear.svg"),
            "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><text id='n' y='9'>x</text></svg>");
  const auto c = pictures.Get(FromUtf8(dir.Path("clear.svg")).c_str(), ImageAlpha::Opaque, &why);
  ASSERT_TRUE(c) << why;
  // Nothing is drawn at (0, 0) of clear.svg, and the pixel stays fully transparent even though
  // Opaque was asked for. This is the third draw.
  EXPECT_EQ(c->row(0)[0] >> 24, 0u);
  // A changed template is drawn again.
  WriteText(svg, std::string(kLowerThird).replace(std::string(kLowerThird).find("#102040"), 7, "#204010"));
  ASSERT_EQ(std::system(("touch -d '30 minutes ago' '" + svg + "'").c_str()), 0);
  const auto again = pictures.Get(anna.c_str(), ImageAlpha::Opaque, &why);
  ASSERT_TRUE(again) << why;
  // The count is 4: anna, bob, clear.svg, and now anna drawn again from the changed file.
  EXPECT_EQ(pictures.decodes(), 4u);
  // The backdrop corner now has the new colour.
  EXPECT_NE(again->row(59)[199], a->row(59)[199]);
}

}  // namespace
}  // namespace vordic
