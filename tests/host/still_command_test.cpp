/*
 * Runs the tavrin still command as a child process and checks what it writes against independent
 * results: the overlay planes recomputed in-process by Prepared, a frame blended by the C kernel,
 * and PNG previews decoded back. Exit status 0 means success, 1 means a file that cannot be read
 * or written, and 2 means a usage error that also prints the usage text. The StillCommand fixture
 * writes one 48x20 Targa title into a per-test temporary directory. StillAnyVideo first runs each
 * grey title on an 8x4 frame, where it comes out unmoved, to learn each pixel's expected luma. It
 * then checks placement in turned, mirrored and odd-sized video against that reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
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

// Builds the command line by joining the binary path and args with one space; the shell splits the
// arguments, and the result holds the exit status and the captured output.
CommandResult Tavrin(const std::string& args) { return test::Shell(std::string(TAVRIN_BIN) + " " + args); }

// The overlay a title file prepares into at width x height; empty on failure.
std::vector<std::uint8_t> Prepared(const std::string& path, const CSessionRecord& rec, ChromaOrder order, int width,
                                   int height) {
  // Decoding keeps the title's alpha so that the prepared overlay blends as the command's does.
  const imaging::Raster decoded = DecodeTitleImage(FromUtf8(path).c_str(), ImageAlpha::Keep);
  // One zeroed 32-bit canvas pixel per frame pixel; for 64x32 that is 2048 entries.
  std::vector<std::uint32_t> canvas(static_cast<std::size_t>(width) * height, 0);
  // Three overlay bytes per frame pixel, so 6144 for 64x32, which is the planes file size the
  // first test checks.
  std::vector<std::uint8_t> overlay(3 * canvas.size(), 0);
  // Both areas start as the whole frame and are passed by pointer to PrepareTitle; the values it
  // leaves in them are not read here.
  CanvasArea canvasArea = WholeFrame(width, height), overlayArea = canvasArea;
  // The short-circuit keeps an empty decode from ever reaching PrepareTitle; either failure gives
  // an empty vector, which callers assert against.
  if (decoded.empty() ||
      !PrepareTitle(decoded, rec, order, width, height, canvas.data(), &canvasArea, overlay.data(), &overlayArea)) {
    return {};
  }
  return overlay;
}

class StillCommand : public ::testing::Test {
 protected:
  // Every title pixel has bit 31 set, so its top byte, which holds alpha as the transparency
  // test's pixels show, is at least 0x80. The rest of each word comes from multiplying the index
  // and shifting, so neighbouring pixels differ.
  void SetUp() override {
    std::vector<std::uint32_t> px(48 * 20);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0x80000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    test::WriteBytes(dir_.Path("title.tga"), test::MakeTarga32(48, 20, px));
  }
  // Removed with its files when the fixture is destroyed, so tests never see each other's outputs.
  test::TempDir dir_;
};

TEST_F(StillCommand, PlanesOutAreThePreparedOverlay) {
  const std::string planes = dir_.Path("planes.bin");
  const CommandResult r = Tavrin("still " + dir_.Path("title.tga") +
                                 " --size 64x32 --corner 1011 --offset 3,5 --render 1017 --opacity 200 --subtype i420"
                                 " --planes-out " +
                                 planes + " --png-out " + dir_.Path("p.png"));
  ASSERT_EQ(r.status, 0) << r.out;
  // A 48x20 title fits whole inside 64x32 at offset (3,5), so the whole title is reported visible.
  EXPECT_NE(r.out.find("visible 48x20 at (3,5)"), std::string::npos) << r.out;
  // At a size the overlay takes as it is, no second size is named.
  EXPECT_NE(r.out.find("overlay planes: " + planes + "\n"), std::string::npos) << r.out;

  // The record repeats the flags by hand: corner 1011 is CornerTopLeft and render 1017 is
  // RenderNone, so equal bytes show that the command maps those codes the same way.
  auto rec = std::make_unique<CSessionRecord>();
  rec->corner = CornerTopLeft;
  rec->X_Offset = 3;
  rec->Y_Offset = 5;
  rec->render = RenderNone;
  rec->graphic_opac = 200;
  // ChromaOrder::I420 matches --subtype i420; any mismatch in order would change the planes'
  // bytes.
  const auto overlay = Prepared(dir_.Path("title.tga"), *rec, ChromaOrder::I420, 64, 32);
  ASSERT_FALSE(overlay.empty());
  const auto bytes = test::ReadBytes(planes);
  // 64 * 32 * 3 = 6144; no padding, since the overlay takes 64x32 as it is.
  ASSERT_EQ(bytes.size(), 64u * 32 * 3);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), overlay.data()));

  // The preview is the whole frame, not just the title.
  const auto png = imaging::DecodeImageFile(dir_.Path("p.png"));
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(png.width(), 64);
  EXPECT_EQ(png.height(), 32);
}

// A lower third drawn with transparency: a half-transparent red bar inside a
// fully transparent margin. Kept, the margin shows the checkerboard and the
// bar blends with it; opaque, the margin is the stored black and the bar full red.
TEST_F(StillCommand, PictureTransparencyKeptOrOpaqueAsAsked) {
  // A 16x8 picture whose bar covers x 4..11 and y 2..5, an 8x4 block.
  auto src = imaging::Raster::Allocate(16, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool bar = x >= 4 && x < 12 && y >= 2 && y < 6;
      // 0x80 in the top byte is alpha 128 on pure red; the margin is zero in every channel, alpha
      // included.
      src.row(y)[x] = bar ? 0x80FF0000u : 0x00000000u;
    }
  }
  ASSERT_TRUE(imaging::WritePng(dir_.Path("lower-third.png"), src));
  // One run per --image-alpha value, with the pixel expected in the margin and inside the bar.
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
    // (0,0) lies in the margin.
    EXPECT_EQ(out.row(0)[0], m.margin) << m.flag;
    // (5,3) lies inside the bar, since x 5 is in 4..11 and y 3 is in 2..5.
    EXPECT_EQ(out.row(3)[5], m.bar) << m.flag;
  }
  // A value outside keep and opaque is a usage error.
  EXPECT_EQ(Tavrin("still " + dir_.Path("lower-third.png") + " --size 16x8 --image-alpha maybe").status, 2);
}

TEST_F(StillCommand, FrameInIsCompositedWithTheTitle) {
  // 64 * 32 * 3 / 2 = 3072 bytes: luma plus two quarter-size chroma planes.
  std::vector<std::uint8_t> frame(64 * 32 * 3 / 2);
  // Multiplying by 7 and truncating to a byte gives varied samples in every plane.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  test::WriteBytes(dir_.Path("in.yuv"), frame);
  const CommandResult r = Tavrin("still " + dir_.Path("title.tga") + " --size 64x32 --subtype yv12 --frame-in " +
                                 dir_.Path("in.yuv") + " --frame-out " + dir_.Path("out.yuv"));
  ASSERT_EQ(r.status, 0) << r.out;

  // A default-constructed record stands for a command that was given no placement or opacity
  // flags.
  auto rec = std::make_unique<CSessionRecord>();
  const auto overlay = Prepared(dir_.Path("title.tga"), *rec, ChromaOrder::YV12, 64, 32);
  ASSERT_FALSE(overlay.empty());
  // half is 3072, the frame's size; the 6144 overlay bytes are passed to the kernel as two
  // 3072-byte halves.
  const std::size_t half = frame.size();
  kernels::BlendNoFade_C(frame.data(), overlay.data(), overlay.data() + half, half);
  // The command's output must equal the test's own blend, byte for byte.
  EXPECT_EQ(test::ReadBytes(dir_.Path("out.yuv")), frame);
}

TEST_F(StillCommand, AFrameOfTheWrongSizeIsRefusedWithBothSizes) {
  test::WriteBytes(dir_.Path("in.yuv"), std::vector<std::uint8_t>(1000, 0));
  const CommandResult r = Tavrin("still " + dir_.Path("title.tga") + " --size 64x32 --frame-in " + dir_.Path("in.yuv") +
                                 " --frame-out " + dir_.Path("out.yuv"));
  // A readable frame of the wrong length is a runtime failure, status 1, not a usage error.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("1000 bytes"), std::string::npos) << r.out;
  // 3072 is 64 * 32 * 3 / 2, the size a 64x32 frame must have.
  EXPECT_NE(r.out.find("3072"), std::string::npos) << r.out;
  // A refused frame leaves no partial output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("out.yuv")));

  // A missing input frame is also status 1, and the message names the path.
  const CommandResult missing = Tavrin("still " + dir_.Path("title.tga") + " --size 64x32 --frame-in " +
                                       dir_.Path("none.yuv") + " --frame-out " + dir_.Path("out.yuv"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("none.yuv"), std::string::npos) << missing.out;
}

TEST_F(StillCommand, BadArgumentsEndWithStatusTwoAndUsage) {
  const std::string t = dir_.Path("title.tga");
  // A valid base command; each entry below breaks it in one way.
  const std::string s = "still " + t + " --size 64x32";
  // The entries cover a missing title or size, zero and 8193 dimensions, out-of-range codes,
  // opacity 256, a mask, a negative offset, an unknown subtype, an orientation in capitals or
  // without its value, an unknown flag, two titles, --frame-in or --frame-out given alone, and an
  // unknown command.
  const std::vector<std::string> refused = {"still",
                                            "still " + t,
                                            "still --size 64x32",
                                            "still " + t + " --size 0x720",
                                            "still " + t + " --size 8193x16",
                                            "still " + t + " --size 16x8193",
                                            "still " + t + " --size 0x0",
                                            s + " --corner 1010",
                                            s + " --render 1018",
                                            s + " --overflow 1021",
                                            s + " --opacity 256",
                                            s + " --mask 0xFF00",
                                            s + " --offset -1,0",
                                            s + " --subtype nv12",
                                            s + " --orientation rotate-45",
                                            s + " --orientation ROTATE-90",
                                            s + " --orientation",
                                            s + " --frobnicate 1",
                                            "still " + t + " --size",
                                            "still " + t + " " + t + " --size 64x32",
                                            s + " --frame-in x.yuv",
                                            s + " --frame-out x.yuv",
                                            std::string("nonsense")};
  for (const std::string& args : refused) {
    const CommandResult r = Tavrin(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    // Every refusal must print the usage text as well as exit with 2.
    EXPECT_NE(r.out.find("usage: tavrin"), std::string::npos) << args;
  }
}

TEST_F(StillCommand, TitlesThatCannotBeReadEndWithStatusOneNamingTheFile) {
  // Three bytes are too short to hold a Targa header.
  test::WriteBytes(dir_.Path("short.tga"), {0, 0, 2});
  const auto pngTitle = dir_.Path("png.png");
  auto raster = imaging::Raster::Allocate(4, 4);
  std::fill_n(raster.pixels(), 16, 0xFF00FF00u);
  ASSERT_TRUE(imaging::WritePng(pngTitle, raster));
  // Valid PNG bytes under a .tga name must still be refused as unreadable.
  std::filesystem::copy_file(pngTitle, dir_.Path("png-named.tga"));
  // Each case must exit with 1 and name the full path it could not read.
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

// Video of any size and orientation. The titles are opaque greys, each pixel
// its own, so that a title turned or mirrored cannot pass for upright; how
// each grey comes out is taken from the title at the top left of an 8x4
// frame, which the overlay takes as it is.
class StillAnyVideo : public ::testing::Test {
 protected:
  // Holds the title's size and how it came out on the 8x4 reference frame.
  struct Upright {
    int width = 0, height = 0;
    std::vector<std::uint8_t> luma;  // 8 x 4
    imaging::Raster png;             // 8 x 4
    // Row-major lookup with a stride of 8, the reference frame's width.
    std::uint8_t lumaAt(int x, int y) const { return luma[static_cast<std::size_t>(y) * 8 + x]; }
  };

  // A width x height grey title (at most 6x4) and how it comes out upright.
  Upright Title(const std::string& name, int width, int height) {
    // The pixel vector is sized from the title; at most 6x4, which is 24 pixels.
    std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = 0xFF000000u | (20u + 9u * static_cast<std::uint32_t>(i)) * 0x010101u;
    // Greys run 20, 29, ... up to 20 + 9 * 23 = 227 for a 6x4 title, so they all fit in a byte and
    // no two are equal; multiplying by 0x010101 copies one grey into all three channels, and the
    // top byte makes each pixel opaque.
    test::WriteBytes(dir_.Path(name), test::MakeTarga32(width, height, px));
    // An all-zero 8x4 frame is 8 * 4 * 3 / 2 = 48 bytes, so the title's luma shows as over black.
    test::WriteBytes(dir_.Path("zero.yuv"), std::vector<std::uint8_t>(8 * 4 * 3 / 2, 0));
    // The title goes at the top left with no offset; 8x4 is a width divisible by 8 and an even
    // height, so the overlay uses it unpadded.
    const CommandResult r = Tavrin("still " + dir_.Path(name) + " --size 8x4 --corner 1011 --offset 0,0 --frame-in " +
                                   dir_.Path("zero.yuv") + " --frame-out " + dir_.Path("upright.yuv") + " --png-out " +
                                   dir_.Path("upright.png"));
    EXPECT_EQ(r.status, 0) << r.out;
    Upright u{width, height, test::ReadBytes(dir_.Path("upright.yuv")),
              imaging::DecodeImageFile(dir_.Path("upright.png"))};
    EXPECT_EQ(u.luma.size(), 8u * 4 * 3 / 2);
    // Only the first 32 bytes, the luma plane, are kept for lumaAt.
    u.luma.resize(8 * 4);
    std::set<std::uint8_t> distinct;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) distinct.insert(u.lumaAt(x, y));
    }
    // Distinct lumas let any moved or mirrored pixel show up as a mismatch.
    EXPECT_EQ(distinct.size(), px.size()) << "the title's greys must come out distinct";
    return u;
  }

  // A raw frame of the visible size, as FFmpeg's rawvideo yuv420p writes it.
  static std::size_t RawBytes(int w, int h) {
    // Chroma planes round up: for 29x19, 551 + 2 * 15 * 10 = 851 bytes.
    return static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
  }
  // Its luma below 128: an opaque title's luma then comes out as over black
  // (the blend rounds in half of what is under it).
  static std::vector<std::uint8_t> Pattern(int w, int h) {
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    std::vector<std::uint8_t> frame(RawBytes(w, h));
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<std::uint8_t>((i * 7 + 1) & (i < luma ? 0x7F : 0xFF));
    return frame;
  }

  test::TempDir dir_;
};

struct Shown {
  // Coordinates on the displayed picture, after turning.
  int x, y;
};

// Where a player shows coded pixel (x, y) of a W x H picture: image-orientation
// turns clockwise, "flip-" mirrors left for right first.
struct Orientation {
  const char* name;
  // True where the turn swaps width and height, that is for quarter turns.
  bool swaps;
  // Maps a coded pixel of a W x H picture to where it is shown.
  Shown (*at)(int x, int y, int W, int H);
};
// For W=29 and H=19, rotate-90 shows coded (0,0) at (18,0): the top-left pixel ends up at the top
// right after a clockwise quarter turn.
const Orientation kOrientations[] = {
    {"rotate-0", false,
     [](int x, int y, int, int) {
       return Shown{x, y};
     }},
    {"rotate-90", true,
     [](int x, int y, int, int H) {
       return Shown{H - 1 - y, x};
     }},
    {"rotate-180", false,
     [](int x, int y, int W, int H) {
       return Shown{W - 1 - x, H - 1 - y};
     }},
    {"rotate-270", true,
     [](int x, int y, int W, int) {
       return Shown{y, W - 1 - x};
     }},
    {"flip-rotate-0", false,
     [](int x, int y, int W, int) {
       return Shown{W - 1 - x, y};
     }},
    {"flip-rotate-90", true,
     [](int x, int y, int, int) {
       return Shown{y, x};
     }},
    {"flip-rotate-180", false,
     [](int x, int y, int, int H) {
       return Shown{x, H - 1 - y};
     }},
    {"flip-rotate-270", true,
     [](int x, int y, int W, int H) {
       return Shown{H - 1 - y, W - 1 - x};
     }},
};

// The frame turned as the viewer sees it shows the title upright at the
// viewer's corner and offsets, and nothing else changed; so do the preview
// and the summary line. The coded size is odd both ways, so the overlay pads it.
TEST_F(StillAnyVideo, TurnedVideoShowsTheTitleUprightAtTheViewersCorner) {
  // 29x19 is odd in both dimensions; the offsets are 3 across and 2 down.
  const int W = 29, H = 19, ox = 3, oy = 2;
  const Upright title = Title("grey.tga", 6, 4);
  ASSERT_FALSE(title.png.empty());
  const std::vector<std::uint8_t> frame = Pattern(W, H);
  test::WriteBytes(dir_.Path("in.yuv"), frame);
  struct Corner {
    const char* code;
    bool right, bottom;
  };
  // Codes 1011 to 1014 are top left, top right, bottom left and bottom right in that order.
  const Corner corners[] = {{"1011", false, false}, {"1012", true, false}, {"1013", false, true}, {"1014", true, true}};
  // Eight orientations times four corners gives 32 runs, each checked in full.
  for (const Orientation& o : kOrientations) {
    for (const Corner& c : corners) {
      SCOPED_TRACE(std::string(o.name) + " corner " + c.code);
      const CommandResult r = Tavrin("still " + dir_.Path("grey.tga") + " --size 29x19 --orientation " + o.name +
                                     " --corner " + c.code + " --offset 3,2 --frame-in " + dir_.Path("in.yuv") +
                                     " --frame-out " + dir_.Path("out.yuv") + " --png-out " + dir_.Path("out.png"));
      ASSERT_EQ(r.status, 0) << r.out;
      // SW x SH is the size the viewer sees: 19x29 when the turn swaps.
      const int SW = o.swaps ? H : W, SH = o.swaps ? W : H;
      // Placement is worked out in shown coordinates. For example, rotate-90 at corner 1014 gives
      // left = 19 - 6 - 3 = 10 and top = 29 - 4 - 2 = 23.
      const int left = c.right ? SW - title.width - ox : ox, top = c.bottom ? SH - title.height - oy : oy;
      const std::vector<std::uint8_t> out = test::ReadBytes(dir_.Path("out.yuv"));
      ASSERT_EQ(out.size(), frame.size());
      int wrong = 0;
      std::string first;
      // Only the luma plane is compared; each coded sample is mapped to where it is shown to
      // decide what it should hold.
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const Shown s = o.at(x, y, W, H);
          const bool inTitle = s.x >= left && s.x < left + title.width && s.y >= top && s.y < top + title.height;
          const std::size_t i = static_cast<std::size_t>(y) * W + x;
          // Inside the title, the upright reference luma at the matching title pixel; outside it,
          // the input byte unchanged.
          const std::uint8_t want = inTitle ? title.lumaAt(s.x - left, s.y - top) : frame[i];
          // Every mismatch is counted, but only the first is described, which keeps the failure
          // message short.
          if (out[i] != want && wrong++ == 0) {
            first = "coded (" + std::to_string(x) + "," + std::to_string(y) + ") shown (" + std::to_string(s.x) + "," +
                    std::to_string(s.y) + "): " + std::to_string(out[i]) + " not " + std::to_string(want);
          }
        }
      }
      EXPECT_EQ(wrong, 0) << first;

      char summary[96];
      // No --subtype is given, so YV12 in the summary is the default this test expects.
      std::snprintf(summary, sizeof summary, "visible 6x4 at (%d,%d) on %dx%d YV12 video", left, top, SW, SH);
      EXPECT_NE(r.out.find(summary), std::string::npos) << summary << "\n" << r.out;
      const imaging::Raster png = imaging::DecodeImageFile(dir_.Path("out.png"));
      // The preview is drawn as the viewer sees it, with the shown size.
      ASSERT_EQ(png.width(), SW);
      ASSERT_EQ(png.height(), SH);
      for (int y = 0; y < title.height; ++y) {
        for (int x = 0; x < title.width; ++x) {
          // The title's preview pixels must match the upright reference exactly at the viewer's
          // position.
          EXPECT_EQ(png.row(top + y)[left + x], title.png.row(y)[x]) << "title pixel " << x << "," << y;
        }
      }
    }
  }
}

// Any size is the visible picture: the frame files keep its raw layout, the
// title at the bottom right with offset 0 ends at its last pixel, and every
// luma sample and every chroma sample away from the title is left bit for bit.
TEST_F(StillAnyVideo, AnySizeKeepsItsRawLayoutAndPlacesAgainstTheVisibleEdge) {
  struct Case {
    int w, h;
    const char* subtype;
  };
  // The sizes cover an odd width, an odd height, both odd, and 1x1.
  for (const Case& k : {Case{853, 480, "i420"}, Case{854, 481, "yv12"}, Case{427, 241, "i420"}, Case{1, 1, "yv12"}}) {
    const std::string size = std::to_string(k.w) + "x" + std::to_string(k.h);
    SCOPED_TRACE(size);
    // The title is cut down to the frame, so the 1x1 case uses a 1x1 title.
    const int tw = std::min(6, k.w), th = std::min(4, k.h);
    const Upright title = Title("grey-" + size + ".tga", tw, th);
    const std::size_t bytes = RawBytes(k.w, k.h);
    const std::vector<std::uint8_t> frame = Pattern(k.w, k.h);
    test::WriteBytes(dir_.Path("in.yuv"), frame);
    const std::string planes = dir_.Path("planes.bin");
    const CommandResult r =
        Tavrin("still " + dir_.Path("grey-" + size + ".tga") + " --size " + size + " --subtype " + k.subtype +
               " --corner 1014 --offset 0,0 --frame-in " + dir_.Path("in.yuv") + " --frame-out " +
               dir_.Path("out.yuv") + " --planes-out " + planes + " --png-out " + dir_.Path("out.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::uint8_t> out = test::ReadBytes(dir_.Path("out.yuv"));
    ASSERT_EQ(out.size(), bytes);

    // Bottom right with zero offset: for 853x480, the title spans x 847..852 and y 476..479.
    const int x0 = k.w - tw, y0 = k.h - th;
    int wrong = 0;
    for (int y = 0; y < k.h; ++y) {
      for (int x = 0; x < k.w; ++x) {
        const bool inTitle = x >= x0 && y >= y0;
        const std::size_t i = static_cast<std::size_t>(y) * k.w + x;
        wrong += out[i] != (inTitle ? title.lumaAt(x - x0, y - y0) : frame[i]);
      }
    }
    EXPECT_EQ(wrong, 0) << "luma samples wrong";
    // Chroma dimensions round up: 853 gives 427 columns.
    const int cw = (k.w + 1) / 2, ch = (k.h + 1) / 2;
    int chromaChanged = 0;
    for (std::size_t plane = 0; plane < 2; ++plane) {
      for (int cy = 0; cy < ch; ++cy) {
        for (int cx = 0; cx < cw; ++cx) {
          // The 2x2 block a chroma sample covers.
          if (2 * cx + 1 >= x0 && 2 * cy + 1 >= y0) continue;
          const std::size_t i =
              static_cast<std::size_t>(k.w) * k.h + plane * cw * ch + static_cast<std::size_t>(cy) * cw + cx;
          chromaChanged += out[i] != frame[i];
        }
      }
    }
    EXPECT_EQ(chromaChanged, 0);

    // The overlay pads width to a multiple of 8 and height to even: 853x480 becomes 856x480,
    // 427x241 becomes 432x242, and 1x1 becomes 8x2.
    const int pw = (k.w + 7) / 8 * 8, ph = (k.h + 1) / 2 * 2;
    EXPECT_EQ(test::ReadBytes(planes).size(), 3u * pw * ph);
    // Unlike the 64x32 case, a padded overlay names its size in parentheses.
    const std::string padded = "overlay planes: " + planes + " (" + std::to_string(pw) + "x" + std::to_string(ph) + ")";
    EXPECT_NE(r.out.find(padded), std::string::npos) << r.out;
    const std::string summary = "visible " + std::to_string(tw) + "x" + std::to_string(th) + " at (" +
                                std::to_string(x0) + "," + std::to_string(y0) + ") on " + size;
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
    const imaging::Raster png = imaging::DecodeImageFile(dir_.Path("out.png"));
    EXPECT_EQ(png.width(), k.w);
    EXPECT_EQ(png.height(), k.h);

    // A frame laid out as if chroma were W/2 x H/2 is refused, naming the right size.
    const std::size_t naive = static_cast<std::size_t>(k.w) * k.h * 3 / 2;
    ASSERT_NE(naive, bytes);
    test::WriteBytes(dir_.Path("naive.yuv"), std::vector<std::uint8_t>(naive, 0x80));
    const CommandResult refused =
        Tavrin("still " + dir_.Path("grey-" + size + ".tga") + " --size " + size + " --frame-in " +
               dir_.Path("naive.yuv") + " --frame-out " + dir_.Path("naive-out.yuv"));
    EXPECT_EQ(refused.status, 1) << refused.out;
    // The refusal names the raw size the frame should have had.
    EXPECT_NE(refused.out.find(std::to_string(bytes)), std::string::npos) << refused.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("naive-out.yuv")));
  }
}

}  // namespace
}  // namespace vordic
