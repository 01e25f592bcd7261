// EMF titles: read at their header's size, drawn with the colours their
// records give, refused when damaged or too large, and never a reason to read
// another file.

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "overlay/title_image.h"
#include "platform/com/fixed_string.h"
#include "platform/imaging/metafile.h"
#include "platform/imaging/raster.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

imaging::Raster Decode(const std::string& path, std::string* why = nullptr) {
  return DecodeTitleImage(FromUtf8(path).c_str(), ImageAlpha::Opaque, why);
}

imaging::Raster DecodeBytes(const std::vector<std::uint8_t>& bytes, std::string* why = nullptr) {
  return imaging::DecodeImageBytes(bytes, why);
}

// The test picture: a frame of 1000 x 500 hundredths of a millimetre on a
// device of 4 pixels a millimetre is 40 x 20 pixels; in it a rectangle from
// (10, 5) to (30, 15) in colour 0x2080C0.
constexpr std::uint32_t kColour = 0x2080C0;
std::vector<std::uint8_t> BoxEmf(const std::array<int, 4>& frame = {0, 0, 1000, 500}) {
  return test::Emf(frame, test::EmfFilledRectangle({10, 5, 30, 15}, kColour));
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> b, std::size_t keep) {
  b.resize(keep);
  return b;
}

TEST(EmfTitle, OpensAtItsFrameSizeWithItsColours) {
  test::TempDir dir;
  test::WriteBytes(dir.Path("box.emf"), BoxEmf());
  std::string why;
  const auto r = Decode(dir.Path("box.emf"), &why);
  ASSERT_FALSE(r.empty()) << why;
  ASSERT_EQ(r.width(), 40);
  ASSERT_EQ(r.height(), 20);
  // Inside the rectangle, clear of its antialiased edges: the colour, opaque.
  for (int y = 6; y <= 13; ++y) {
    for (int x = 11; x <= 28; ++x) ASSERT_EQ(r.row(y)[x], 0xFF000000u | kColour) << x << "," << y;
  }
  // Nothing drawn: transparent black, read as opaque as the default setting has it.
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{39, 19}, std::pair{8, 10}, std::pair{32, 10}, std::pair{20, 3}, std::pair{20, 17}}) {
    EXPECT_EQ(r.row(y)[x], 0xFF000000u) << x << "," << y;
  }
}

TEST(EmfTitle, TheDecoderItselfGivesStraightAlpha) {
  std::string why;
  const auto r = imaging::DecodeEmf(BoxEmf(), &why);
  ASSERT_FALSE(r.empty()) << why;
  EXPECT_EQ(r.row(10)[20], 0xFF000000u | kColour);
  EXPECT_EQ(r.row(0)[0], 0u);
  EXPECT_EQ(r.row(19)[39], 0u);
  // An edge pixel, half covered: partly transparent, its colour unpremultiplied
  // back to within one step of the rectangle's.
  const std::uint32_t edge = r.row(10)[9];
  EXPECT_GT(edge >> 24, 0u);
  EXPECT_LT(edge >> 24, 255u);
  for (int shift : {16, 8, 0}) {
    EXPECT_NEAR(static_cast<int>(edge >> shift & 0xFF), static_cast<int>(kColour >> shift & 0xFF), 1) << shift;
  }
}

TEST(EmfTitle, TheFrameMayStartAnywhere) {
  // The frame's corner at (250, 125) hundredths of a millimetre is pixel
  // (10, 5): the rectangle lands in the picture's top-left corner.
  std::string why;
  const auto r = DecodeBytes(BoxEmf({250, 125, 1250, 625}), &why);
  ASSERT_FALSE(r.empty()) << why;
  ASSERT_EQ(r.width(), 40);
  ASSERT_EQ(r.height(), 20);
  EXPECT_EQ(r.row(0)[0], 0xFF000000u | kColour);
  EXPECT_EQ(r.row(8)[18], 0xFF000000u | kColour);
  // Outside the drawing the picture is transparent; whether that counts is
  // the title layer's choice.
  EXPECT_EQ(r.row(5)[25], 0u);
  EXPECT_EQ(r.row(15)[5], 0u);
}

TEST(EmfTitle, SizeIsReadFromTheHeaderAlone) {
  imaging::EmfSize size;
  // Records that are not there do not matter to the size.
  auto header = BoxEmf({-500, 250, 25 * 300 - 500, 250 + 25 * 7});
  header.resize(108);
  ASSERT_TRUE(imaging::ReadEmfSize(header, size));
  EXPECT_EQ(size.width, 300);
  EXPECT_EQ(size.height, 7);
  EXPECT_EQ(size.left, -20);
  EXPECT_EQ(size.top, 10);
}

TEST(EmfTitle, OversizedPicturesAreRefusedFromTheirHeaders) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* size;
  } cases[] = {
      {"OneColumnTooWide", BoxEmf({0, 0, 25 * 8193, 25}), "8193x1"},
      {"OneRowTooTall", BoxEmf({0, 0, 25, 25 * 8193}), "1x8193"},
      {"Huge", BoxEmf({0, 0, 2000000000, 1000000000}), "80000000x40000000"},
  };
  for (const auto& c : cases) {
    // Cut short too: the size is refused before a record is looked at.
    const auto cut = Cut(c.bytes, c.bytes.size() - 20);
    for (const auto& bytes : {c.bytes, cut}) {
      std::string why;
      EXPECT_TRUE(DecodeBytes(bytes, &why).empty()) << c.name;
      EXPECT_EQ(why, std::string("the picture is ") + c.size + "; titles are at most 8192x8192") << c.name;
    }
  }
  // The largest allowed side still opens.
  std::string why;
  const auto edge = DecodeBytes(BoxEmf({0, 0, 25 * 8192, 25}), &why);
  ASSERT_FALSE(edge.empty()) << why;
  EXPECT_EQ(edge.width(), 8192);
  EXPECT_EQ(edge.height(), 1);
}

std::vector<std::uint8_t> Le32s(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> b;
  for (std::uint32_t v : values) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return b;
}

std::vector<std::uint8_t> WithField(std::vector<std::uint8_t> b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return b;
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EmfTitle, DamagedFilesAreRefusedWithAReason) {
  const auto good = BoxEmf();
  const std::size_t n = good.size();
  const std::vector<std::uint8_t> header(good.begin(), good.begin() + 108);
  const auto eof = Le32s({14, 20, 0, 16, 20});
  // A polygon record (type, size, bounds, count, points) that claims a
  // million points and holds one.
  const auto polygon = Le32s({3, 36, 0, 0, 0, 0, 1000000, 1, 1});
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"NoEndOfFileRecord", Cut(good, n - 20), "cut short"},
      {"CutInTheLastRecord", Cut(good, n - 6), "cut short"},
      {"CutInTheHeader", Cut(good, 60), "too short for an EMF header"},
      {"HeaderLongerThanTheFile", WithField(header, 4, 4096), "EMF header is damaged"},
      {"RecordOfSizeZero", Join(Join(header, Le32s({37, 0})), eof), "impossible size"},
      {"RecordOfOddSize", Join(Join(header, Le32s({37, 10, 1})), eof), "impossible size"},
      {"RecordPromisingMore", Join(Join(header, polygon), eof), "does not hold what it claims"},
      {"SecondHeader", Join(Join(header, header), eof), "second header"},
      {"GarbageAfterTheHeader", Join(header, std::vector<std::uint8_t>(64, 0xA5)), "cut short"},
      {"EmptyFrameAndBounds", test::Emf({0, 0, 0, 0}), "empty picture frame"},
      {"NoDeviceSize", WithField(good, 72, 0), "reference device"},
      {"NegativeMillimetres", WithField(WithField(good, 80, 0xFFFFFFFF), 100, 0), "reference device"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_TRUE(DecodeBytes(c.bytes, &why).empty()) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  std::string why;
  EXPECT_TRUE(DecodeBytes(std::vector<std::uint8_t>(imaging::kMaxEmfBytes + 4, 0), &why).empty());
  std::vector<std::uint8_t> big = good;
  big.resize(imaging::kMaxEmfBytes + 4);
  EXPECT_TRUE(DecodeBytes(big, &why).empty());
  EXPECT_NE(why.find("larger than 16 MiB"), std::string::npos) << why;
}

TEST(EmfTitle, WithoutMicrometresTheMillimetresGiveTheScale) {
  // Extension 2 left out: the header ends after its millimetres.
  auto b = BoxEmf();
  b = WithField(b, 100, 0);
  b = WithField(b, 104, 0);
  std::string why;
  const auto r = DecodeBytes(b, &why);
  ASSERT_FALSE(r.empty()) << why;
  EXPECT_EQ(r.width(), 40);
  EXPECT_EQ(r.height(), 20);
}

TEST(EmfTitle, UnpremultiplyRoundsAndClearsTheTransparent) {
  std::vector<std::uint32_t> p = {0xFF123456, 0x80402000, 0x00FFFFFF, 0x01010101, 0x40FF0000, 0x00000000};
  imaging::Unpremultiply(p.data(), p.size());
  EXPECT_EQ(p[0], 0xFF123456u);  // opaque: unchanged
  EXPECT_EQ(p[1], 0x80804000u);  // 64*255/128 = 127.5 -> 128, 32*255/128 = 63.75 -> 64
  EXPECT_EQ(p[2], 0u);           // alpha 0 gives 0
  EXPECT_EQ(p[3], 0x01FFFFFFu);
  EXPECT_EQ(p[4], 0x40FF0000u);  // more colour than alpha allows: held at 255
  EXPECT_EQ(p[5], 0u);
}

// What the picture's records carry into the SVG stays in memory. Text in an
// EMF can write its own markup into the converter's SVG: a drawing that names
// anything outside itself is refused before librsvg sees it, and librsvg,
// given no base file, would not read it anyway. The same image as a data: URL
// does show, which proves the markup gets through and the checks would see a
// load.
std::string Base64(const std::vector<std::uint8_t>& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t v =
        in[i] << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
  }
  return out;
}

class ExternalImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Red, each way an SVG can take something in from outside.
    std::ofstream(dir_.Path("red.svg")) << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                                           "<rect id='x' width='40' height='20' fill='#FF0000'/>"
                                           "<pattern id='p' width='40' height='20' patternUnits='userSpaceOnUse'>"
                                           "<rect width='40' height='20' fill='#FF0000'/></pattern></svg>";
    std::ofstream(dir_.Path("red.xml")) << "<rect xmlns='http://www.w3.org/2000/svg' width='40' height='20' "
                                           "fill='#FF0000'/>";
    std::ofstream(dir_.Path("red.css")) << "rect { fill: #FF0000 }";
    auto red = imaging::Raster::Allocate(40, 20);
    std::fill_n(red.pixels(), 40 * 20, 0xFFFF0000u);
    ASSERT_TRUE(imaging::WritePng(dir_.Path("red.png"), red));
    std::ifstream f(dir_.Path("red.png"), std::ios::binary);
    png_.assign(std::istreambuf_iterator<char>(f), {});
  }
  // An EMF whose text breaks out of its CDATA section into an <image>.
  std::vector<std::uint8_t> EmfShowing(const std::string& href) {
    return test::Emf(
        {0, 0, 1000, 500},
        test::EmfText(
            0, 0, "]]></text><image x='0' y='0' width='40' height='20' xlink:href='" + href + "'/><text><![CDATA["));
  }
  bool ShowsRed(const imaging::Raster& r) { return !r.empty() && r.row(10)[20] == 0xFFFF0000u; }

  test::TempDir dir_;
  std::vector<std::uint8_t> png_;
};

TEST_F(ExternalImage, NamedInAnEmfIsRefused) {
  for (const std::string& href : {"file://" + dir_.Path("red.png"), dir_.Path("red.png"), std::string("red.png"),
                                  std::string("http://127.0.0.1:9/red.png")}) {
    std::string why;
    EXPECT_TRUE(DecodeBytes(EmfShowing(href), &why).empty()) << href;
    EXPECT_NE(why.find("holds a reference"), std::string::npos) << href << ": " << why;
  }
  std::string why;
  EXPECT_TRUE(ShowsRed(DecodeBytes(EmfShowing("data:image/png;base64," + Base64(png_)), &why))) << why;
}

// librsvg on its own, given markup the converter check would refuse.
TEST_F(ExternalImage, NamedInSvgIsNotRead) {
  const std::string file = "file://" + dir_.Path("red.png");
  const std::string svgFile = "file://" + dir_.Path("red.svg");
  const std::string xmlFile = "file://" + dir_.Path("red.xml");
  const std::string open =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "xmlns:xi='http://www.w3.org/2001/XInclude' width='40' height='20'>";
  const std::string image = "<image x='0' y='0' width='40' height='20' ";
  for (const std::string& svg : {
           open + image + "xlink:href='" + file + "'/></svg>",
           open + image + "href='" + file + "'/></svg>",
           open + image + "xlink:href='red.png'/></svg>",
           open + image + "xlink:href='" + svgFile + "'/></svg>",
           open + "<rect width='40' height='20' fill='url(" + svgFile + "#p)'/></svg>",
           open + "<use xlink:href='" + svgFile + "#x'/></svg>",
           open + "<style>@import url(file://" + dir_.Path("red.css") +
               ");</style><rect width='40' height='20'/></svg>",
           open + "<xi:include href='" + xmlFile + "' parse='xml'/></svg>",
           "<!DOCTYPE svg [<!ENTITY red SYSTEM '" + xmlFile + "'>]>" + open + "&red;</svg>",
       }) {
    std::string why;
    const auto r = imaging::RenderSvg(svg, 40, 20, &why);
    EXPECT_FALSE(ShowsRed(r)) << svg;
  }
  std::string why;
  EXPECT_TRUE(ShowsRed(imaging::RenderSvg(
      open + image + "xlink:href='data:image/png;base64," + Base64(png_) + "'/></svg>", 40, 20, &why)))
      << why;
}

// A face name of 32 UTF-16 units, for EXTCREATEFONTINDIRECTW.
std::vector<std::uint8_t> Face(const std::string& name) {
  std::vector<std::uint8_t> b;
  for (std::size_t i = 0; i < 32; ++i) b.insert(b.end(), {static_cast<std::uint8_t>(i < name.size() ? name[i] : 0), 0});
  return b;
}

// A font of the given height and face, selected, then text.
std::vector<std::uint8_t> EmfWithFont(int height, const std::string& face, const std::string& text) {
  auto records = test::EmfRecord(82, {1, static_cast<std::uint32_t>(height), 0, 0, 0, 400, 0, 0}, Face(face));
  for (const auto& r : {test::EmfRecord(37, {1}), test::EmfText(0, 10, text)}) {
    records.insert(records.end(), r.begin(), r.end());
  }
  return test::Emf({0, 0, 1000, 500}, records);
}

// librsvg 2.54 aborts the whole process (a Rust panic, "assertion failed:
// h >= 0.0" in text.rs) on text about 2^21 units high.
// A 408-byte EMF whose world transform scales by 2^47: Cairo, turning the
// curves into lines at that size, took gigabytes and seconds.
TEST(EmfTitle, DrawingFarOutIsRefused) {
  auto records = test::EmfRecord(
      35, {std::bit_cast<std::uint32_t>(2e14f), 0, 0, std::bit_cast<std::uint32_t>(1.0f), 0, 0});  // SETWORLDTRANSFORM
  const auto ellipse = test::EmfRecord(42, {2, 2, 18, 12});
  records.insert(records.end(), ellipse.begin(), ellipse.end());
  std::string why;
  EXPECT_TRUE(DecodeBytes(test::Emf({0, 0, 1000, 500}, records), &why).empty());
  EXPECT_NE(why.find("draws too far out"), std::string::npos) << why;
  EXPECT_FALSE(imaging::CheckConvertedSvg("<svg><path d='M 0,0 L 2000000,0'/></svg>", &why));
  EXPECT_NE(why.find("draws too far out"), std::string::npos) << why;
  EXPECT_TRUE(imaging::CheckConvertedSvg("<svg><path d='M 0,0 L 1000000,0 A 5 5 0 1 0 9 9 Z'/></svg>", &why)) << why;
}

// Cairo leaks each font FreeType refuses, from 65536 pixels up, however the
// size is reached.
TEST(EmfTitle, TextTooLargeToDrawIsRefused) {
  for (int height : {-3000000, 3000000, -100000, 16385}) {
    std::string why;
    EXPECT_TRUE(DecodeBytes(EmfWithFont(height, "Sans", "Title"), &why).empty()) << height;
    EXPECT_NE(why.find("text is too large to draw"), std::string::npos) << height << ": " << why;
  }
  // A 12-unit font under a world transform that scales by 10000.
  auto scaled = test::EmfRecord(35, {std::bit_cast<std::uint32_t>(10000.0f), 0, 0,
                                     std::bit_cast<std::uint32_t>(10000.0f), 0, 0});  // SETWORLDTRANSFORM
  const auto font = EmfWithFont(-12, "Sans", "Title");
  auto records = std::vector<std::uint8_t>(font.begin() + 108, font.end() - 20);
  records.insert(records.begin(), scaled.begin(), scaled.end());
  std::string why;
  EXPECT_TRUE(DecodeBytes(test::Emf({0, 0, 1000, 500}, records), &why).empty());
  EXPECT_NE(why.find("text is too large to draw"), std::string::npos) << why;
}

// libemf2svg reads text set as glyph numbers through fontconfig and then
// calls FcFini(), which brings down fontconfig under Pango: that text is left
// out, and the user told.
TEST(EmfTitle, GlyphIndexTextIsLeftOutWithAWarning) {
  auto text = test::EmfText(0, 10, "Title");
  text[52] |= 0x10;  // ETO_GLYPH_INDEX in fOptions
  auto records = test::EmfFilledRectangle({10, 5, 30, 15}, kColour);
  records.insert(records.end(), text.begin(), text.end());
  const auto emf = test::Emf({0, 0, 1000, 500}, records);
  std::string why, warning;
  const auto r = imaging::DecodeImageBytes(emf, &why, &warning);
  ASSERT_FALSE(r.empty()) << why;
  EXPECT_EQ(r.row(10)[20], 0xFF000000u | kColour);
  EXPECT_NE(warning.find("glyph numbers was left out (1 piece)"), std::string::npos) << warning;
  warning = "stale";
  ASSERT_FALSE(imaging::DecodeImageBytes(BoxEmf(), &why, &warning).empty());
  EXPECT_EQ(warning, "");
}

TEST(EmfTitle, MarkupSmuggledInByTextIsRefused) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"StyleSheet", EmfWithFont(-12, "Sans", "]]></text><style>text{font-size:3000000px}</style><text><![CDATA["),
       "an element \"style\""},
      {"StyleAttribute",
       EmfWithFont(-12, "Sans", "]]></text><text style='font-size:3000000px'>x</text><text><![CDATA["), "a style"},
      {"Filter", EmfWithFont(-12, "Sans", "]]></text><filter id='f'/><text><![CDATA["), "an element \"filter\""},
      {"FaceName", EmfWithFont(-12, "Sans\" letter-spacing=\"9", "Title"), "an attribute \"letter-spacing\""},
      {"DeepGroups",
       EmfWithFont(
           -12, "Sans",
           "]]></text>" +
               [] {
                 std::string g;
                 for (int i = 0; i < 70; ++i) g += "<g>";
                 for (int i = 0; i < 70; ++i) g += "</g>";
                 return g;
               }() +
               "<text><![CDATA["),
       "nested deeper"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_TRUE(DecodeBytes(c.bytes, &why).empty()) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

TEST(EmfTitle, ConverterOutputPassesTheCheck) {
  const std::string svg =
      "<?xml version=\"1.0\"  encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"40.0000\" height=\"20.0000\">\n<g transform=\"translate(-0.0000, -0.0000)\">\n"
      "<rect x=\"10.0000\" y=\"5.0000\" width=\"20.0000\" height=\"10.0000\"  fill=\"#2080C0\" "
      "stroke-width=\"1px\" stroke=\"#2080C0\" />\n"
      "<path style=\"fill:#2080c0\" d=\"M 0,0 L 1,1 Z\" /><path style=\"fill:url(#img-3-ref);\" d=\"M 0,0 Z\" />"
      "<text font-family=\"Sans\" fill=\"#000000\" transform=\"rotate(-45, 2.0000, 12.8000) translate(0, 10.8000)\" "
      "style =\"white-space:pre;\" x=\"2.0000\" y=\"2.0000\" font-size=\"12.0000\" ><![CDATA[Title]]></text>\n"
      "<defs><image id=\"img-1\" x=\"0\" y=\"0\" width=\"2\" height=\"2\" xlink:href=\"data:image/png;base64,iVBO\" "
      "preserveAspectRatio=\"none\" /><pattern id=\"img-1-ref\" x=\"0\" y=\"0\" width=\"2\" height=\"2\" "
      "patternUnits=\"userSpaceOnUse\" >\n<use id=\"img-1-ign\" xlink:href=\"#img-1\" /></pattern></defs>\n"
      "<defs><clipPath id=\"clip-2\"><path d=\"M 0 0 L 4 4 Z\" /></clipPath></defs>\n"
      "<g transform=\"matrix(2.0000 0.0000 0.0000 2.0000 0.0000 0.0000)\">\n<text font-size=\"8000\">x</text></g>\n"
      "</g>\n</svg>\n";
  std::string why;
  EXPECT_TRUE(imaging::CheckConvertedSvg(svg, &why)) << why;
  // Text made too large by the groups around it, or by what it inherits.
  for (const char* large :
       {"<svg><g transform='matrix(2 0 0 2 0 0)'><text font-size='9000'>x</text></g></svg>",
        "<svg><g transform='scale(100000)'><text font-size='1'>x</text></g></svg>",
        "<svg><g transform='scale(0.001)'><text font-size='3000000'>x</text></g></svg>",
        "<svg><g font-size='20000'><g><text>x</text></g></g></svg>",
        "<svg><g transform='skewX(89.9999)'><text font-size='10'>x</text></g></svg>",
        "<svg><g transform='scale(2000)'><text>x</text></g></svg>",
        // Nothing to see, but librsvg aborts laying it out.
        "<svg><g transform='scale(200000)'><text font-size='0'> </text></g></svg>",
        "<svg><g transform='matrix(12544 4.6e24 1.8e8 1 0 0)'><text font-size='0'> </text></g></svg>"}) {
    EXPECT_FALSE(imaging::CheckConvertedSvg(large, &why)) << large;
    EXPECT_NE(why.find("too large to draw"), std::string::npos) << large << ": " << why;
  }
  // Not where the converter puts things, or not what it writes.
  for (const char* odd : {"<svg><defs><pattern id='p'><text font-size='9'>x</text></pattern></defs></svg>",
                          "<svg><defs><clipPath id='c'><text>x</text></clipPath></defs></svg>",
                          "<svg><g id='img-1'><text>x</text></g><use xlink:href='#img-1'/></svg>",
                          "<svg><defs><pattern id='p'><use xlink:href='#img-1'/></pattern></defs></svg>",
                          "<svg><defs><pattern id='p'><use xlink:href='#img-1' transform='scale(9)'/></pattern></defs>"
                          "</svg>",
                          "<svg><g transform='matrix(1 0 0 1)'/></svg>", "<svg><g transform='scale(1e400)'/></svg>",
                          "<svg><g><svg/></g></svg>", "<svg><text font-size='12em'>x</text></svg>",
                          "<svg><path d='M 0 0 L 10 10' stroke-dasharray='0.01,0.01'/></svg>",
                          "<svg><g transform='scale(0.001)'><path d='M 0 0 L 9 9' stroke-dasharray='5,5'/></g></svg>",
                          "<svg><rect width='10' height='10' fill='url(#img-1-ref)' transform='scale(100)'/>"
                          "<defs><pattern id='img-1-ref' width='100' height='100'/></defs></svg>",
                          "<svg><rect width='x'/></svg>"}) {
    EXPECT_FALSE(imaging::CheckConvertedSvg(odd, &why)) << odd;
    EXPECT_NE(why.find("which a metafile does not make"), std::string::npos) << odd << ": " << why;
  }
  EXPECT_FALSE(imaging::CheckConvertedSvg("<svg><image xlink:href='data:image/gif;base64,R0lG'/></svg>", &why));
  EXPECT_FALSE(imaging::CheckConvertedSvg("<svg><use xlink:href='other.svg#x'/></svg>", &why));
  EXPECT_FALSE(imaging::CheckConvertedSvg("<svg><rect fill='url(other.svg#p)'/></svg>", &why));
  EXPECT_FALSE(imaging::CheckConvertedSvg("<?xml-stylesheet href='a.css'?><svg/>", &why));
  EXPECT_FALSE(imaging::CheckConvertedSvg("<!DOCTYPE svg [<!ENTITY a 'b'>]><svg/>", &why));
  EXPECT_FALSE(imaging::CheckConvertedSvg("<svg><text font-size='nan'>x</text></svg>", &why));
  EXPECT_FALSE(imaging::CheckConvertedSvg("<svg><rect", &why));
  EXPECT_FALSE(imaging::CheckConvertedSvg("<g/>", &why));
}

}  // namespace
}  // namespace vordic
