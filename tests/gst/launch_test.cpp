// vordicoverlay as people run it, through gst-inspect-1.0 and gst-launch-1.0,
// beside tavrin still on the same frames and title.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/imaging/raster.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The tools see the plugin from this build and the system's plugins, with a
// registry of the build's own: never the user's plugins or registry cache.
class ToolEnvironment : public ::testing::Environment {
 public:
  // Overwriting with 1 makes every run use the build's plugin directory, system plugin path and
  // registry file, whatever the shell had set.
  void SetUp() override {
    setenv("GST_PLUGIN_PATH_1_0", VT_GST_PLUGIN_DIR, 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", VT_GST_SYSTEM_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY_1_0", VT_GST_REGISTRY, 1);
  }
};
// Registered during static initialisation, so the variables are set before any test starts a tool;
// googletest takes ownership of the object.
[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ToolEnvironment);

// A sanitizer build's plugin needs its runtime loaded first in the tools.
test::CommandResult Gst(const std::string& command) { return test::Shell(std::string(VT_GST_TOOL_PREFIX) + command); }
// The arguments reach the shell as written, so callers wrap paths in Quoted.
test::CommandResult Tavrin(const std::string& args) { return test::Shell(std::string(TAVRIN_BIN) + " " + args); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class LaunchTest : public ::testing::Test {
 protected:
  // Each test writes its four source pictures into its own temporary directory, so cases never
  // share files.
  void SetUp() override {
    // tavrin reads the picture alpha setting from here; the element reads none.
    setenv("VORDIC_REGISTRY", Path("registry.db").c_str(), 1);
    // 48 x 20 pixels with the high bit of the top byte set, so every pixel has alpha of at least
    // 128; the lower bits vary from pixel to pixel.
    std::vector<std::uint32_t> hash(48 * 20);
    for (std::size_t i = 0; i < hash.size(); ++i)
      hash[i] = 0x80000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    test::WriteBytes(Path("hash.tga"), test::MakeTarga32(48, 20, hash));
    // 160 x 90 is larger than every frame tested, so this picture is used for overflow; alpha
    // rises with the column, from 0 at column 0 to 255 at column 159.
    std::vector<std::uint32_t> big(160 * 90);
    for (std::size_t i = 0; i < big.size(); ++i) {
      big[i] =
          static_cast<std::uint32_t>((i % 160) * 255 / 159) << 24 | static_cast<std::uint32_t>(i * 40503u & 0xFFFFFF);
    }
    test::WriteBytes(Path("big.tga"), test::MakeTarga32(160, 90, big));
    // Bands with black in between, for the mask colour.
    imaging::Raster band = imaging::Raster::Allocate(72, 16);
    // Stripes are six columns wide; the odd ones, such as columns 6 to 11, are opaque black, the
    // colour PngWithAMaskColour passes as mask-color.
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 72; ++x)
        band.row(y)[x] = (x / 6) % 2 ? 0xFF000000u : 0xFF000000u | (x * 3) << 16 | y * 15 << 8 | 0x40;
    }
    std::string why;
    ASSERT_TRUE(imaging::WritePng(Path("band.png"), band, &why)) << why;
    // Alpha from clear to opaque across the picture.
    imaging::Raster clear = imaging::Raster::Allocate(40, 12);
    for (int y = 0; y < 12; ++y) {
      // Alpha is 0 at column 0 and 255 at column 39, with the same colour throughout.
      for (int x = 0; x < 40; ++x) clear.row(y)[x] = static_cast<std::uint32_t>(x * 255 / 39) << 24 | 0xE04010u;
    }
    ASSERT_TRUE(imaging::WritePng(Path("clear.png"), clear, &why)) << why;
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // Three moving test-pattern frames, through the element when it is given.
  void Launch(const std::string& format, int width, int height, const std::string& element, const std::string& out) {
    // The moving pattern makes the three frames differ, which ExpectFramesMatchStill checks; an
    // empty element writes the source's frames unchanged.
    const test::CommandResult r = Gst(
        "gst-launch-1.0 -q videotestsrc num-buffers=3 pattern=smpte horizontal-speed=5 ! video/x-raw,format=" + format +
        ",width=" + std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=30/1 ! " +
        (element.empty() ? "" : element + " ! ") + "filesink location=" + Quoted(out));
    ASSERT_EQ(r.status, 0) << r.out;
    // With -q only messages reach the output, so any WARNING, such as an unreadable title, fails
    // the launch.
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  }

  // The element's frames are tavrin still's frames on the same input.
  void ExpectFramesMatchStill(const std::string& format, int width, int height, const std::string& properties,
                              const std::string& title, const std::string& flags) {
    const std::string in = Path("in.yuv"), out = Path("out.yuv");
    Launch(format, width, height, "", in);
    // Both runs rely on videotestsrc giving the same frames each time, so in.yuv is exactly what
    // the element was given.
    Launch(format, width, height, "vordicoverlay " + properties, out);
    const Bytes input = test::ReadBytes(in), output = test::ReadBytes(out);
    // These are 4:2:0 frames: 64 x 48 gives 3072 luma and 1536 chroma bytes, 4608 in all.
    const std::size_t frame = static_cast<std::size_t>(width) * height * 3 / 2;
    ASSERT_EQ(input.size(), 3 * frame);
    ASSERT_EQ(output.size(), 3 * frame);
    // The cases use only I420 and YV12; any other format name is passed to tavrin as yv12.
    const std::string subtype = format == "I420" ? "i420" : "yv12";
    for (std::size_t f = 0; f < 3; ++f) {
      const Bytes frameIn(input.begin() + f * frame, input.begin() + (f + 1) * frame);
      if (f > 0) {
        // Because the frames differ, an output frame taken from the wrong position cannot match.
        ASSERT_NE(frameIn, Bytes(input.begin(), input.begin() + frame)) << "the pattern stood still";
      }
      test::WriteBytes(Path("frame.yuv"), frameIn);
      const test::CommandResult r = Tavrin("still " + Quoted(title) + " --size " + std::to_string(width) + "x" +
                                           std::to_string(height) + " --subtype " + subtype + " " + flags +
                                           " --frame-in " + Path("frame.yuv") + " --frame-out " + Path("still.yuv"));
      ASSERT_EQ(r.status, 0) << r.out;
      const Bytes still = test::ReadBytes(Path("still.yuv"));
      // A still equal to its input would let the comparison pass even if the element drew nothing.
      ASSERT_NE(still, frameIn) << "the title is not visible";
      EXPECT_TRUE(std::equal(still.begin(), still.end(), output.begin() + f * frame, output.begin() + (f + 1) * frame))
          << "frame " << f;
    }
  }

  test::TempDir dir_;
};

// Each property is looked for at the start of a line, indented two spaces and followed by a space,
// so the fade-out property is not matched by the quoted fade-out action name.
TEST(GstInspect, ListsTheElementWithItsPropertiesAndActions) {
  const test::CommandResult r = Gst("gst-inspect-1.0 vordicoverlay");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* property : {"location", "session", "title-index", "corner", "offset-x", "offset-y", "render",
                               "overflow", "mask-color", "opacity", "fade-in", "fade-out", "image-alpha", "on-air"}) {
    EXPECT_NE(r.out.find("\n  " + std::string(property) + " "), std::string::npos) << property;
  }
  for (const char* action : {"\"apply\"", "\"fade-out\"", "\"remove\""}) {
    EXPECT_NE(r.out.find(action), std::string::npos) << action;
  }
  const auto onAir = r.out.find("\n  on-air ");
  ASSERT_NE(onAir, std::string::npos);
  // The search starts at on-air's own line, so the flags line it finds comes after it.
  EXPECT_NE(r.out.find("flags: readable\n", onAir), std::string::npos) << "on-air must be read-only";
  EXPECT_NE(r.out.find("format: { (string)I420, (string)YV12, (string)NV12 }"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("libgstvordic.so"), std::string::npos) << r.out;
  const auto imageAlpha = r.out.find("\n  image-alpha ");
  ASSERT_NE(imageAlpha, std::string::npos);
  EXPECT_NE(r.out.find("Default: 1, \"keep\"", imageAlpha), std::string::npos) << "image-alpha must default to keep";
}

// The plugin carries the product's version, the one tavrin --version shows.
TEST(GstInspect, ThePluginHasTheProductsVersion) {
  const test::CommandResult tavrin = Tavrin("--version");
  ASSERT_EQ(tavrin.status, 0) << tavrin.out;
  // The version is whatever follows "tavrin ", seven characters, on the first line of the output.
  const std::string first = tavrin.out.substr(0, tavrin.out.find('\n'));
  ASSERT_EQ(first.rfind("tavrin ", 0), 0u) << first;
  const std::string version = first.substr(7);
  const test::CommandResult r = Gst("gst-inspect-1.0 vordicoverlay");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto line = r.out.find("\n  Version ");
  ASSERT_NE(line, std::string::npos) << r.out;
  // line + 10 skips the newline, the two spaces and "Version"; the value starts after the padding
  // and runs to the end of that line.
  const auto start = r.out.find_first_not_of(' ', line + 10), end = r.out.find('\n', line + 1);
  EXPECT_EQ(r.out.substr(start, end - start), version);
}

// A picture, a frame size and format, and one setting written twice: once as element properties
// and once as tavrin still flags.
struct StillCase {
  const char* name;
  const char* format;
  int width, height;
  const char* title;
  const char* properties;  // the element's
  const char* flags;       // the same for tavrin still
};

void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class StillCases : public LaunchTest, public ::testing::WithParamInterface<StillCase> {};

// A title set on the command line is on air from the first buffer, with no fade.
TEST_P(StillCases, FramesMatchTavrinStill) {
  const StillCase& c = GetParam();
  // The element reads the title from location, and tavrin is given the same path.
  ExpectFramesMatchStill(c.format, c.width, c.height, "location=" + Quoted(Path(c.title)) + " " + c.properties,
                         Path(c.title), c.flags);
}

// OversizeScaledDown and OversizeCropped both put the 160 x 90 picture in a 64 x 48 frame; the
// cropped one starts 30,20 in from the top left, so most of the picture falls outside the frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, StillCases,
    ::testing::Values(StillCase{"I420BottomRight", "I420", 64, 48, "hash.tga", "", ""},
                      StillCase{"YV12TopLeftWithOffsets", "YV12", 64, 48, "hash.tga",
                                "corner=top-left offset-x=3 offset-y=5", "--corner 1011 --offset 3,5"},
                      StillCase{"OpaqueAtAnOpacity", "I420", 96, 64, "hash.tga",
                                "corner=bottom-left offset-x=10 render=opaque opacity=200",
                                "--corner 1013 --offset 10,0 --render 1017 --opacity 200"},
                      StillCase{"PngWithAMaskColour", "YV12", 96, 64, "band.png",
                                "corner=top-right render=mask mask-color=0xff000000",
                                "--corner 1012 --render 1016 --mask 0xFF000000"},
                      StillCase{"TransparentPngKeptByDefault", "I420", 64, 48, "clear.png", "", "--image-alpha keep"},
                      StillCase{"TransparentPngMadeOpaque", "YV12", 64, 48, "clear.png", "image-alpha=opaque",
                                "--image-alpha opaque"},
                      StillCase{"OversizeScaledDown", "I420", 64, 48, "big.tga", "overflow=scale", "--overflow 1020"},
                      StillCase{"OversizeCropped", "YV12", 64, 48, "big.tga", "corner=top-left offset-x=30 offset-y=20",
                                "--corner 1011 --offset 30,20"}),
    [](const auto& info) { return std::string(info.param.name); });

// The session holds two titles and title-index=1 picks the second, big.tga, so tavrin is given
// that file with the flags the session was made with.
TEST_F(LaunchTest, SessionTitleMatchesTavrinStill) {
  const test::CommandResult made =
      Tavrin("session new " + Path("show.qxs") + " --title " + Path("hash.tga") + " --title " + Path("big.tga") +
             " --corner 1011 --offset 4,6 --opacity 150 --overflow 1020");
  ASSERT_EQ(made.status, 0) << made.out;
  ExpectFramesMatchStill("I420", 64, 48, "session=" + Quoted(Path("show.qxs")) + " title-index=1", Path("big.tga"),
                         "--corner 1011 --offset 4,6 --opacity 150 --overflow 1020");
}

TEST_F(LaunchTest, AnUnreadableTitleIsReportedAndVideoPassesUntouched) {
  const std::string missing = Path("missing.png");
  Launch("I420", 64, 48, "", Path("in.yuv"));
  const test::CommandResult r =
      Gst("gst-launch-1.0 videotestsrc num-buffers=3 pattern=smpte horizontal-speed=5 ! "
          "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! vordicoverlay location=" +
          Quoted(missing) + " ! filesink location=" + Quoted(Path("out.yuv")));
  // An unreadable title is a warning, not an error: the pipeline still exits 0, and its output
  // equals the untouched input.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING: from element /GstPipeline:pipeline0/GstVordicOverlay:vordicoverlay0: Could not read "
                       "title '" +
                       missing + "': No such file or directory"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(test::ReadBytes(Path("out.yuv")), test::ReadBytes(Path("in.yuv")));
}

}  // namespace
}  // namespace vordic
