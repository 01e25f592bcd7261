// tavrin run end to end: Y4M in, titles on cue, Y4M out, checked frame by
// frame against the title engine; and round trips through ffmpeg and ffprobe.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "overlay/title_engine.h"
#include "platform/imaging/raster.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::CommandResult;
using test::Shell;

constexpr int kW = 64, kH = 48, kFrames = 24;
// For 4:2:0 frames, a full luma plane plus two quarter-size chroma planes: 64*48 + 2*768 = 4608
// bytes.
constexpr std::size_t kFrameBytes = kW * kH * 3 / 2;

// Deterministic bytes that differ both from frame to frame and within a frame. The uint8_t cast
// wraps: i=40 in frame 0 gives 280+1=281, stored as 25.
Bytes InputFrame(int index) {
  Bytes f(kFrameBytes);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + index * 13 + (i >> 5));
  return f;
}

void WriteY4m(const std::string& path) {
  // The same header that RunStreams-style checks and the stalled-pipe test count on: 25 frames per
  // second, progressive, 4:2:0. Each frame is preceded by "FRAME\n".
  std::string data = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420\n";
  for (int i = 0; i < kFrames; ++i) {
    const Bytes f = InputFrame(i);
    data += "FRAME\n";
    data.append(f.begin(), f.end());
  }
  test::WriteBytes(path, Bytes(data.begin(), data.end()));
}

// Skips the stream header up to its first newline. Each frame header is then read up to its own
// newline, looked for within the next 64 bytes, so frame headers that carry parameters also parse.
// A final frame shorter than kFrameBytes is dropped rather than returned in part.
std::vector<Bytes> ReadY4mFrames(const std::string& path) {
  const Bytes all = test::ReadBytes(path);
  std::vector<Bytes> frames;
  const std::string marker = "FRAME";
  std::size_t at = std::string(all.begin(), all.end()).find('\n') + 1;
  while (at + marker.size() < all.size()) {
    const std::size_t header = std::string(all.begin() + at, all.begin() + std::min(all.size(), at + 64)).find('\n');
    at += header + 1;
    if (at + kFrameBytes > all.size()) break;
    frames.emplace_back(all.begin() + at, all.begin() + at + kFrameBytes);
    at += kFrameBytes;
  }
  return frames;
}

// Swaps the two chroma planes, [3072,3840) and [3840,4608) for 64x48. This turns the I420 test
// frames into the YV12 order the engine is set to. Calling it twice restores the original, which
// is how ExpectedFrames uses it around Composite.
void SwapChroma(Bytes& f) {
  const std::size_t n = kW * kH;
  std::swap_ranges(f.begin() + n, f.begin() + n * 5 / 4, f.begin() + n * 5 / 4);
}

// The frames the title engine gives for the test input when play makes its
// calls before each frame, and how many of them a title changed.
std::vector<Bytes> ExpectedFrames(const std::function<void(int, CTitleEngine&)>& play, int* titled = nullptr) {
  // A fresh engine on each call, so no title state carries over between expectations.
  auto engine = std::make_unique<CTitleEngine>();
  EXPECT_TRUE(engine->SetVideoFormat(kW, kH, ChromaOrder::YV12));
  std::vector<Bytes> frames;
  for (int i = 0; i < kFrames; ++i) {
    // play runs before each frame is composited, the same point at which a cue on that frame takes
    // effect in tavrin run.
    play(i, *engine);
    Bytes f = InputFrame(i);
    SwapChroma(f);
    engine->Composite(f.data(), 400000);
    SwapChroma(f);
    // Counts the frames a title actually changed, so a caller can confirm the comparison is not
    // passing on untouched input alone.
    if (titled) *titled += f != InputFrame(i);
    frames.push_back(std::move(f));
  }
  return frames;
}

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    // Each run test needs a successful registration in its own registry file before tavrin run is
    // called.
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
    // Two Targa pictures of different sizes. Picture a has one fixed top byte and b another, with
    // the lower bytes varying by index, so the two titles composite differently.
    std::vector<std::uint32_t> a(32 * 16), b(24 * 24);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0x90000000u | static_cast<std::uint32_t>(i * 0x030507);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x0A0100);
    test::WriteBytes(dir_.Path("a.tga"), test::MakeTarga32(32, 16, a));
    test::WriteBytes(dir_.Path("b.tga"), test::MakeTarga32(24, 24, b));
    WriteY4m(dir_.Path("in.y4m"));
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  static std::string Tavrin() { return TAVRIN_BIN; }
  test::TempDir dir_;
};

// Fade-in, cross-fade, fade-out, apply again and remove.
std::string CueScript(const std::string& a, const std::string& b) {
  // Starts with a space so it can be appended directly to a command. Cues: frame 0 applies a, 8
  // applies b, 15 fades out over 0.12, 20 applies a again, 22 removes the title.
  return " --corner 1011 --offset 8,4 --fade-in 0.2 --fade-out 0.3 --cue 0:apply:" + a + " --cue 8:apply:" + b +
         " --cue 15:fadeout:0.12 --cue 20:apply:" + a + " --cue 22:remove --quiet";
}

TEST_F(RunCommand, CuesPlayFrameByFrameAsTheEngineDoesOnBothGraphs) {
  const std::string a = dir_.Path("a.tga"), b = dir_.Path("b.tga");
  std::vector<std::vector<Bytes>> outputs;
  for (const std::string graph : {"direct", "converters"}) {
    const std::string out = dir_.Path("out-" + graph + ".y4m");
    const CommandResult r = Shell(Tavrin() + " run --graph " + graph + " --input " + dir_.Path("in.y4m") +
                                  " --output " + out + CueScript(a, b));
    ASSERT_EQ(r.status, 0) << graph << ": " << r.out;
    outputs.push_back(ReadY4mFrames(out));
    ASSERT_EQ(outputs.back().size(), static_cast<std::size_t>(kFrames)) << graph;
  }
  // Besides matching the engine frame by frame, both graphs have to write byte-identical files.
  EXPECT_EQ(test::ReadBytes(dir_.Path("out-direct.y4m")), test::ReadBytes(dir_.Path("out-converters.y4m")));
  const auto& frames = outputs[0];

  // A record that mirrors CueScript's --corner, --offset and fade flags, used to drive the engine
  // directly.
  auto page = std::make_unique<CSessionRecord>();
  page->corner = CornerTopLeft;
  page->X_Offset = 8;
  page->Y_Offset = 4;
  page->fade_in = 0.2;
  page->fade_out = 0.3;
  int titled = 0;
  const auto expected = ExpectedFrames(
      [&](int i, CTitleEngine& engine) {
        if (i == 0 || i == 8 || i == 20) {
          CopyFixed(page->currentPath, FromUtf8(i == 8 ? b : a));
          engine.ApplyTitle(*page);
        }
        if (i == 15) engine.FadeOutTitle(0.12);
        // The remove cue corresponds to RemoveTitle with no fade time.
        if (i == 22) engine.RemoveTitle(0.0);
      },
      &titled);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
  // More than 12 of the 24 frames have to carry a title.
  EXPECT_GT(titled, kFrames / 2);
}

TEST_F(RunCommand, BothGraphsGiveTheSameBytesFromAnEncodedFile) {
  const std::string in = dir_.Path("in.mp4");
  // Encodes the Y4M input to H.264 first, so the run decodes a compressed file instead of raw
  // frames.
  ASSERT_EQ(Shell("ffmpeg -v error -i " + dir_.Path("in.y4m") + " -c:v libx264 -pix_fmt yuv420p " + in).status, 0);
  for (const char* output : {"y4m", "mkv"}) {
    std::vector<std::string> frames;
    for (const std::string graph : {"direct", "converters"}) {
      const std::string out = dir_.Path(graph + "." + output);
      const CommandResult r = Shell(Tavrin() + " run --graph " + graph + " --input " + in + " --output " + out +
                                    CueScript(dir_.Path("a.tga"), dir_.Path("b.tga")));
      ASSERT_EQ(r.status, 0) << graph << ": " << r.out;
      // Decoded pictures, since a container may carry the time it was written.
      const CommandResult md5 = Shell("ffmpeg -v error -i " + out + " -f framemd5 - | grep -v '^#'");
      ASSERT_EQ(md5.status, 0) << md5.out;
      frames.push_back(md5.out);
    }
    EXPECT_EQ(frames[0], frames[1]) << output;
    // One checksum line per frame: 24.
    EXPECT_EQ(std::count(frames[0].begin(), frames[0].end(), '\n'), kFrames) << output;
  }
}

TEST_F(RunCommand, Y4mGoesOutAsFfmpegsMuxerWroteItToAFileOrAPipe) {
  // The header FFmpeg's muxer gives I420 of unknown range, the rate reduced.
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=60000/2002 -frames:v 5 -pix_fmt yuv420p " +
                  dir_.Path("ntsc.y4m"))
                .status,
            0);
  // The input's rate, 60000/2002, reduced by 2 is the 30000/1001 expected in the header below.
  const std::string run = Tavrin() + " run --input " + dir_.Path("ntsc.y4m") + " --cue 1:apply:" + dir_.Path("a.tga") +
                          " --quiet --output ";
  ASSERT_EQ(Shell(run + dir_.Path("file.y4m")).status, 0);
  // "-" writes to standard output, which the shell redirects to a file; the piped bytes have to
  // equal the directly written ones.
  ASSERT_EQ(Shell(run + "- > " + dir_.Path("piped.y4m")).status, 0);
  const Bytes file = test::ReadBytes(dir_.Path("file.y4m"));
  EXPECT_EQ(file, test::ReadBytes(dir_.Path("piped.y4m")));
  // The input's square pixels are kept, as FFmpeg's muxer keeps them.
  const std::string header = "YUV4MPEG2 W64 H48 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
  ASSERT_GT(file.size(), header.size());
  EXPECT_EQ(std::string(file.begin(), file.begin() + header.size()), header);
  // Five frames, each a 6-byte "FRAME\n" plus 4608 bytes: header + 23070 bytes.
  EXPECT_EQ(file.size(), header.size() + 5 * (6 + kFrameBytes));
  const CommandResult probe =
      Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + dir_.Path("file.y4m"));
  EXPECT_EQ(probe.out, "5\n");
}

TEST_F(RunCommand, RoundTripThroughFfmpegAndFfprobe) {
  const std::string out = dir_.Path("out.mp4");
  const CommandResult r = Shell(Tavrin() + " run --input " + dir_.Path("in.y4m") + " --output " + out + " --quiet");
  ASSERT_EQ(r.status, 0) << r.out;
  const CommandResult probe = Shell(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
      out);
  ASSERT_EQ(probe.status, 0) << probe.out;
  // The width, height, rate and frame count have to survive the trip into MP4: 64,48,25/1,24.
  EXPECT_EQ(probe.out, "64,48,25/1," + std::to_string(kFrames) + "\n");

  // Y4M through pipes on both sides.
  const CommandResult piped = Shell(
      "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 20 "
      "-pix_fmt yuv420p -f yuv4mpegpipe - | " +
      Tavrin() +
      " run --input - --output - --quiet | ffmpeg -v error -f yuv4mpegpipe -i - -c:v "
      "rawvideo -f nut " +
      dir_.Path("piped.nut"));
  ASSERT_EQ(piped.status, 0) << piped.out;
  const CommandResult probe2 = Shell(
      "ffprobe -v error -count_frames -show_entries "
      "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
      dir_.Path("piped.nut"));
  EXPECT_EQ(probe2.out, "160,120,30/1,20\n");

  // Anything not 4:2:0 comes in through the RGB converter.
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=10 -frames:v 6 -pix_fmt bgra -c:v rawvideo "
                  "-f nut " +
                  dir_.Path("rgb.nut"))
                .status,
            0);
  // BGRA input in NUT; only the size and frame count are checked on the way out.
  const CommandResult rgb =
      Shell(Tavrin() + " run --input " + dir_.Path("rgb.nut") + " --output " + dir_.Path("rgb.y4m") + " --quiet");
  ASSERT_EQ(rgb.status, 0) << rgb.out;
  const CommandResult probe3 = Shell(
      "ffprobe -v error -count_frames -show_entries "
      "stream=width,height,nb_read_frames -of csv=p=0 " +
      dir_.Path("rgb.y4m"));
  EXPECT_EQ(probe3.out, "96,64,6\n");
}

TEST_F(RunCommand, ASessionGivesTitlesByIndexAndDefaultProperties) {
  const std::string session = dir_.Path("show.qxs");
  // a.tga is given the name First with "=First"; b.tga has no name, so "session show" lists it by
  // its file name.
  ASSERT_EQ(Shell(Tavrin() + " session new " + session + " --title " + dir_.Path("a.tga") + "=First --title " +
                  dir_.Path("b.tga") + " --corner 1011 --offset 30,2 --fade-in 0.2")
                .status,
            0);
  const CommandResult shown = Shell(Tavrin() + " session show " + session);
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("\"titles\": [\"First\", \"b.tga\"]"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"corner\": 1011"), std::string::npos);
  EXPECT_NE(shown.out.find("\"fade_in\": 0.2"), std::string::npos);

  // The flag overrides the session's offset; the corner and fade come from it.
  const CommandResult r = Shell(Tavrin() + " run --input " + dir_.Path("in.y4m") + " --output " + dir_.Path("out.y4m") +
                                " --session " + session + " --offset 8,4 --cue 0:apply:0 --cue 10:apply:1 --quiet");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto frames = ReadY4mFrames(dir_.Path("out.y4m"));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  // The expected record takes the session's fade-in, and takes the offset from the flag instead of
  // the session's 30,2.
  auto page = std::make_unique<CSessionRecord>();
  page->corner = CornerTopLeft;
  page->X_Offset = 8;
  page->Y_Offset = 4;
  page->fade_in = 0.2;
  const auto expected = ExpectedFrames([&](int i, CTitleEngine& engine) {
    if (i == 0 || i == 10) {
      CopyFixed(page->currentPath, FromUtf8(dir_.Path(i ? "b.tga" : "a.tga")));
      engine.ApplyTitle(*page);
    }
  });
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
  // A missing session file is a runtime failure (1). "session new" with no path and an unknown
  // subcommand are usage errors (2).
  EXPECT_EQ(Shell(Tavrin() + " run --session " + dir_.Path("none.qxs")).status, 1);
  EXPECT_EQ(Shell(Tavrin() + " session show " + dir_.Path("none.qxs")).status, 1);
  EXPECT_EQ(Shell(Tavrin() + " session new").status, 2);
  EXPECT_EQ(Shell(Tavrin() + " session frob").status, 2);
}

TEST_F(RunCommand, RawInputIsDescribedByTheFlags) {
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=10 -frames:v 4 -pix_fmt yuv420p -f rawvideo " +
                  dir_.Path("in.yuv"))
                .status,
            0);
  // Raw video has no header, so its size, rate and pixel format come only from these flags.
  const CommandResult r = Shell(Tavrin() + " run --input " + dir_.Path("in.yuv") + " --format rawvideo --size 96x64" +
                                " --rate 10/1 --pixel-format yuv420p --output " + dir_.Path("raw.y4m") + " --quiet");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Shell("ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,nb_read_frames "
                  "-of csv=p=0 " +
                  dir_.Path("raw.y4m"))
                .out,
            "96,64,10/1,4\n");
}

TEST_F(RunCommand, InterruptedRunsLeaveAPlayableFile) {
  const std::string out = dir_.Path("cut.mp4");
  // --frames 100000 keeps the run going well past the 1.5 s sleep. SIGINT is sent to the
  // backgrounded tavrin, and wait returns its status.
  const CommandResult r = Shell("(" + Tavrin() + " run --frames 100000 --output " + out +
                                " --quiet & pid=$!; sleep 1.5; kill -INT $pid; wait $pid)");
  // 130 is the shell's 128 + 2 for a process ended by SIGINT.
  EXPECT_EQ(r.status, 130) << r.out;
  const CommandResult probe =
      Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out);
  ASSERT_EQ(probe.status, 0) << probe.out;
  // ffprobe counting at least one frame shows the interrupted MP4 was still written out in
  // readable form.
  EXPECT_GT(std::atoi(probe.out.c_str()), 0) << probe.out;
}

// Input that stops coming without ending: Ctrl+C still ends the run with a
// playable file, and a run that has all the frames it wants does not wait.
TEST_F(RunCommand, AStalledPipeNeverHoldsTheRunOpen) {
  // The 37-byte header WriteY4m writes, plus three frames of 4614 bytes each: 13879 bytes.
  const std::size_t threeFrames = std::string("YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420\n").size() + 3 * (6 + kFrameBytes);
  // Three frames, then a writer that keeps the pipe open and says nothing.
  const std::string fifo = dir_.Path("feed");
  // Backgrounds a writer that sends exactly three frames into the FIFO, then holds it open for 30
  // s without writing more.
  const std::string feed = "mkfifo " + fifo + "; (head -c " + std::to_string(threeFrames) + " " + dir_.Path("in.y4m") +
                           "; sleep 30) >" + fifo + " 2>/dev/null & feeder=$!; ";
  // Kills the writer and removes the FIFO, then exits with tavrin's status so the test sees that
  // status, not the cleanup's.
  const std::string done = "; status=$?; kill $feeder; rm " + fifo + "; exit $status";
  const std::string out = dir_.Path("stalled.mp4");
  auto began = std::chrono::steady_clock::now();
  const CommandResult r = Shell("(" + feed + Tavrin() + " run --input - --output " + out + " --quiet <" + fifo +
                                " & pid=$!; sleep 1.5; kill -INT $pid; wait $pid" + done + ")");
  EXPECT_EQ(r.status, 130) << r.out;
  // Well under the writer's 30 s, so the run did not wait for the pipe to close.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 10.0);
  const CommandResult probe =
      Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out);
  ASSERT_EQ(probe.status, 0) << probe.out;
  // Exactly the three frames that arrived before the stall.
  EXPECT_EQ(std::atoi(probe.out.c_str()), 3) << probe.out;

  began = std::chrono::steady_clock::now();
  // With --frames 2 the run has to end by itself, with status 0 and no signal, even though the
  // writer still holds the pipe open.
  const CommandResult limited = Shell("(" + feed + Tavrin() + " run --input - --frames 2 --quiet --output " +
                                      dir_.Path("two.y4m") + " <" + fifo + done + ")");
  EXPECT_EQ(limited.status, 0) << limited.out;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 10.0);
}

// Status 1 covers input and output failures at run time; status 2 covers flags that cannot be
// parsed. Each case also has to print its expected text somewhere in the output.
TEST_F(RunCommand, Errors) {
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  // A header that claims 16000x16000, followed by no frame data; it is refused for its size before
  // any frame is read.
  const std::string bomb = "YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420\nFRAME\n";
  test::WriteBytes(dir_.Path("big.y4m"), Bytes(bomb.begin(), bomb.end()));
  test::WriteBytes(dir_.Path("in.yuv"), Bytes(96 * 64 * 3 / 2));
  // Zero width with 64x48 of frame data: a header with no usable size.
  const std::string zeroWidth = "YUV4MPEG2 W0 H48 F25:1 C420\nFRAME\n" + std::string(64 * 48 * 3 / 2, '\0');
  test::WriteBytes(dir_.Path("w0.y4m"), Bytes(zeroWidth.begin(), zeroWidth.end()));
  // A valid header with no frames at all.
  const std::string headerOnly = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420\n";
  test::WriteBytes(dir_.Path("empty.y4m"), Bytes(headerOnly.begin(), headerOnly.end()));
  const std::string noSize = "it is not a valid YUV4MPEG2 stream: its header gives no usable frame size";
  const Case cases[] = {
      {"run --input " + dir_.Path("big.y4m") + " --output " + dir_.Path("x.y4m"), 1,
       "'" + dir_.Path("big.y4m") + "': it is 16000x16000; at most 8192x8192 is accepted"},
      {"run --input " + dir_.Path("in.yuv") + " --format rawvideo --size 8200x64 --output " + dir_.Path("x.y4m"), 1,
       "'" + dir_.Path("in.yuv") + "': it is 8200x64; at most 8192x8192 is accepted"},
      {"run --input " + dir_.Path("w0.y4m") + " --output " + dir_.Path("x.y4m"), 1,
       "'" + dir_.Path("w0.y4m") + "': " + noSize},
      {"run --input - --output " + dir_.Path("x.y4m") + " < " + dir_.Path("w0.y4m"), 1, "'-': " + noSize},
      {"run --input " + dir_.Path("empty.y4m") + " --output " + dir_.Path("x.y4m"), 1,
       "'" + dir_.Path("empty.y4m") + "': it holds no video frames"},
      {"run --graph sideways --output " + dir_.Path("x.y4m"), 2, "--graph takes direct or converters, not 'sideways'"},
      {"run --input - --output " + dir_.Path("x.y4m") + " < " + dir_.Path("empty.y4m"), 1,
       "'-': it holds no video frames"},
      {"run --input " + dir_.Path("none.mp4"), 1, "none.mp4"},
      {"run --input " + dir_.Path("in.y4m") + " --output " + dir_.Path("x.y4m") + " --cue 99:remove", 1,
       "past the end"},
      {"run --frames 5 --cue 9:fadeout --output " + dir_.Path("cue.y4m"), 1, "past the end"},
      {"run --input " + dir_.Path("in.y4m") + " --output " + dir_.Path("no/such/dir/x.mp4"), 1, "cannot write"},
      {"run --input " + dir_.Path("in.y4m") + " --output " + dir_.Path("no/such/dir/x.y4m"), 1,
       "cannot write '" + dir_.Path("no/such/dir/x.y4m") + "': No such file or directory"},
      {"run --input " + dir_.Path("in.y4m") + " --output " + dir_.Path("x.xyz"), 1,
       "cannot write '" + dir_.Path("x.xyz") +
           "': its extension '.xyz' names no known container; use one such as "
           ".mp4, .mkv, .mov, .y4m\n"},
      {"run --cue nonsense", 2, "usage:"},
      {"run --cue 3:jump", 2, "apply, fadeout or remove"},
      {"run --opacity 300", 2, "--opacity"},
      {"run --fade-in -1", 2, "--fade-in"},
      {"run --rate 0/1", 2, "--rate"},
      {"run --frobnicate", 2, "usage:"},
      {"run --console 70000", 2, "--console takes [ADDRESS:]PORT with PORT from 0 to 65535, not '70000'"},
      {"run --console localhost:", 2, "--console takes [ADDRESS:]PORT"},
      {"run --console 'a b:80'", 2, "--console takes [ADDRESS:]PORT"},
      {"run --console :80", 2, "--console takes [ADDRESS:]PORT"},
  };
  for (const Case& c : cases) {
    const CommandResult r = Shell(Tavrin() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

// Paced, frame n leaves n frame times after the first: never sooner.
TEST_F(RunCommand, RealtimeRunsAtTheInputsRate) {
  // 24 frames at 25 per second: the last one may leave no sooner than 23/25 = 0.92 s after the
  // first.
  const auto began = std::chrono::steady_clock::now();
  const CommandResult r =
      Shell(Tavrin() + " run --input " + dir_.Path("in.y4m") + " --realtime --quiet --output " + dir_.Path("rt.y4m"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_GE(seconds, (kFrames - 1) / 25.0);  // the input runs at 25 frames per second
  EXPECT_EQ(ReadY4mFrames(dir_.Path("rt.y4m")).size(), static_cast<std::size_t>(kFrames));
}

// A console that cannot listen stops the run before anything is written.
TEST_F(RunCommand, AConsoleOnAPortInUseWritesNothing) {
  // Binding to port 0 (address is zeroed) lets the kernel choose a free loopback port, which
  // getsockname then reads back.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // The listener is still open here, so tavrin's console cannot bind that port. It is closed only
  // after the run returns.
  const CommandResult r = Shell(Tavrin() + " run --console " + port + " --output " + dir_.Path("never.y4m"));
  close(listener);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("cannot open the console on 127.0.0.1 port " + port), std::string::npos) << r.out;
  // The output file must not exist at all, not just be empty.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("never.y4m")));
}

// The filter in the module honours the installed alpha setting, and
// --image-alpha overrides it for one run.
TEST_F(RunCommand, PictureAlphaFollowsTheSettingOrTheFlag) {
  auto src = imaging::Raster::Allocate(16, 8);
  // Pixels alternate between two values that differ only in the top byte, so keep and opaque give
  // different output.
  for (int i = 0; i < 16 * 8; ++i) src.pixels()[i] = i % 2 ? 0x00FFFFFFu : 0x80FFFFFFu;
  ASSERT_TRUE(imaging::WritePng(dir_.Path("half.png"), src));
  auto run = [&](const std::string& out, const std::string& flags) {
    const CommandResult r = Shell(Tavrin() + " run --input " + dir_.Path("in.y4m") + " --output " + dir_.Path(out) +
                                  " --frames 2 --quiet --title " + dir_.Path("half.png") + " " + flags);
    EXPECT_EQ(r.status, 0) << r.out;
    return test::ReadBytes(dir_.Path(out));
  };
  const auto installed = run("installed.y4m", "");  // tavrin register chose "keep"
  const auto kept = run("kept.y4m", "--image-alpha keep");
  const auto opaque = run("opaque.y4m", "--image-alpha opaque");
  // With no flag, the run follows the installed setting, which SetUp's registration set to keep.
  EXPECT_EQ(installed, kept);
  EXPECT_NE(kept, opaque);
  // An unknown --image-alpha value is a usage error.
  EXPECT_EQ(Shell(Tavrin() + " run --image-alpha sometimes").status, 2);
}

}  // namespace
}  // namespace vordic
