// The slate: a still picture made into one frame laid out as the reader's
// frames are, fitted and centred on black, with clear refusals of files that
// are missing, too large or broken.

#include "host/slate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic::host {
namespace {

using test::TempDir;

struct Yuv {
  int y, u, v;
};
struct Rgb {
  int r, g, b;
};

// Limited-range values of the colours used, from the standards' formulas:
// Y = 16 + 219 (Kr R + Kg G + Kb B), U and V = 128 + 112 (B - Y) / (1 - Kb),
// (R - Y) / (1 - Kr), with R, G, B in 0..1.
constexpr Yuv kBlack{16, 128, 128};
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kRed601{81, 90, 240};   // Kr .299, Kb .114
constexpr Yuv kRed709{63, 102, 240};  // Kr .2126, Kb .0722
constexpr Yuv kHalfWhite{126, 128, 128};  // white at alpha 128 of 255 on black

// A Targa of w x h pixels, 0xAARRGGBB, given by a function of x and y.
void WriteTarga(const std::string& path, int w, int h, const std::function<std::uint32_t(int, int)>& px) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixels.push_back(px(x, y));
  }
  test::WriteBytes(path, test::MakeTarga32(w, h, pixels));
}

// The expected frame's planes, set pixel by pixel from a function giving the
// colour at (x, y) of the width x height picture, then padded the reader's way.
struct Planes {
  int pw, ph;
  std::vector<int> y, u, v;
};

Planes Expect(int w, int h, int pw, int ph, const std::function<Yuv(int, int)>& at) {
  Planes p{pw, ph, std::vector<int>(static_cast<std::size_t>(pw * ph)), std::vector<int>(static_cast<std::size_t>(pw * ph / 4)),
           std::vector<int>(static_cast<std::size_t>(pw * ph / 4))};
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) p.y[static_cast<std::size_t>(y * pw + x)] = at(std::min(x, w - 1), std::min(y, h - 1)).y;
  }
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int y = 0; y < ph / 2; ++y) {
    for (int x = 0; x < pw / 2; ++x) {
      const Yuv c = at(2 * std::min(x, cw - 1), 2 * std::min(y, ch - 1));
      p.u[static_cast<std::size_t>(y * (pw / 2) + x)] = c.u;
      p.v[static_cast<std::size_t>(y * (pw / 2) + x)] = c.v;
    }
  }
  return p;
}

// The first place a planar frame differs from the expected by more than tol.
std::string Compare(const std::vector<std::uint8_t>& frame, const Planes& e, bool yv12, int tol) {
  const std::size_t luma = static_cast<std::size_t>(e.pw * e.ph), chroma = luma / 4;
  if (frame.size() != luma + 2 * chroma) return "frame has " + std::to_string(frame.size()) + " bytes";
  const std::uint8_t* u = frame.data() + luma + (yv12 ? chroma : 0);
  const std::uint8_t* v = frame.data() + luma + (yv12 ? 0 : chroma);
  auto check = [&](const char* plane, const std::uint8_t* got, const std::vector<int>& want, int stride) -> std::string {
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (std::abs(got[i] - want[i]) > tol) {
        return std::string(plane) + " at " + std::to_string(i % static_cast<std::size_t>(stride)) + "," +
               std::to_string(i / static_cast<std::size_t>(stride)) + ": " + std::to_string(got[i]) + ", expected " +
               std::to_string(want[i]);
      }
    }
    return {};
  };
  std::string d = check("Y", frame.data(), e.y, e.pw);
  if (d.empty()) d = check("U", u, e.u, e.pw / 2);
  if (d.empty()) d = check("V", v, e.v, e.pw / 2);
  return d;
}

class Slate : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Fitted and centred on black, in the matrix of the frame's size.
TEST_F(Slate, PicturesLandFittedAndCentredOnBlack) {
  struct Case {
    const char* name;
    int picW, picH;
    std::uint32_t argb;  // the picture's one colour
    int w, h, pw, ph;
    bool yv12;
    // The picture's place in the frame, and its colour there.
    int x0, y0, fitW, fitH;
    Yuv colour;
  };
  const Case cases[] = {
      {"wide white letterboxed", 200, 100, 0xFFFFFFFF, 320, 240, 320, 240, false, 0, 40, 320, 160, kWhite},
      {"tall white pillarboxed", 100, 200, 0xFFFFFFFF, 320, 240, 320, 240, false, 100, 0, 120, 240, kWhite},
      {"same shape fills", 160, 120, 0xFFFFFFFF, 320, 240, 320, 240, false, 0, 0, 320, 240, kWhite},
      {"small picture grows", 4, 2, 0xFFFFFFFF, 64, 48, 64, 48, false, 0, 8, 64, 32, kWhite},
      {"red in SD is BT.601", 64, 32, 0xFFFF0000, 320, 240, 320, 240, false, 0, 40, 320, 160, kRed601},
      {"red in HD is BT.709", 64, 32, 0xFFFF0000, 1280, 720, 1280, 720, false, 0, 40, 1280, 640, kRed709},
      {"YV12 has V first", 64, 32, 0xFFFF0000, 320, 240, 320, 240, true, 0, 40, 320, 160, kRed601},
      {"transparent is black", 200, 100, 0x00FFFFFF, 320, 240, 320, 240, false, 0, 0, 320, 240, kBlack},
      {"half transparent on black", 200, 100, 0x80FFFFFF, 320, 240, 320, 240, false, 0, 40, 320, 160, kHalfWhite},
      // Padding repeats the letterbox's bottom row, and the picture's right
      // column where it fills the width.
      {"padded letterbox", 200, 100, 0xFFFFFFFF, 320, 240, 352, 256, false, 0, 40, 320, 160, kWhite},
      {"padded fill", 160, 120, 0xFFFF0000, 320, 240, 336, 250, true, 0, 0, 320, 240, kRed601},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path("slate.tga");
    WriteTarga(path, c.picW, c.picH, [&](int, int) { return c.argb; });
    std::vector<std::uint8_t> frame;
    std::string why;
    ASSERT_TRUE(LoadSlate(path, c.w, c.h, c.pw, c.ph, true, c.yv12, &frame, &why)) << why;
    const Planes want = Expect(c.w, c.h, c.pw, c.ph, [&](int x, int y) {
      const bool inside = x >= c.x0 && y >= c.y0 && x < c.x0 + c.fitW && y < c.y0 + c.fitH;
      return inside ? c.colour : kBlack;
    });
    EXPECT_EQ(Compare(frame, want, c.yv12, 1), "");
  }
}

// The last column and row are repeated: a picture black on the left, white
// on the right and red along its bottom two rows (one row of chroma).
TEST_F(Slate, PaddingRepeatsTheEdge) {
  const std::string path = dir_.Path("halves.tga");
  WriteTarga(path, 32, 24, [](int x, int y) -> std::uint32_t {
    if (y >= 22) return 0xFFFF0000;
    return x < 16 ? 0xFF000000 : 0xFFFFFFFF;
  });
  std::vector<std::uint8_t> frame;
  std::string why;
  // Unscaled: 32x24 in 32x24, padded to 48x40.
  ASSERT_TRUE(LoadSlate(path, 32, 24, 48, 40, true, false, &frame, &why)) << why;
  const int pw = 48;
  auto Y = [&](int x, int y) { return static_cast<int>(frame[static_cast<std::size_t>(y * pw + x)]); };
  EXPECT_NEAR(Y(0, 0), kBlack.y, 1);
  EXPECT_NEAR(Y(31, 0), kWhite.y, 1);
  for (int x = 32; x < 48; ++x) EXPECT_NEAR(Y(x, 5), kWhite.y, 1) << x;   // right padding: the last column
  for (int y = 22; y < 40; ++y) EXPECT_NEAR(Y(3, y), kRed601.y, 1) << y;  // bottom padding: the last row
  EXPECT_NEAR(Y(47, 39), kRed601.y, 1);
  const std::size_t luma = 48 * 40;
  // The V plane's padding repeats the red of the bottom chroma row.
  EXPECT_NEAR(frame[luma + luma / 4 + 19 * 24 + 23], kRed601.v, 1);
}

TEST_F(Slate, RgbFramesAreBottomRowFirstAndPadded) {
  const std::string path = dir_.Path("wide.tga");
  WriteTarga(path, 200, 100, [](int, int) { return 0xFFFFFFFFu; });
  std::vector<std::uint8_t> frame;
  std::string why;
  const int w = 320, h = 240, pw = 336, ph = 256;
  ASSERT_TRUE(LoadSlate(path, w, h, pw, ph, false, false, &frame, &why)) << why;
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(pw * ph * 4));
  // Picture row y is frame row ph-1-y; rows 40..199 white, the rest black;
  // padding repeats the last column and the picture's bottom row.
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      const int py = std::min(y, h - 1);
      const int want = py >= 40 && py < 200 ? 255 : 0;
      const std::uint8_t* p = frame.data() + (static_cast<std::size_t>(ph - 1 - y) * pw + x) * 4;
      ASSERT_NEAR(p[0], want, 1) << x << "," << y;
      ASSERT_NEAR(p[1], want, 1) << x << "," << y;
      ASSERT_NEAR(p[2], want, 1) << x << "," << y;
      ASSERT_EQ(p[3], 255) << x << "," << y;
    }
  }
}

// Files FFmpeg writes itself, in the formats slates come in.
TEST_F(Slate, ReadsPngAndJpeg) {
  struct Case {
    const char* file;
    const char* args;
  };
  const Case cases[] = {
      {"white.png", "-f lavfi -i color=c=white:size=200x100 -frames:v 1"},
      {"white.jpg", "-f lavfi -i color=c=white:size=200x100 -frames:v 1 -q:v 2"},
      {"clear.png", "-f lavfi -i color=c=white@0.0:size=200x100,format=rgba -frames:v 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_.Path(c.file);
    const test::CommandResult made = test::Shell(std::string("ffmpeg -v error -y ") + c.args + " '" + path + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    std::vector<std::uint8_t> frame;
    std::string why;
    ASSERT_TRUE(LoadSlate(path, 320, 240, 320, 240, true, false, &frame, &why)) << why;
    const bool clear = std::string(c.file) == "clear.png";
    const Planes want = Expect(320, 240, 320, 240, [&](int, int y) {
      return !clear && y >= 40 && y < 200 ? kWhite : kBlack;
    });
    EXPECT_EQ(Compare(frame, want, false, 2), "");
  }
}

TEST_F(Slate, RefusesWhatItCannotUse) {
  // Fixtures, each made by its case.
  const std::string big = dir_.Path("big.png"), tall = dir_.Path("tall.png");
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> make;
    std::vector<std::string> says;  // in the reason, after the file's name
    int w = 320, h = 240, pw = 320, ph = 240;
  };
  const std::string missing = dir_.Path("missing.png");
  const Case cases[] = {
      {"missing", missing, [] {}, {"cannot be read", "no such file"}},
      {"a folder", dir_.Path(""), [] {}, {"cannot be read", "not a file"}},
      {"empty", dir_.Path("empty.png"), [&] { test::WriteBytes(dir_.Path("empty.png"), {}); }, {"cannot be read", "empty"}},
      {"not a picture", dir_.Path("noise.png"),
       [&] {
         std::vector<std::uint8_t> noise(4096);
         for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
         test::WriteBytes(dir_.Path("noise.png"), noise);
       },
       {"cannot be read"}},
      {"truncated PNG", dir_.Path("cut.png"),
       [&] {
         test::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x64 -frames:v 1 '" + dir_.Path("whole.png") + "'");
         std::vector<std::uint8_t> bytes = test::ReadBytes(dir_.Path("whole.png"));
         ASSERT_GT(bytes.size(), 100u);
         bytes.resize(60);
         test::WriteBytes(dir_.Path("cut.png"), bytes);
       },
       {"cannot be read"}},
      {"too wide", big,
       [&] { test::Shell("ffmpeg -v error -y -f lavfi -i color=size=9000x100 -frames:v 1 '" + big + "'"); },
       {"is 9000x100, larger than 8192"}},
      {"too tall", tall,
       [&] { test::Shell("ffmpeg -v error -y -f lavfi -i color=size=100x9000 -frames:v 1 '" + tall + "'"); },
       {"is 100x9000, larger than 8192"}},
      {"over 64 MiB", dir_.Path("huge.png"),
       [&] {
         test::WriteBytes(dir_.Path("huge.png"), {0x89, 'P', 'N', 'G'});
         std::filesystem::resize_file(dir_.Path("huge.png"), (std::uintmax_t{64} << 20) + 1);
       },
       {"is 67108865 bytes, larger than 64 MiB"}},
      {"odd planar padding", dir_.Path("ok.tga"),
       [&] { WriteTarga(dir_.Path("ok.tga"), 4, 4, [](int, int) { return 0xFFFFFFFFu; }); },
       {"cannot be laid out in a 320x240 frame padded to 321x240"}, 320, 240, 321, 240},
      {"padding smaller than the frame", dir_.Path("ok.tga"), [] {}, {"cannot be laid out"}, 320, 240, 318, 240},
      {"no size", dir_.Path("ok.tga"), [] {}, {"cannot be laid out"}, 0, 240, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    std::vector<std::uint8_t> frame;
    std::string why;
    EXPECT_FALSE(LoadSlate(c.path, c.w, c.h, c.pw, c.ph, true, false, &frame, &why));
    EXPECT_EQ(why.rfind("the slate '" + c.path + "' ", 0), 0u) << why;
    for (const std::string& s : c.says) EXPECT_NE(why.find(s), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace vordic::host
