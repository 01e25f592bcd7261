// tavrin run takes any frame size FFmpeg decodes: frames the overlay cannot
// take as they are go through it padded, come out at their own size, and the
// title sits against the visible picture. The inputs are made, and the
// outputs read back, with the ffmpeg programs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::CommandResult;
using test::Shell;

class FrameGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  static std::string Tavrin() { return TAVRIN_BIN; }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  // The first frame of a file as FFmpeg decodes it, in 4:2:0.
  Bytes FirstFrame(const std::string& file) const {
    const std::string raw = Path(file + ".yuv");
    const CommandResult r =
        Shell("ffmpeg -v error -y -i " + Path(file) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p " + raw);
    EXPECT_EQ(r.status, 0) << r.out;
    return test::ReadBytes(raw);
  }
  std::string Size(const std::string& file) const {
    // (Side data adds fields and lines of its own.)
    return Shell("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0:s=x " +
                 Path(file) + " | head -n 1 | cut -d x -f 1,2")
        .out;
  }
  test::TempDir dir_;
};

TEST_F(FrameGeometry, AnySizeKeepsItsSizeAndTheTitleEndsAtTheVisibleCorner) {
  // An opaque white title: bright wherever it lies (the blend rounds by a
  // step or two with what is under it).
  constexpr int kTitleWidth = 24, kTitleHeight = 10;
  test::WriteBytes(Path("logo.tga"),
                   test::MakeTarga32(kTitleWidth, kTitleHeight,
                                     std::vector<std::uint32_t>(kTitleWidth * kTitleHeight, 0xFFFFFFFFu)));
  struct Case {
    int width, height;
    std::string input;   // container, made losslessly
    std::string graph;   // direct or converters
    std::string output;  // y4m, or the container written with --codec
    std::string codec;
  };
  const Case cases[] = {
      {854, 480, "y4m", "direct", "y4m", ""},  // read straight into the padded frame
      {1366, 768, "mkv", "direct", "mkv", "ffv1"},
      {426, 240, "y4m", "converters", "nut", "rawvideo"},
      {853, 479, "mkv", "direct", "y4m", ""},
      {853, 479, "mkv", "converters", "mkv", "ffv1"},
      {97, 33, "mkv", "direct", "nut", "rawvideo"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " " + c.input + " " + c.graph + " to " + c.output);
    const std::string in = "in" + std::to_string(n) + "." + c.input;
    const std::string out = "out" + std::to_string(n) + "." + c.output;
    ++n;
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=" + size + ":rate=10,format=yuv444p -frames:v 2 -pix_fmt yuv420p " +
                    (c.input == "mkv" ? "-c:v ffv1 " : "") + Path(in))
                  .status,
              0);
    const CommandResult r =
        Shell(Tavrin() + " run --no-store --input " + Path(in) + " --output " + Path(out) + " --graph " + c.graph +
              (c.codec.empty() ? "" : " --codec " + c.codec) + " --title " + Path("logo.tga") +
              " --corner 1014 --offset 0,0 --opacity 255 --quiet");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Size(out), size + "\n");
    const Bytes before = FirstFrame(in), after = FirstFrame(out);
    const int w = c.width, h = c.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = static_cast<std::size_t>(cw) * ch;
    ASSERT_EQ(before.size(), luma + 2 * chroma);
    ASSERT_EQ(after.size(), before.size());
    const int x0 = w - kTitleWidth, y0 = h - kTitleHeight;
    const int white = after[luma - 1];
    EXPECT_GE(white, 230);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        const bool title = x >= x0 && y >= y0;
        const bool right = title ? std::abs(after[i] - white) <= 2 : after[i] == before[i];
        if (!right && ++wrong <= 5) ADD_FAILURE() << "luma at " << x << "," << y << ": " << int{after[i]};
      }
    }
    // Chroma is untouched outside the 2 x 2 blocks the title covers.
    for (int p = 0; p < 2; ++p) {
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
          if (2 * x + 1 >= x0 && 2 * y + 1 >= y0) continue;
          const std::size_t i = luma + p * chroma + static_cast<std::size_t>(y) * cw + x;
          if (after[i] != before[i] && ++wrong <= 5) ADD_FAILURE() << "chroma " << p << " at " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// An encoder that takes only even sizes is refused with a message that says
// so and what would do, not the encoder's bare failure.
TEST_F(FrameGeometry, OddSizesIntoAnEvenOnlyEncoderSayWhatWouldDo) {
  // (Made in 4:4:4 first: FFmpeg rounds a 4:2:0 test source down to even.)
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=853x479:rate=10,format=yuv444p -frames:v 2 "
                  "-pix_fmt yuv420p -c:v ffv1 " +
                  Path("in.mkv"))
                .status,
            0);
  const CommandResult r = Shell(Tavrin() + " run --no-store --input " + Path("in.mkv") + " --output " +
                                Path("out.mp4") + " --codec libx264 --quiet");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the video is 853x479, and many encoders take only even sizes: try --codec ffv1"),
            std::string::npos)
      << r.out;
}

// A phone's portrait clip: landscape pictures that its display matrix turns.
// Seen as a player shows it, the title stands upright at the bottom right,
// whether the output keeps the matrix (MP4) or the pictures are turned
// (Matroska, Y4M).
TEST_F(FrameGeometry, TurnedClipsShowTheTitleUprightAtTheViewersCorner) {
  // Seen upright: a green band on top, then red on the left and blue on the right.
  constexpr int kTitleWidth = 24, kTitleHeight = 10, kBand = 3;
  std::vector<std::uint32_t> title(kTitleWidth * kTitleHeight);
  for (int y = 0; y < kTitleHeight; ++y) {
    for (int x = 0; x < kTitleWidth; ++x) {
      title[y * kTitleWidth + x] = y < kBand ? 0xFF00FF00u : x < kTitleWidth / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    }
  }
  test::WriteBytes(Path("logo.tga"), test::MakeTarga32(kTitleWidth, kTitleHeight, title));
  struct Case {
    int rotate;          // the tag FFmpeg turns into a display matrix
    std::string output;  // the container
    bool kept;           // whether the output keeps the matrix
    int width = 320, height = 180;
  };
  const Case cases[] = {
      {90, "mp4", true},   {90, "mkv", false},         {270, "mov", true},          {180, "mp4", true},
      {270, "y4m", false}, {180, "mkv", false},        {90, "mp4", true, 426, 240},  // padded too
      {270, "mkv", false, 426, 240},
  };
  int n = 0;
  for (const Case& c : cases) {
    const int kWidth = c.width, kHeight = c.height;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    SCOPED_TRACE("rotate " + std::to_string(c.rotate) + " " + size + " to " + c.output);
    const std::string in = "phone" + std::to_string(c.rotate) + "-" + size + ".mp4";
    const std::string out = "turned" + std::to_string(n++) + "." + c.output;
    ASSERT_EQ(Shell("test -e " + Path(in) + " || (ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                    ":rate=10 -frames:v 2 -c:v libx264 -pix_fmt yuv420p " + Path(size + ".mp4") +
                    " && ffmpeg -v error -i " + Path(size + ".mp4") + " -c copy -metadata:s:v:0 rotate=" +
                    std::to_string(c.rotate) + " " + Path(in) + ")")
                  .status,
              0);
    const CommandResult r =
        Shell(Tavrin() + " run --no-store --input " + Path(in) + " --output " + Path(out) +
              (c.output == "y4m" ? "" : " --encoder-option qp=0") + " --title " + Path("logo.tga") +
              " --corner 1014 --offset 4,2 --opacity 255 --quiet");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string note = "cannot carry the clip's rotation; its pictures are turned upright";
    EXPECT_EQ(r.out.find(note) != std::string::npos, !c.kept) << r.out;
    const bool quarter = c.rotate % 180 != 0;
    const std::string turned = std::to_string(kHeight) + "x" + std::to_string(kWidth);
    EXPECT_EQ(Size(out), (quarter && !c.kept ? turned : size) + "\n");
    const std::string rotation =
        Shell("ffprobe -v error -select_streams v -show_entries stream_side_data=rotation -of csv=p=0 " + Path(out))
            .out;
    EXPECT_EQ(rotation.find_first_of("0123456789") != std::string::npos, c.kept) << rotation;
    // As a player shows it: FFmpeg turns the pictures by the matrix.
    const std::string raw = Path(out + ".rgb");
    ASSERT_EQ(Shell("ffmpeg -v error -y -i " + Path(out) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + raw).status,
              0);
    const Bytes shown = test::ReadBytes(raw);
    const int w = quarter ? kHeight : kWidth, h = quarter ? kWidth : kHeight;
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(w) * h * 3);
    // Inside, away from the edges chroma blurs: green on top, red left, blue right.
    const int x0 = w - 4 - kTitleWidth, y0 = h - 2 - kTitleHeight;
    auto colour = [&](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
      return (shown[i] > 200 ? 4 : shown[i] < 50 ? 0 : 9) + (shown[i + 1] > 200 ? 2 : shown[i + 1] < 50 ? 0 : 9) +
             (shown[i + 2] > 200 ? 1 : shown[i + 2] < 50 ? 0 : 9);
    };
    int wrong = 0;
    for (int y = y0; y < y0 + kTitleHeight; ++y) {
      for (int x = x0; x < x0 + kTitleWidth; ++x) {
        const int tx = x - x0, ty = y - y0;
        // Pixels sharing chroma with another colour are left out.
        if (ty == kBand - 1 || ty == kBand || tx == kTitleWidth / 2 - 1 || tx == kTitleWidth / 2 || tx == 0 ||
            tx == kTitleWidth - 1 || ty == 0 || ty == kTitleHeight - 1) {
          continue;
        }
        const int want = ty < kBand ? 2 : tx < kTitleWidth / 2 ? 4 : 1;
        if (colour(x, y) != want && ++wrong <= 5) ADD_FAILURE() << "at " << x << "," << y << ": " << colour(x, y);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace vordic
