#include "overlay/title_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::MakeTarga;
using test::MakeTarga32;
using test::TargaFields;

imaging::Raster Decode(const std::string& path, std::string* why = nullptr) {
  return DecodeTitleImage(FromUtf8(path).c_str(), why);
}

// Two rows of two pixels: the first stored row red, the last blue.
std::vector<std::uint8_t> RedThenBlue32() {
  return {0, 0, 255, 200, 0, 0, 255, 201, 255, 0, 0, 100, 255, 0, 0, 101};
}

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

TEST(TargaReader, TopDownFilesAreNotFlipped) {
  test::TempDir dir;
  TargaFields s{2, 2, 32, 0x28};
  test::WriteBytes(dir.Path("a.TGA"), MakeTarga(s, RedThenBlue32()));
  const auto r = Decode(dir.Path("a.TGA"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0xC8FF0000u);
  EXPECT_EQ(r.row(1)[1], 0x650000FFu);
}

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

TEST(TargaReader, ImageIdIsSkipped) {
  test::TempDir dir;
  TargaFields s{1, 1, 32, 0x28};
  s.idLength = 5;
  test::WriteBytes(dir.Path("id.tga"), MakeTarga(s, {10, 20, 30, 40}));
  const auto r = Decode(dir.Path("id.tga"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0x281E140Au);
}

TEST(TargaReader, ExtensionTestLooksOnlyAtTheLastThreeCharacters) {
  test::TempDir dir;
  test::WriteBytes(dir.Path("titletga"), MakeTarga32(1, 1, {0x80112233}));
  const auto r = Decode(dir.Path("titletga"));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.row(0)[0], 0x80112233u);  // alpha kept: the Targa reader read it
}

struct BadTarga {
  const char* name;
  TargaFields fields;
  std::size_t pixelBytes;
  const char* reason;
};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, TargaRejects,
    ::testing::Values(
        BadTarga{"RunLength", {2, 2, 32, 0x28, 10}, 16, "compressed"},
        BadTarga{"ColorMappedType", {2, 2, 32, 0x28, 1}, 16, "true-colour"},
        BadTarga{"ColorMapPresent", {2, 2, 32, 0x28, 2, 1}, 16, "colour-mapped"},
        BadTarga{"SixteenBit", {2, 2, 16, 0x28}, 8, "24- and 32-bit"},
        BadTarga{"ZeroWidth", {0, 2, 32, 0x28}, 16, "zero or negative"},
        BadTarga{"NegativeHeight", {2, -2, 32, 0x28}, 16, "zero or negative"},
        BadTarga{"Truncated", {4, 4, 32, 0x28}, 60, "shorter"},
        // Refused from the header alone, before the pixels are looked for.
        BadTarga{"AbsurdlyLarge", {32767, 32767, 32, 0x28}, 64, "at most 8192x8192"},
        BadTarga{"OneColumnTooWide", {8193, 1, 24, 0x28}, 8193 * 3, "at most 8192x8192"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TargaReader, ShortHeaderFails) {
  test::TempDir dir;
  test::WriteBytes(dir.Path("short.tga"), {0, 0, 2, 0, 0});
  std::string why;
  EXPECT_TRUE(Decode(dir.Path("short.tga"), &why).empty());
  EXPECT_NE(why.find("too short"), std::string::npos);
}

TEST(TargaReader, MissingFileFails) {
  test::TempDir dir;
  std::string why;
  EXPECT_TRUE(Decode(dir.Path("none.tga"), &why).empty());
  EXPECT_NE(why.find("No such file"), std::string::npos);
}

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

TEST(PlatformDecoder, PngNamedTgaFails) {
  test::TempDir dir;
  auto src = imaging::Raster::Allocate(2, 2);
  std::fill_n(src.pixels(), 4, 0xFFFFFFFFu);
  ASSERT_TRUE(imaging::WritePng(dir.Path("t.png"), src));
  std::filesystem::rename(dir.Path("t.png"), dir.Path("t.tga"));
  EXPECT_TRUE(Decode(dir.Path("t.tga")).empty());
}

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
  EXPECT_TRUE(Decode("label:hello", &why).empty());
}

}  // namespace
}  // namespace vordic
