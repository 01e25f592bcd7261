// The video reader and writer against hostile input: sizes beyond the limit,
// broken headers and names, each refused with a message that says why.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/video_io.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using host::InputOptions;
using host::VideoReader;

// A Y4M stream: the header line, then each frame after its marker.
Bytes Y4m(const std::string& header, const std::vector<Bytes>& frames = {}) {
  Bytes data(header.begin(), header.end());
  data.push_back('\n');
  for (const Bytes& f : frames) {
    const std::string marker = "FRAME\n";
    data.insert(data.end(), marker.begin(), marker.end());
    data.insert(data.end(), f.begin(), f.end());
  }
  return data;
}

Bytes Pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
  return b;
}

// A baseline grey JPEG of one flat tone. With one Huffman code for each
// table, every 8x8 block takes two zero bits, so a picture of any size stays
// a small file of zeros.
Bytes FlatGreyJpeg(int width, int height) {
  Bytes j = {0xFF, 0xD8};
  auto segment = [&](std::uint8_t marker, const Bytes& body) {
    const std::size_t length = body.size() + 2;
    j.insert(j.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    j.insert(j.end(), body.begin(), body.end());
  };
  Bytes quantization(65, 1);
  quantization[0] = 0;  // table 0, 8-bit
  segment(0xDB, quantization);
  segment(0xC0, {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                 static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
  // One code of one bit in each table: DC difference 0, and end of block.
  Bytes huffman(17 + 1, 0);
  huffman[1] = 1;
  segment(0xC4, huffman);  // DC table 0
  huffman[0] = 0x10;
  segment(0xC4, huffman);  // AC table 0
  segment(0xDA, {1, 1, 0x00, 0, 63, 0});
  const std::size_t blocks = static_cast<std::size_t>((width + 7) / 8) * ((height + 7) / 8);
  j.resize(j.size() + (blocks * 2 + 7) / 8, 0);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// How much a refused input may add to the peak memory of the process: far
// less than any frame of a size beyond the limit.
constexpr long kFewMegabytes = 32 * 1024;

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class VideoIo : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.Path(name);
    test::WriteBytes(path, bytes);
    return path;
  }
  test::TempDir dir_;
};

InputOptions Raw(int width, int height) { return {"rawvideo", width, height, {}, "yuv420p"}; }

InputOptions Format(const std::string& name) {
  InputOptions options;
  options.format = name;
  return options;
}

TEST_F(VideoIo, SizesBeyondTheLimitAreRefusedBeforeAnyFrameIsMade) {
  ASSERT_EQ(host::kMaxVideoSide, 8192);
  // A picture whose size only its decoder knows.
  ASSERT_EQ(
      test::Shell("ffmpeg -v error -f lavfi -i color=size=8200x16 -frames:v 1 -f mjpeg " + dir_.Path("wide.mjpeg"))
          .status,
      0);
  struct Case {
    std::string name;
    Bytes bytes;
    InputOptions options;
    std::string says;
  };
  const Case cases[] = {
      {"square.y4m", Y4m("YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420", {Bytes(64)}), {}, "it is 16000x16000"},
      {"wide.y4m", Y4m("YUV4MPEG2 W8193 H16 F25:1 C420", {Bytes(8193 * 16 * 3 / 2)}), {}, "it is 8193x16"},
      {"tall.y4m", Y4m("YUV4MPEG2 W16 H8193 C444"), {}, "it is 16x8193"},
      {"square.yuv", Bytes(4096), Raw(16000, 16000), "it is 16000x16000"},
      {"wide.yuv", Bytes(4096), Raw(8200, 8), "it is 8200x8"},
      {"wide.mjpeg", {}, {}, "it is 8200x16"},
  };
  for (const Case& c : cases) {
    const std::string path = c.bytes.empty() ? dir_.Path(c.name) : Write(c.name, c.bytes);
    const long before = PeakKilobytes();
    VideoReader reader;
    std::string why;
    EXPECT_FALSE(reader.Open(path, c.options, &why)) << c.name;
    EXPECT_EQ(why, c.says + "; at most 8192x8192 is accepted") << c.name;
    EXPECT_LT(PeakKilobytes() - before, kFewMegabytes) << c.name;
  }
}

// A picture of too many pixels for the limit, in a stream whose size only
// the pictures tell: no decoder, those that look for the stream's format
// included, may make it.
TEST_F(VideoIo, DecodersMakeNoPictureBeyondTheLimit) {
  const long before = PeakKilobytes();
  VideoReader reader;
  std::string why;
  EXPECT_FALSE(reader.Open(Write("huge.mjpeg", FlatGreyJpeg(8300, 8300)), {}, &why));
  EXPECT_EQ(why, "its video gives no usable size (at most 8192x8192 is accepted)");
  EXPECT_LT(PeakKilobytes() - before, kFewMegabytes);
}

TEST_F(VideoIo, TheLargestSizeAllowedIsRead) {
  const Bytes frame = Pattern(8192 * 2 * 3 / 2);
  VideoReader reader;
  std::string why;
  ASSERT_TRUE(reader.Open(Write("edge.y4m", Y4m("YUV4MPEG2 W8192 H2 F25:1 C420", {frame})), {}, &why)) << why;
  EXPECT_EQ(reader.width(), 8192);
  ASSERT_EQ(reader.frameBytes(), frame.size());
  Bytes out(frame.size());
  std::int64_t start = -1;
  ASSERT_TRUE(reader.Next(out.data(), &start, &why)) << why;
  EXPECT_EQ(out, frame);
  EXPECT_EQ(start, 0);
  EXPECT_FALSE(reader.Next(out.data(), &start, &why));
  EXPECT_EQ(why, "");
}

// Y4M and raw 4:2:0 are read frame by frame into the caller's buffer: each
// frame's bytes as they are in the file, in either plane order, at the times
// of its rate (here NTSC's, where rounding shows), and the damage a frame can
// carry said as such.
TEST_F(VideoIo, Planar420FramesAreReadAsTheyAreInTheFile) {
  constexpr int kW = 64, kH = 48;
  constexpr std::size_t kLuma = kW * kH, kChroma = kLuma / 4, kFrame = kLuma + 2 * kChroma;
  std::vector<Bytes> frames;
  for (int i = 0; i < 3; ++i) {
    Bytes f = Pattern(kFrame + i);
    f.erase(f.begin(), f.begin() + i);
    frames.push_back(f);
  }
  Bytes raw;
  for (const Bytes& f : frames) raw.insert(raw.end(), f.begin(), f.end());
  InputOptions rawNtsc = Raw(kW, kH);
  rawNtsc.rate = {30000, 1001};
  struct Case {
    std::string name;
    Bytes bytes;
    InputOptions options;
  };
  const Case cases[] = {
      {"ntsc.y4m", Y4m("YUV4MPEG2 W64 H48 F30000:1001 It A1:1 C420jpeg XYSCSS=420JPEG", frames), {}},
      {"ntsc.yuv", raw, rawNtsc},
  };
  for (const Case& c : cases) {
    for (const bool yv12 : {false, true}) {
      VideoReader reader;
      std::string why;
      ASSERT_TRUE(reader.Open(Write(c.name, c.bytes), c.options, &why)) << c.name << ": " << why;
      ASSERT_TRUE(reader.planar420());
      EXPECT_EQ(reader.rate().num, 30000);
      EXPECT_EQ(reader.rate().den, 1001);
      for (std::int64_t n = 0; n < 3; ++n) {
        Bytes out(kFrame, 0xEE);
        std::int64_t start = -1;
        ASSERT_TRUE(reader.Next(out.data(), &start, &why, yv12)) << c.name << " frame " << n << ": " << why;
        Bytes expected = frames[n];
        if (yv12) {
          std::swap_ranges(expected.begin() + kLuma, expected.begin() + kLuma + kChroma,
                           expected.begin() + kLuma + kChroma);
        }
        EXPECT_EQ(out, expected) << c.name << " frame " << n << (yv12 ? " as YV12" : "");
        // n * 1001/30000 s in 100 ns units, to the nearest
        EXPECT_EQ(start, (n * 1001 * 10000000 + 15000) / 30000) << c.name << " frame " << n;
      }
      Bytes out(kFrame);
      std::int64_t start = 0;
      EXPECT_FALSE(reader.Next(out.data(), &start, &why, yv12)) << c.name;
      EXPECT_EQ(why, "") << c.name;
    }
  }

  // Damage after the first frame: a Y4M cut within a frame ends before it,
  // as it always has; a bad marker or a cut raw frame is an error.
  Bytes cutY4m = Y4m("YUV4MPEG2 W64 H48 F25:1 C420", frames);
  cutY4m.resize(cutY4m.size() - 10);
  Bytes badMarker = Y4m("YUV4MPEG2 W64 H48 F25:1 C420", frames);
  badMarker[badMarker.size() - kFrame - 6] = 'X';
  const Bytes cutRaw(raw.begin(), raw.end() - 10);
  const Case damaged[] = {
      {"cut.y4m", cutY4m, {}},
      {"marker.y4m", badMarker, {}},
      {"cut.yuv", cutRaw, Raw(kW, kH)},
  };
  const std::string says[] = {
      "",
      "the YUV4MPEG2 stream is damaged: frame 3 does not begin with FRAME",
      "its last frame is cut short (4598 of 4608 bytes in frame 3)",
  };
  for (int i = 0; i < 3; ++i) {
    VideoReader reader;
    std::string why;
    ASSERT_TRUE(reader.Open(Write(damaged[i].name, damaged[i].bytes), damaged[i].options, &why)) << why;
    Bytes out(kFrame);
    std::int64_t start = 0;
    EXPECT_TRUE(reader.Next(out.data(), &start, &why)) << damaged[i].name;
    EXPECT_TRUE(reader.Next(out.data(), &start, &why)) << damaged[i].name;
    EXPECT_FALSE(reader.Next(out.data(), &start, &why)) << damaged[i].name;
    EXPECT_EQ(why, says[i]) << damaged[i].name;
  }
}

// Devices and lavfi graphs come from a library loaded only when asked for.
TEST_F(VideoIo, DeviceFormatsAreFoundWhenNamed) {
  VideoReader reader;
  std::string why;
  ASSERT_TRUE(reader.Open("testsrc2=size=64x48:rate=25", Format("lavfi"), &why)) << why;
  EXPECT_EQ(reader.width(), 64);
  Bytes out(reader.frameBytes());
  std::int64_t start = -1;
  EXPECT_TRUE(reader.Next(out.data(), &start, &why)) << why;
  VideoReader unknown;
  EXPECT_FALSE(unknown.Open("x", Format("nonesuch"), &why));
  EXPECT_EQ(why, "FFmpeg knows no input format 'nonesuch'");
}

TEST_F(VideoIo, BrokenY4mHeadersSayWhatIsWrong) {
  const std::string invalid = "it is not a valid YUV4MPEG2 stream: ";
  const std::string noSize = invalid + "its header gives no usable frame size";
  struct Case {
    std::string header;
    std::string says;
  };
  const Case cases[] = {
      {"YUV4MPEG2 W0 H48 F25:1 C420", noSize},
      {"YUV4MPEG2 W-5 H48 F25:1 C420", noSize},
      {"YUV4MPEG2 Wabc H48 F25:1 C420", noSize},
      {"YUV4MPEG2 W64 H0 F25:1 C420", noSize},
      {"YUV4MPEG2 H48 F25:1 C420", noSize},
      {"YUV4MPEG2 W64 F25:1 C420", noSize},
      {"YUV4MPEG2 W99999999999999999999 H48 C420", noSize},
      {"YUV4MPEG2 W64 H48 W0 C420", noSize},
      // Too large for FFmpeg's own check, which gives no reason either.
      {"YUV4MPEG2 W20000 H20000 F25:1 C420", "it is 20000x20000; at most 8192x8192 is accepted"},
      {"YUV4MPEG2 W64 H48 F25:1 C999", invalid + "its header is malformed"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("bad.y4m", Y4m(c.header, {Bytes(64 * 48 * 3 / 2)}));
    for (const std::string format : {"", "yuv4mpegpipe"}) {
      VideoReader reader;
      std::string why;
      EXPECT_FALSE(reader.Open(path, Format(format), &why)) << c.header;
      EXPECT_EQ(why, c.says) << c.header << " as '" << format << "'";
    }
  }
  VideoReader reader;
  std::string why;
  EXPECT_FALSE(reader.Open(Write("not.y4m", Bytes(64, 'x')), Format("yuv4mpegpipe"), &why));
  EXPECT_EQ(why, invalid + "it does not begin with YUV4MPEG2");
}

TEST_F(VideoIo, InputsWithoutAFrameAreRefusedAtOpen) {
  struct Case {
    std::string name;
    Bytes bytes;
    InputOptions options;
  };
  const Case cases[] = {
      {"header.y4m", Y4m("YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420"), {}},
      {"cut.y4m", Y4m("YUV4MPEG2 W64 H48 F25:1 C420", {Bytes(100)}), {}},
      {"empty.yuv", {}, Raw(64, 48)},
  };
  for (const Case& c : cases) {
    VideoReader reader;
    std::string why;
    EXPECT_FALSE(reader.Open(Write(c.name, c.bytes), c.options, &why)) << c.name;
    EXPECT_EQ(why, "it holds no video frames") << c.name;
  }
}

TEST_F(VideoIo, AFileNameThatNamesNoContainerSaysSo) {
  const std::string examples = "; use one such as .mp4, .mkv, .mov, .y4m";
  struct Case {
    std::string name;
    std::string says;
  };
  const Case cases[] = {
      {"out.xyz", "its extension '.xyz' names no known container" + examples},
      {"out.mp4.part", "its extension '.part' names no known container" + examples},
      {"out", "its name has no extension" + examples},
  };
  for (const Case& c : cases) {
    host::VideoWriter writer;
    std::string why;
    EXPECT_FALSE(writer.Open(dir_.Path(c.name), "", 64, 48, {25, 1}, &why)) << c.name;
    EXPECT_EQ(why, c.says) << c.name;
  }
  // A format given by name, as for standard output, is still reported as such.
  host::VideoWriter writer;
  std::string why;
  EXPECT_FALSE(writer.Open("-", "nonesuch", 64, 48, {25, 1}, &why));
  EXPECT_EQ(why, "FFmpeg knows no output format 'nonesuch'");
}

}  // namespace
}  // namespace vordic

namespace vordic::host {
namespace {

// The converter library writes past the end of its rows for some sizes
// (32 bytes for 4:2:2 at 40x2, found by the fuzzer); a frame is written to
// exactly its own bytes, whatever the input's pixel format.
TEST(VideoIoConversion, FramesStayInsideTheirBytes) {
  test::TempDir dir;
  const struct {
    const char* pixelFormat;
    int width, height;
    std::size_t inputBytes;
  } cases[] = {{"yuv422p", 40, 2, 40 * 2 * 2},
               {"yuv422p", 2, 3, 2 * 3 * 2},
               {"rgb24", 40, 2, 40 * 2 * 3},
               {"gray", 7, 5, 7 * 5},
               {"nv12", 8, 2, 8 * 2 * 3 / 2}};
  for (const auto& c : cases) {
    const std::string path = dir.Path(std::string("in.") + c.pixelFormat);
    test::WriteBytes(path, std::vector<std::uint8_t>(2 * c.inputBytes, 0x55));
    VideoReader reader;
    std::string why;
    ASSERT_TRUE(reader.Open(path, {"rawvideo", c.width, c.height, {}, c.pixelFormat}, &why))
        << c.pixelFormat << ": " << why;
    constexpr std::size_t kGuard = 256;
    std::vector<std::uint8_t> frame(reader.frameBytes() + kGuard, 0xAB);
    std::int64_t start = 0;
    ASSERT_TRUE(reader.Next(frame.data(), &start, &why)) << c.pixelFormat << ": " << why;
    for (std::size_t i = reader.frameBytes(); i < frame.size(); ++i) {
      ASSERT_EQ(frame[i], 0xAB) << c.pixelFormat << " " << c.width << "x" << c.height << ": byte " << i;
    }
  }
}

}  // namespace
}  // namespace vordic::host
