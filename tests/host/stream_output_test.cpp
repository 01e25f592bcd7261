// Outputs that are streams: the container told from the URL's scheme or
// given by name, URLs that cannot be sent to refused before anything starts,
// and real sends over UDP and to an HLS playlist.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/output_target.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::Shell;

// rtmp and rtmps map to flv whatever the case of the scheme, and srt, udp, rist and http map to
// mpegts. A .m3u8 path maps to hls, and a file name or file: URL maps by its extension. A given
// format always overrides, as udp with flv and out.mkv with mpegts show; tcp names nothing and
// needs one.
TEST(OutputTarget, TheContainerComesFromTheSchemeTheNameOrTheFlag) {
  struct Case {
    std::string output, given, format;
  };
  const Case cases[] = {
      {"rtmp://127.0.0.1/live/key", "", "flv"},
      {"rtmp://127.0.0.1:1935/live/key", "", "flv"},
      {"RTMP://Example.com/app/key?x=1", "", "flv"},
      {"rtmps://a.rtmp.example.com:443/live2/KEY", "", "flv"},
      {"srt://127.0.0.1:9000", "", "mpegts"},
      {"srt://:9000?mode=listener", "", "mpegts"},
      {"udp://127.0.0.1:9001", "", "mpegts"},
      {"udp://[::1]:9001?pkt_size=1316", "", "mpegts"},
      {"udp://user@239.0.0.1:5000", "", "mpegts"},
      {"rist://127.0.0.1:9002", "", "mpegts"},
      {"udp://127.0.0.1:9001", "flv", "flv"},
      {"http://127.0.0.1:8080/live/out.ts?token=1", "", "mpegts"},
      {"tcp://127.0.0.1:9000", "nut", "nut"},
      {"/tmp/show/live.m3u8", "", "hls"},
      {"out.mkv", "", "matroska"},
      {"out.mkv", "mpegts", "mpegts"},
      {"file:out.mp4", "", "mp4"},
  };
  for (const Case& c : cases) {
    std::string format, why;
    // On success the format is filled in; why is printed only to explain a failure.
    EXPECT_TRUE(host::ResolveOutputFormat(c.output, c.given, &format, &why)) << c.output << ": " << why;
    EXPECT_EQ(format, c.format) << c.output;
  }
}

// Refusals cover ports outside 1..65535, a missing host, malformed URLs, RTMP without an
// application, unknown schemes, tcp without a format, unknown formats, control characters, and
// URLs over 4096 characters.
TEST(OutputTarget, URLsThatCannotBeSentToSayWhy) {
  struct Case {
    std::string output, given, says;
  };
  const Case cases[] = {
      {"udp://127.0.0.1", "", "the output 'udp://127.0.0.1' names no port from 1 to 65535; give udp://HOST:PORT"},
      {"udp://127.0.0.1:70000", "", "names no port from 1 to 65535"},
      {"udp://127.0.0.1:90x", "", "names no port from 1 to 65535"},
      {"srt://:9000", "", "the output 'srt://:9000' names no host; give srt://HOST:PORT"},
      {"udp://[::1", "", "is not a udp URL"},
      {"srt:127.0.0.1:9000", "", "is not a srt URL"},
      {"rtmp://127.0.0.1", "", "names no application; give rtmp://HOST[:PORT]/APP/KEY"},
      {"rtmp://127.0.0.1:1935/", "", "names no application"},
      {"rtmp://127.0.0.1:0/live/key", "", "names no port from 1 to 65535"},
      {"nosuch://127.0.0.1/x", "", "FFmpeg cannot send to 'nosuch:' URLs"},
      {"tcp://127.0.0.1:9000", "", "does not say its container; give --output-format FMT"},
      {"udp://127.0.0.1:9001", "nonesuch", "FFmpeg knows no output format 'nonesuch'"},
      {"udp://127.0.0.1:9001\n", "", "the output holds a control character"},
      {"udp://" + std::string(5000, 'a') + ":1", "", "longer than 4096 characters"},
  };
  for (const Case& c : cases) {
    std::string format, why;
    EXPECT_FALSE(host::ResolveOutputFormat(c.output, c.given, &format, &why)) << c.output;
    // Each refusal must carry its own explanation, not just return false.
    EXPECT_NE(why.find(c.says), std::string::npos) << c.output << ": " << why;
  }
}

class StreamOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry file is pointed into the temporary directory so that register and run use a
    // fresh one.
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
    // 90 frames at 30 per second make a 3-second 320x240 input.
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 90 " + In()).status, 0);
  }
  // Clearing the variable keeps later tests from using a removed registry.
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  static std::string Tavrin() { return TAVRIN_BIN; }
  std::string In() const { return dir_.Path("in.y4m"); }
  test::TempDir dir_;
};

// Each is refused as a usage error before the input is opened: the input
// here is an SRT listener no one calls, which would wait for ever.
TEST_F(StreamOutput, WrongURLsAndFormatsStopTheRunBeforeItStarts) {
  // The listener input would block for ever, so status 2 proves each check runs before the input
  // is opened.
  const std::string waiting = " --input 'srt://127.0.0.1:9?mode=listener' --quiet";
  struct Case {
    std::string flags, says;
  };
  const Case cases[] = {
      {"--output udp://127.0.0.1", "names no port"},
      {"--output rtmp://127.0.0.1:1935", "names no application"},
      {"--output nosuch://x/y", "FFmpeg cannot send to 'nosuch:' URLs"},
      {"--output tcp://127.0.0.1:9", "give --output-format FMT"},
      {"--output udp://127.0.0.1:9 --output-format nonesuch", "FFmpeg knows no output format 'nonesuch'"},
      {"--output x.mp4 --output-format nonesuch", "FFmpeg knows no output format 'nonesuch'"},
      {"--output udp://127.0.0.1:9 --output-option nokey", "--output-option takes KEY=VALUE"},
  };
  for (const Case& c : cases) {
    const test::CommandResult r = Shell(Tavrin() + " run" + waiting + " " + c.flags);
    EXPECT_EQ(r.status, 2) << c.flags << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.flags << "\n" << r.out;
  }
}

TEST_F(StreamOutput, AnOptionNoPartTakesIsRefused) {
  const test::CommandResult r =
      Shell(Tavrin() + " run --input " + In() + " --frames 5 --quiet --output " + dir_.Path("x.mkv") +
            " --output-option nosuch=1");
  // An option the matroska muxer does not take is a usage error, and no output file is created.
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("the matroska output takes no option 'nosuch'"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("x.mkv")));
}

// What a run sends to a UDP port the test holds, datagram by datagram.
struct Received {
  int datagrams = 0;
  std::vector<unsigned char> bytes;
  test::CommandResult run;
};

Received SendOverUdp(const std::string& command) {
  // The socket binds port 0 on loopback, so the system picks a free port, and getsockname reads it
  // back into the URL.
  Received got;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  EXPECT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int buffer = 8 << 20;
  // Nothing is read until Shell returns, so a large buffer is asked for to hold every datagram;
  // the result is not checked.
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // 1316 bytes is seven 188-byte packets per datagram.
  const std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "?pkt_size=1316";
  got.run = Shell(command + " --output '" + url + "'");
  std::vector<unsigned char> datagram(65536);
  pollfd p{sock, POLLIN, 0};
  // A zero timeout drains only what is already queued and stops at the first empty poll.
  while (poll(&p, 1, 0) > 0) {
    const ssize_t n = recv(sock, datagram.data(), datagram.size(), 0);
    if (n <= 0) break;
    ++got.datagrams;
    // Every datagram must hold whole 188-byte transport packets.
    EXPECT_EQ(n % 188, 0) << "a datagram of " << n << " bytes";
    got.bytes.insert(got.bytes.end(), datagram.begin(), datagram.begin() + n);
  }
  close(sock);
  return got;
}

// The settings x264 wrote into its stream, from its SEI.
std::string X264Settings(const std::string& ts) {
  // Copies out the raw H.264 stream, turns non-printable bytes into line breaks, and keeps the
  // first text from "options:" onward.
  const test::CommandResult r = Shell("ffmpeg -v error -i " + ts + " -map 0:v -c copy -f h264 - 2>/dev/null | tr -c '[:print:]' '\\n' | grep -m1 -o 'options: .*'");
  return r.out;
}

TEST_F(StreamOutput, UdpCarriesMpegTsWithLiveEncoderSettings) {
  struct Case {
    std::string flags;
    std::vector<std::string> settings;  // as x264 writes them
    std::string says;                    // on standard error
  };
  // The default case checks the live settings and the message that reports them. Explicit preset,
  // bitrate and encoder options override them, and --quality switches to crf while keeping the
  // live keyframe interval and no B-frames.
  const Case cases[] = {
      {"", {"bframes=0", "rc_lookahead=0", "keyint=60", "bitrate=1000", "vbv_maxrate=1000", "vbv_bufsize=2000"},
       "live output: H.264 from x264, preset veryfast, tune zerolatency, 1000kbit/s, a keyframe every 60 frames"},
      {"--preset medium --bitrate 800k --encoder-option g=10 --encoder-option tune=film",
       {"keyint=10", "bitrate=800", "bframes=3"}, ""},
      {"--quality 30", {"crf=30.0", "keyint=60", "bframes=0"}, "preset veryfast, tune zerolatency, a keyframe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const Received got = SendOverUdp(Tavrin() + " run --input " + In() + " --frames 30 " + c.flags);
    ASSERT_EQ(got.run.status, 0) << got.run.out;
    ASSERT_GT(got.datagrams, 0);
    EXPECT_NE(got.run.out.find(c.says), std::string::npos) << got.run.out;
    // Each packet must start with the MPEG-TS sync byte 0x47.
    for (std::size_t at = 0; at < got.bytes.size(); at += 188) ASSERT_EQ(got.bytes[at], 0x47) << "packet at " << at;
    const std::string ts = dir_.Path("got.ts");
    std::ofstream(ts, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(got.bytes.data()), static_cast<std::streamsize>(got.bytes.size()));
    // The stream as sent decodes to the frames the run wrote (ffprobe lists
    // the stream again under its program: the first line says it).
    const test::CommandResult probe =
        Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames "
              "-of default=nw=1 " + ts + " | head -n 2");
    // All 30 frames the run wrote decode from the received bytes.
    EXPECT_EQ(probe.out, "codec_name=h264\nnb_read_frames=30\n");
    const std::string settings = X264Settings(ts);
    // The surrounding spaces stop " bitrate=1000 " from matching the tail of "vbv_maxrate=1000".
    for (const std::string& s : c.settings) EXPECT_NE(settings.find(" " + s + " "), std::string::npos) << s << " in " << settings;
  }
}

// A file is no live stream: the container's own encoder with its defaults.
TEST_F(StreamOutput, FilesKeepTheEncodersOwnDefaults) {
  const std::string out = dir_.Path("file.ts");
  const test::CommandResult r = Shell(Tavrin() + " run --input " + In() + " --frames 10 --output " + out);
  ASSERT_EQ(r.status, 0) << r.out;
  // A file output prints no live encoder line.
  EXPECT_EQ(r.out.find("live output"), std::string::npos) << r.out;
  // The .ts file gets mpeg2video, the container's default, not the live x264 settings.
  EXPECT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of default=nw=1 " + out +
                  " | head -n 1").out,
            "codec_name=mpeg2video\n");
}

// A playlist and its segments, a keyframe every half second so that the
// muxer can cut them a second long.
TEST_F(StreamOutput, HlsWritesAPlaylistAndSegments) {
  const std::string playlist = dir_.Path("live/show.m3u8");
  std::filesystem::create_directories(dir_.Path("live"));
  const test::CommandResult r = Shell(Tavrin() + " run --input " + In() + " --quiet --output " + playlist +
                                      " --encoder-option g=15 --output-option hls_time=1 --output-option hls_list_size=0");
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(playlist);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("#EXTM3U"), std::string::npos) << text;
  // The end tag is written only when the run finishes the playlist.
  EXPECT_NE(text.find("#EXT-X-ENDLIST"), std::string::npos) << text;
  int segments = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path("live"))) {
    segments += e.path().extension() == ".ts";
  }
  // Three seconds cut at about one second each gives at least two segments.
  EXPECT_GE(segments, 2) << text;
  const test::CommandResult probe = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                          "stream=nb_read_frames -of default=nw=1 " + playlist + " | head -n 1");
  // Reading through the playlist gives back all 90 input frames.
  EXPECT_EQ(probe.out, "nb_read_frames=90\n");
}

}  // namespace
}  // namespace vordic
