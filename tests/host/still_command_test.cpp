#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp/blend_kernels.h"
#include "overlay/overlay_preparation.h"
#include "overlay/title_image.h"
#include "platform/imaging/raster.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;

CommandResult Tavrin(const std::string& args) { return test::Shell(std::string(TAVRIN_BIN) + " " + args); }

// The overlay a title file prepares into at width x height; empty on failure.
std::vector<std::uint8_t> Prepared(const std::string& path, const CSessionRecord& rec, ChromaOrder order, int width,
                                   int height) {
  const imaging::Raster decoded = DecodeTitleImage(FromUtf8(path).c_str(), ImageAlpha::Keep);
  std::vector<std::uint32_t> canvas(static_cast<std::size_t>(width) * height, 0);
  std::vector<std::uint8_t> overlay(3 * canvas.size(), 0);
  if (decoded.empty() || !PrepareTitle(decoded, rec, order, width, height, canvas.data(), overlay.data())) return {};
  return overlay;
}

class StillCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::uint32_t> px(48 * 20);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0x80000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    test::WriteBytes(dir_.Path("title.tga"), test::MakeTarga32(48, 20, px));
  }
  test::TempDir dir_;
};

TEST_F(StillCommand, PlanesOutAreThePreparedOverlay) {
  const std::string planes = dir_.Path("planes.bin");
  const CommandResult r = Tavrin("still " + dir_.Path("title.tga") +
                                 " --size 64x32 --corner 1011 --offset 3,5 --render 1017 --opacity 200 --subtype i420"
                                 " --planes-out " +
                                 planes + " --png-out " + dir_.Path("p.png"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("visible 48x20 at (3,5)"), std::string::npos) << r.out;

  auto rec = std::make_unique<CSessionRecord>();
  rec->corner = CornerTopLeft;
  rec->X_Offset = 3;
  rec->Y_Offset = 5;
  rec->render = RenderNone;
  rec->graphic_opac = 200;
  const auto overlay = Prepared(dir_.Path("title.tga"), *rec, ChromaOrder::I420, 64, 32);
  ASSERT_FALSE(overlay.empty());
  const auto bytes = test::ReadBytes(planes);
  ASSERT_EQ(bytes.size(), 64u * 32 * 3);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), overlay.data()));

  const auto png = imaging::DecodeImageFile(dir_.Path("p.png"));
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(png.width(), 64);
  EXPECT_EQ(png.height(), 32);
}

// A lower third drawn with transparency: a half-transparent red bar inside a
// fully transparent margin. Kept, the margin shows the checkerboard and the
// bar blends with it; opaque, the margin is the stored black and the bar full red.
TEST_F(StillCommand, PictureTransparencyKeptOrOpaqueAsAsked) {
  auto src = imaging::Raster::Allocate(16, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool bar = x >= 4 && x < 12 && y >= 2 && y < 6;
      src.row(y)[x] = bar ? 0x80FF0000u : 0x00000000u;
    }
  }
  ASSERT_TRUE(imaging::WritePng(dir_.Path("lower-third.png"), src));
  struct Mode {
    const char* flag;
    std::uint32_t margin, bar;
  };
  // Checkerboard grey 0x66 at the top left. The bar's alpha 128 is placed at
  // full opacity as ((128 << 24) / 255 * 255) >> 24 = 127, so its red shows as
  // (255 * 127 + 0x66 * 128 + 127) / 255 = 178 over the grey.
  const std::uint32_t barRed = 178, barGrey = (0x66 * 128 + 127) / 255;
  const Mode modes[] = {
      {"keep", 0xFF666666u, 0xFF000000u | barRed << 16 | barGrey << 8 | barGrey},
      {"opaque", 0xFF000000u, 0xFFFF0000u},
  };
  for (const Mode& m : modes) {
    const std::string png = dir_.Path(std::string("preview-") + m.flag + ".png");
    const CommandResult r = Tavrin("still " + dir_.Path("lower-third.png") +
                                   " --size 16x8 --corner 1011 --image-alpha " + m.flag + " --png-out " + png);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto out = imaging::DecodeImageFile(png);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.row(0)[0], m.margin) << m.flag;
    EXPECT_EQ(out.row(3)[5], m.bar) << m.flag;
  }
  EXPECT_EQ(Tavrin("still " + dir_.Path("lower-third.png") + " --size 16x8 --image-alpha maybe").status, 2);
}

TEST_F(StillCommand, FrameInIsCompositedWithTheTitle) {
  std::vector<std::uint8_t> frame(64 * 32 * 3 / 2);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  test::WriteBytes(dir_.Path("in.yuv"), frame);
  const CommandResult r = Tavrin("still " + dir_.Path("title.tga") + " --size 64x32 --subtype yv12 --frame-in " +
                                 dir_.Path("in.yuv") + " --frame-out " + dir_.Path("out.yuv"));
  ASSERT_EQ(r.status, 0) << r.out;

  auto rec = std::make_unique<CSessionRecord>();
  const auto overlay = Prepared(dir_.Path("title.tga"), *rec, ChromaOrder::YV12, 64, 32);
  ASSERT_FALSE(overlay.empty());
  const std::size_t half = frame.size();
  kernels::BlendNoFade_C(frame.data(), overlay.data(), overlay.data() + half, half);
  EXPECT_EQ(test::ReadBytes(dir_.Path("out.yuv")), frame);
}

TEST_F(StillCommand, AFrameOfTheWrongSizeIsRefusedWithBothSizes) {
  test::WriteBytes(dir_.Path("in.yuv"), std::vector<std::uint8_t>(1000, 0));
  const CommandResult r = Tavrin("still " + dir_.Path("title.tga") + " --size 64x32 --frame-in " + dir_.Path("in.yuv") +
                                 " --frame-out " + dir_.Path("out.yuv"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("1000 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3072"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("out.yuv")));

  const CommandResult missing = Tavrin("still " + dir_.Path("title.tga") + " --size 64x32 --frame-in " +
                                       dir_.Path("none.yuv") + " --frame-out " + dir_.Path("out.yuv"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("none.yuv"), std::string::npos) << missing.out;
}

TEST_F(StillCommand, BadArgumentsEndWithStatusTwoAndUsage) {
  const std::string t = dir_.Path("title.tga");
  for (const std::string& args : std::vector<std::string>{
           "still", "still " + t, "still --size 64x32", "still " + t + " --size 1281x720",
           "still " + t + " --size 1280x721", "still " + t + " --size 0x0",
           "still " + t + " --size 64x32 --corner 1010", "still " + t + " --size 64x32 --render 1018",
           "still " + t + " --size 64x32 --overflow 1021", "still " + t + " --size 64x32 --opacity 256",
           "still " + t + " --size 64x32 --mask 0xFF00", "still " + t + " --size 64x32 --offset -1,0",
           "still " + t + " --size 64x32 --subtype nv12", "still " + t + " --size 64x32 --frobnicate 1",
           "still " + t + " --size", "still " + t + " " + t + " --size 64x32",
           "still " + t + " --size 64x32 --frame-in x.yuv", "still " + t + " --size 64x32 --frame-out x.yuv",
           std::string("nonsense")}) {
    const CommandResult r = Tavrin(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    EXPECT_NE(r.out.find("usage: tavrin"), std::string::npos) << args;
  }
}

TEST_F(StillCommand, TitlesThatCannotBeReadEndWithStatusOneNamingTheFile) {
  test::WriteBytes(dir_.Path("short.tga"), {0, 0, 2});
  const auto pngTitle = dir_.Path("png.png");
  auto raster = imaging::Raster::Allocate(4, 4);
  std::fill_n(raster.pixels(), 16, 0xFF00FF00u);
  ASSERT_TRUE(imaging::WritePng(pngTitle, raster));
  std::filesystem::copy_file(pngTitle, dir_.Path("png-named.tga"));
  for (const std::string& name : std::vector<std::string>{"missing.tga", "short.tga", "png-named.tga", "missing.png"}) {
    const CommandResult r = Tavrin("still " + dir_.Path(name) + " --size 64x32");
    EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
    EXPECT_NE(r.out.find(dir_.Path(name)), std::string::npos) << r.out;
  }
}

TEST_F(StillCommand, AnOutputThatCannotBeWrittenEndsWithStatusOne) {
  const CommandResult r =
      Tavrin("still " + dir_.Path("title.tga") + " --size 64x32 --planes-out " + dir_.Path("no/such/dir/p.bin"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot write"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vordic
