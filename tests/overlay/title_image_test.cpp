/*
 * Exercises the title picture decoder through its two routes: a Targa reader chosen by the last
 * three characters of the name, and a platform decoder built on GraphicsMagick for everything
 * else. Each test writes bytes into a temporary directory with the support helpers, decodes them
 * through `Decode` or `DecodeTitleImage`, and checks the size, the pixels or the reason string.
 * Pixels compare as 32-bit values with alpha in the top byte, then red, green and blue, so the
 * stored Targa bytes B=1, G=2, R=3 read back as 0xFF030201. A few tests change `VORDIC_REGISTRY`
 * or `PATH` for the process and put them back at the end.
 */
#include "overlay/title_image.h"

#include <Magick++.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::MakeTarga;
using test::MakeTarga32;
using test::TargaFields;

// Decodes with the alpha forced opaque, so a kept alpha in a result shows the Targa reader did the
// work. The UTF-8 test path is turned into the decoder's UTF-16 form, and the failure reason goes
// to `why` when one is passed.
imaging::Raster Decode(const std::string& path, std::string* why = nullptr) {
  return DecodeTitleImage(FromUtf8(path).c_str(), ImageAlpha::Opaque, why);
}

// Two rows of two pixels: the first stored row red, the last blue.
std::vector<std::uint8_t> RedThenBlue32() { return {0, 0, 255, 200, 0, 0, 255, 201, 255, 0, 0, 100, 255, 0, 0, 101}; }

// Descriptor 0x08 gives 8 alpha bits with bit 5 clear, which marks a bottom-up file. The last
// stored row, blue with alpha 100, must therefore come out as row 0: stored bytes 255,0,0,100 read
// as 0x640000FF.
TEST(TargaReader, BottomUpFilesAreFlipped) {
  test::TempDir dir;
  TargaFields s{2, 2, 32, 0x08};
  test::WriteBytes(dir.Path("a.tga"), MakeTarga(s, RedThenBlue32()));
  const auto r = Decode(dir.Path("a.tga"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0x640000FFu);  // blue, alpha 100, on top
  EXPECT_EQ(r.row(0)[1], 0x650000FFu);
  EXPECT_EQ(r.row(1)[0], 0xC8FF0000u);
}

// Descriptor 0x28 adds bit 5, which marks a top-down file, so the stored order holds. The
// upper-case .TGA still reaches the Targa reader, because alpha 0xC8 survives the opaque request.
TEST(TargaReader, TopDownFilesAreNotFlipped) {
  test::TempDir dir;
  TargaFields s{2, 2, 32, 0x28};
  test::WriteBytes(dir.Path("a.TGA"), MakeTarga(s, RedThenBlue32()));
  const auto r = Decode(dir.Path("a.TGA"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0xC8FF0000u);
  EXPECT_EQ(r.row(1)[1], 0x650000FFu);
}

// With 24 bits and no alpha bits, each three bytes are blue, green and red, and the reader
// supplies alpha 0xFF.
TEST(TargaReader, TwentyFourBitPixelsAreOpaque) {
  test::TempDir dir;
  TargaFields s{3, 1, 24, 0x20};
  test::WriteBytes(dir.Path("a.tga"), MakeTarga(s, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto r = Decode(dir.Path("a.tga"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0xFF030201u);
  EXPECT_EQ(r.row(0)[1], 0xFF060504u);
  EXPECT_EQ(r.row(0)[2], 0xFF090807u);
}

// Five image-ID bytes follow the header and must be stepped over. Otherwise the pixel 10,20,30,40
// would not read as 0x281E140A, which is alpha 40, red 30, green 20 and blue 10.
TEST(TargaReader, ImageIdIsSkipped) {
  test::TempDir dir;
  TargaFields s{1, 1, 32, 0x28};
  s.idLength = 5;
  test::WriteBytes(dir.Path("id.tga"), MakeTarga(s, {10, 20, 30, 40}));
  const auto r = Decode(dir.Path("id.tga"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0x281E140Au);
}

// "titletga" has no dot, but its last three characters still pick the Targa reader.
TEST(TargaReader, ExtensionTestLooksOnlyAtTheLastThreeCharacters) {
  test::TempDir dir;
  test::WriteBytes(dir.Path("titletga"), MakeTarga32(1, 1, {0x80112233}));
  const auto r = Decode(dir.Path("titletga"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0x80112233u);  // alpha kept: the Targa reader read it
}

// One rejected header. `pixelBytes` bytes of filler follow the header, and `reason` must appear
// within the failure text.
struct BadTarga {
  const char* name;
  TargaFields fields;
  std::size_t pixelBytes;
  const char* reason;
};

// Lets gtest name a failing case by its label instead of dumping its bytes.
void PrintTo(const BadTarga& c, std::ostream* os) { *os << c.name; }

class TargaRejects : public ::testing::TestWithParam<BadTarga> {};

TEST_P(TargaRejects, FailsWithAReason) {
  const BadTarga& c = GetParam();
  test::TempDir dir;
  test::WriteBytes(dir.Path("bad.tga"), MakeTarga(c.fields, std::vector<std::uint8_t>(c.pixelBytes, 7)));
  std::string why;
  EXPECT_TRUE(Decode(dir.Path("bad.tga"), &why).empty());
  EXPECT_NE(why.find(c.reason), std::string::npos) << why;
}

// The pixel counts are chosen so that only the named fault is present. SixteenBit supplies 2x2x2
// bytes, and Truncated supplies 60 of the 64 bytes a 4x4 32-bit image needs. OneColumnTooWide
// carries all 8193x3 bytes, so only the side limit can fail it. The suffix generator uses each
// name, so names must stay unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, TargaRejects,
                         ::testing::Values(BadTarga{"RunLength", {2, 2, 32, 0x28, 10}, 16, "compressed"},
                                           BadTarga{"ColorMappedType", {2, 2, 32, 0x28, 1}, 16, "true-colour"},
                                           BadTarga{"ColorMapPresent", {2, 2, 32, 0x28, 2, 1}, 16, "colour-mapped"},
                                           BadTarga{"SixteenBit", {2, 2, 16, 0x28}, 8, "24- and 32-bit"},
                                           BadTarga{"ZeroWidth", {0, 2, 32, 0x28}, 16, "zero or negative"},
                                           BadTarga{"NegativeHeight", {2, -2, 32, 0x28}, 16, "zero or negative"},
                                           BadTarga{"Truncated", {4, 4, 32, 0x28}, 60, "shorter"},
                                           // Refused from the header alone, before the pixels are looked for.
                                           BadTarga{"AbsurdlyLarge", {32767, 32767, 32, 0x28}, 64, "at most 8192x8192"},
                                           BadTarga{
                                               "OneColumnTooWide", {8193, 1, 24, 0x28}, 8193 * 3, "at most 8192x8192"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Five bytes cannot hold the fixed 18-byte Targa header.
TEST(TargaReader, ShortHeaderFails) {
  test::TempDir dir;
  test::WriteBytes(dir.Path("short.tga"), {0, 0, 2, 0, 0});
  std::string why;
  EXPECT_TRUE(Decode(dir.Path("short.tga"), &why).empty());
  EXPECT_NE(why.find("too short"), std::string::npos);
}

// The reason carries the system's own text for a missing file.
TEST(TargaReader, MissingFileFails) {
  test::TempDir dir;
  std::string why;
  EXPECT_TRUE(Decode(dir.Path("none.tga"), &why).empty());
  EXPECT_NE(why.find("No such file"), std::string::npos);
}

// The in-memory reader must give the same four pixels as the file route and must refuse data even
// one byte short.
TEST(TargaReader, InMemoryReaderAgreesWithTheFileReader) {
  test::TempDir dir;
  const auto bytes = MakeTarga(TargaFields{2, 2, 32, 0x08}, RedThenBlue32());
  test::WriteBytes(dir.Path("m.tga"), bytes);
  const auto a = Decode(dir.Path("m.tga"));
  const auto b = DecodeTarga(bytes.data(), bytes.size());
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_TRUE(std::equal(a.pixels(), a.pixels() + 4, b.pixels()));
  EXPECT_TRUE(DecodeTarga(bytes.data(), bytes.size() - 1).empty());
}

// Alpha 0x40 is written, yet the opaque request yields 0xFF with the colour kept. 0x102030 times 6
// is 0x60C120, so no product spills into the alpha byte.
TEST(PlatformDecoder, PngDecodesOpaqueWhateverItsAlpha) {
  test::TempDir dir;
  auto src = imaging::Raster::Allocate(3, 2);
  for (int i = 0; i < 6; ++i) src.pixels()[i] = 0x40000000u | (0x102030u * (i + 1));
  ASSERT_TRUE(imaging::WritePng(dir.Path("t.png"), src));
  const auto r = Decode(dir.Path("t.png"));
  ASSERT_FALSE(r.empty());
  ASSERT_EQ(r.width(), 3);
  ASSERT_EQ(r.height(), 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.pixels()[i], 0xFF000000u | (0x102030u * (i + 1)));
}

// Only the alpha of the fully transparent pixel is checked under Keep. Under Opaque, its red
// colour must still come back with alpha 0xFF.
TEST(PlatformDecoder, PictureAlphaIsKeptOnlyWhenAsked) {
  test::TempDir dir;
  auto src = imaging::Raster::Allocate(2, 1);
  src.pixels()[0] = 0x00FF0000u;  // transparent red
  src.pixels()[1] = 0x80102030u;
  ASSERT_TRUE(imaging::WritePng(dir.Path("t.png"), src));
  const auto kept = DecodeTitleImage(FromUtf8(dir.Path("t.png")).c_str(), ImageAlpha::Keep);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.pixels()[0] >> 24, 0u);
  EXPECT_EQ(kept.pixels()[1], 0x80102030u);
  const auto opaque = Decode(dir.Path("t.png"));
  EXPECT_EQ(opaque.pixels()[0], 0xFFFF0000u);
  EXPECT_EQ(opaque.pixels()[1], 0xFF102030u);
  // A Targa's alpha is its own either way.
  test::WriteBytes(dir.Path("t.tga"), MakeTarga32(1, 1, {0x40112233}));
  EXPECT_EQ(Decode(dir.Path("t.tga")).pixels()[0], 0x40112233u);
}

// `VORDIC_REGISTRY` points the registry at a file in the temporary directory, so the test starts
// with no key. Only the exact text "keep" selects Keep. Other case, a trailing space, an empty
// value and an overlong value all fall back to Opaque, as do a missing key and a missing value.
TEST(PlatformDecoder, ImageAlphaSettingComesFromTheRegistry) {
  test::TempDir dir;
  setenv("VORDIC_REGISTRY", dir.Path("registry.db").c_str(), 1);
  EXPECT_EQ(ImageAlphaSetting(), ImageAlpha::Opaque);  // no key at all
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", &key), ERROR_SUCCESS);
  EXPECT_EQ(ImageAlphaSetting(), ImageAlpha::Opaque);  // no value
  const struct {
    const char16_t* text;
    ImageAlpha expected;
  } cases[] = {{u"keep", ImageAlpha::Keep},   {u"opaque", ImageAlpha::Opaque},
               {u"KEEP", ImageAlpha::Opaque}, {u"keep ", ImageAlpha::Opaque},
               {u"", ImageAlpha::Opaque},     {u"a value far longer than any choice there is", ImageAlpha::Opaque}};
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValue(key, u"ImageAlpha", c.text), ERROR_SUCCESS);
    EXPECT_EQ(ImageAlphaSetting(), c.expected) << ToUtf8(c.text);
  }
  RegCloseKey(key);
  unsetenv("VORDIC_REGISTRY");
}

// The name picks the Targa reader, which refuses PNG bytes, and the platform decoder is not tried
// instead.
TEST(PlatformDecoder, PngNamedTgaFails) {
  test::TempDir dir;
  auto src = imaging::Raster::Allocate(2, 2);
  std::fill_n(src.pixels(), 4, 0xFFFFFFFFu);
  ASSERT_TRUE(imaging::WritePng(dir.Path("t.png"), src));
  std::filesystem::rename(dir.Path("t.png"), dir.Path("t.tga"));
  EXPECT_TRUE(Decode(dir.Path("t.tga")).empty());
}

// Each body has a picture's extension but must fail with a non-empty reason. The bodies are
// nothing, plain text, a drawing script naming another file, and a PNG signature followed by a
// cut-off header chunk.
TEST(PlatformDecoder, RejectsWhatIsNotAPicture) {
  test::TempDir dir;
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty.png", ""},
      {"text.png", "just some words, not a picture"},
      {"script.png", "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 '/etc/passwd'\n"},
      {"broken.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  for (const auto& [name, body] : files) {
    std::ofstream(dir.Path(name), std::ios::binary) << body;
    std::string why;
    EXPECT_TRUE(Decode(dir.Path(name), &why).empty()) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

TEST(PlatformDecoder, APrefixedNameIsOnlyAFileName) {
  // The image library would read "label:..." as a picture of the text.
  std::string why;
  // A name containing a colon is opened only as a file, and no such file exists here.
  EXPECT_TRUE(Decode("label:hello", &why).empty());
}

}  // namespace
}  // namespace vordic

namespace vordic {
namespace {

// Note that `Text("BM\0\0")` gives just "BM", because the literal becomes a `std::string` at its
// first NUL.
std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Only the leading bytes decide the format name, and an empty result means the bytes are refused.
// Near neighbours are separated: P6 and P3 pass but P5 does not, and a RIFF file passes only as
// WEBP, not AVI. An EMF record type without the signature at byte 40 fails, and empty input yields
// an empty name.
TEST(PictureFormat, DecidedFromTheFirstBytesAlone) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string_view format;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, "PNG"},
      {{0xFF, 0xD8, 0xFF, 0xE0}, "JPEG"},
      {Text("GIF89a...."), "GIF"},
      {Text("GIF87a...."), "GIF"},
      {Text("BM\0\0"), "BMP"},
      {Text(std::string("II*\0", 4)), "TIFF"},
      {Text(std::string("MM\0*", 4)), "TIFF"},
      {Text(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "WEBP"},
      {test::PlaceableWmf(100, 100, 1440), "WMF"},
      {{1, 0, 9, 0, 0, 3, 0, 0}, "WMF"},
      {test::Emf({0, 0, 1000, 500}), "EMF"},
      {test::RedIcon4x4(), "ICON"},
      {Text("P6\n1 1\n255\n"), "PPM"},
      {Text("P3\n1 1\n255\n"), "PPM"},
      // What must never reach a decoder.
      {test::PostScriptDocument(), ""},
      {test::PdfDocument(), ""},
      {Text("<svg xmlns='http://www.w3.org/2000/svg'/>"), ""},
      {Text("push graphic-context\nviewbox 0 0 1 1\n"), ""},
      {Text(std::string("RIFF\x10\0\0\0AVI LIST", 16)), ""},
      {Text("P5\n1 1\n255\n"), ""},
      {Text("B"), ""},
      // An EMF header's record type without its signature at byte 40.
      {Text(std::string("\x01\0\0\0", 4) + std::string(40, 'x')), ""},
      {{}, ""},
  };
  // On failure, shows at most the first 12 bytes of the case.
  for (const auto& c : cases) {
    EXPECT_EQ(imaging::SniffPictureFormat(c.bytes), c.format)
        << std::string(c.bytes.begin(), c.bytes.begin() + std::min<std::size_t>(c.bytes.size(), 12));
  }
}

// Each picture kind the title dialogs offer, written by the image library
// itself, comes back at its size and colour.
TEST(PlatformDecoder, EveryOfferedKindOpens) {
  test::TempDir dir;
  // The library must be initialised before images are built here.
  Magick::InitializeMagick(nullptr);
  // A 6x4 blue image is encoded in memory in each format and saved as, for example,
  // "picture.JPEG".
  for (const char* kind : {"PNG", "JPEG", "GIF", "BMP", "TIFF", "WEBP", "PPM"}) {
    Magick::Image image(Magick::Geometry(6, 4), Magick::Color(0, 0, MaxRGB));
    image.magick(kind);
    Magick::Blob blob;
    image.write(&blob);
    const std::string path = dir.Path(std::string("picture.") + kind);
    test::WriteBytes(path, {static_cast<const std::uint8_t*>(blob.data()),
                            static_cast<const std::uint8_t*>(blob.data()) + blob.length()});
    std::string why;
    const auto r = Decode(path, &why);
    ASSERT_FALSE(r.empty()) << kind << ": " << why;
    EXPECT_EQ(r.width(), 6) << kind;
    EXPECT_EQ(r.height(), 4) << kind;
    // The low byte is blue, and JPEG may bring it slightly below 0xFF.
    EXPECT_GE(r.pixels()[0] & 0xFFu, 0xF8u) << kind;  // blue, give or take what JPEG loses
    EXPECT_EQ(r.pixels()[0] >> 24, 0xFFu) << kind;
  }
  // The expected widths agree with the oversize test below. For WMF, the width is the first side
  // times 72 over the third argument: 1440·72/1440 = 72. For EMF, 25 frame units make one pixel:
  // 1000/25 = 40.
  for (const auto& [name, bytes, width] :
       {std::tuple{"icon.ico", test::RedIcon4x4(), 4}, std::tuple{"box.wmf", test::PlaceableWmf(1440, 720, 1440), 72},
        std::tuple{"box.emf", test::Emf({0, 0, 1000, 500}, test::EmfFilledRectangle({0, 0, 40, 20}, 0x0000FF)), 40}}) {
    test::WriteBytes(dir.Path(name), bytes);
    std::string why;
    const auto r = Decode(dir.Path(name), &why);
    ASSERT_FALSE(r.empty()) << name << ": " << why;
    EXPECT_EQ(r.width(), width) << name;
  }
}

// libemf2svg brings libUEMF, whose own wmf_free must not take the place of
// the one GraphicsMagick's WMF reader calls.
TEST(PlatformDecoder, WmfStillOpensAfterAnEmf) {
  std::string why;
  // The EMF must be decoded first, so that a later WMF shows whether the right release routine is
  // still bound.
  const auto emf = imaging::DecodeImageBytes(test::Emf({0, 0, 1000, 500}), &why);
  ASSERT_FALSE(emf.empty()) << why;
  const auto wmf = imaging::DecodeImageBytes(test::PlaceableWmf(1440, 720, 1440), &why);
  ASSERT_FALSE(wmf.empty()) << why;
  EXPECT_EQ(wmf.width(), 72);
}

TEST(PlatformDecoder, DamagedPictureLoadsWithAWarning) {
  test::TempDir dir;
  Magick::InitializeMagick(nullptr);
  Magick::Image image(Magick::Geometry(64, 64), Magick::Color(MaxRGB, 0, 0));
  image.magick("JPEG");
  Magick::Blob blob;
  image.write(&blob);
  const auto* p = static_cast<const std::uint8_t*>(blob.data());
  // Cut short in its last scan: the picture is still mostly there.
  test::WriteBytes(dir.Path("cut.jpg"), {p, p + blob.length() * 9 / 10});
  std::string why, warning;
  // The fourth argument receives a warning, while the picture is still returned.
  const auto r = DecodeTitleImage(FromUtf8(dir.Path("cut.jpg")).c_str(), ImageAlpha::Opaque, &why, &warning);
  ASSERT_FALSE(r.empty()) << why;
  EXPECT_FALSE(warning.empty());
}

// Each header declares a size over the limit, and the reason must quote that size. A one-bit PNG
// of 16384x16384 is small on disk, so only its header can give it away. The 8193x1 case shows the
// limit applies to each side, not to the area.
TEST(PlatformDecoder, OversizedPicturesAreRefusedFromTheirHeaders) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* size;
  } cases[] = {
      {"bomb.png", test::BlackPng1Bit(16384, 16384), "16384x16384"},
      {"wide.png", test::BlackPng1Bit(8193, 1), "8193x1"},
      {"box.wmf", test::PlaceableWmf(32000, 8000, 72), "32000x8000"},
      {"box.emf", test::Emf({0, 0, 25 * 20000, 25 * 100}), "20000x100"},
  };
  for (const auto& c : cases) {
    test::WriteBytes(dir.Path(c.name), c.bytes);
    std::string why;
    EXPECT_TRUE(Decode(dir.Path(c.name), &why).empty()) << c.name;
    EXPECT_NE(why.find(std::string("the picture is ") + c.size + "; titles are at most 8192x8192"), std::string::npos)
        << c.name << ": " << why;
  }
  // The largest allowed side still opens.
  test::WriteBytes(dir.Path("edge.png"), test::BlackPng1Bit(8192, 1));
  // 8192 is the largest side allowed, so this picture must open.
  EXPECT_EQ(Decode(dir.Path("edge.png")).width(), 8192);
}

// A document named as a picture must not start Ghostscript: the fake one
// first on PATH leaves a mark if anything runs it.
TEST(PlatformDecoder, DocumentsInDisguiseStartNoProgram) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.Path("bin"));
  const std::string marker = dir.Path("gs-ran");
  test::WriteFakeGhostscript(dir.Path("bin"), marker);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Puts the fake program first on PATH, ahead of any real one.
  setenv("PATH", (dir.Path("bin") + ":" + oldPath).c_str(), 1);
  for (const auto& [name, bytes] :
       {std::pair{"doc.png", test::PostScriptDocument()}, std::pair{"doc.gif", test::PdfDocument()},
        std::pair{"doc.jpg", test::PostScriptDocument()}}) {
    test::WriteBytes(dir.Path(name), bytes);
    std::string why;
    EXPECT_TRUE(Decode(dir.Path(name), &why).empty()) << name;
    EXPECT_NE(why.find("not a picture in a known format"), std::string::npos) << why;
  }
  // PATH is restored before the marker check, so a failed check leaves no changed PATH behind it.
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PlatformDecoder, OnlyRegularFilesAndNeverABlockingOpen) {
  test::TempDir dir;
  // Opening a FIFO for reading waits for a writer, so the file type has to be checked before the
  // file is opened.
  ASSERT_EQ(mkfifo(dir.Path("pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.Path("pipe.tga").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Path("folder.png"));
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"pipe.png", "not a regular file"}, {"pipe.tga", "not a regular file"}, {"folder.png", "folder"}};
  for (const auto& c : cases) {
    // Run aside, so that a reader that blocks fails the test instead of hanging it.
    auto result = std::async(std::launch::async, [&] {
      std::string why;
      const bool empty = Decode(dir.Path(c.name), &why).empty();
      return std::pair{empty, why};
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name << " blocked";
    const auto [empty, why] = result.get();
    EXPECT_TRUE(empty) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
}  // namespace vordic
