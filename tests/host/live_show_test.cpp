// Live shows end to end, against real peers on loopback: an ffmpeg sending
// over SRT, nginx with its RTMP module as the ingest, and an ffmpeg pulling
// the show back from it. The feed dropping, the destination going away and an
// encoder too slow for the clock are each survived, and what the output holds
// is read back frame by frame.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/live_peers.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::FfmpegProcess;
using test::PeerProcess;
using test::Shell;
using test::WaitUntil;

constexpr int kW = 320, kH = 240, kRate = 25;
const std::string kToken = "live-operator-token-0123456789abcdef";
constexpr auto kPatience = 60s;  // only a peer that never gets there fails

// A flat grey picture with a tone, sent over SRT to the show, which listens.
std::vector<std::string> GreySender(int port) {
  std::vector<std::string> a = {"-re", "-f", "lavfi", "-i",
                                "color=c=0x808080:size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                                    ":rate=" + std::to_string(kRate),
                                "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
  for (const std::string& e : test::TestClipEncode(test::TestClip{kW, kH, kRate, 0})) a.push_back(e);
  a.insert(a.end(), {"-f", "mpegts", "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller"});
  return a;
}

// One output frame as the test sees it: when, and the luma at two places,
// the title's (bottom right) and the picture's (top left).
struct Seen {
  double time;
  int title, picture;
};

// Every video frame of a file, in order, with its time.
std::vector<Seen> Frames(const std::string& file) {
  const test::CommandResult times =
      Shell("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" + file +
            "' | cut -d, -f1 | grep -v '^$'");
  const test::CommandResult pixels = Shell("ffmpeg -v error -i '" + file +
                                           "' -map 0:v:0 -fps_mode passthrough -pix_fmt gray -f rawvideo - | od -An "
                                           "-v -tu1 -w" + std::to_string(kW * kH));
  std::vector<Seen> seen;
  std::istringstream t(times.out), p(pixels.out);
  std::string line, row;
  while (std::getline(t, line) && std::getline(p, row)) {
    std::istringstream values(row);
    std::vector<int> y;
    y.reserve(kW * kH);
    for (int v; values >> v;) y.push_back(v);
    if (y.size() != static_cast<std::size_t>(kW * kH)) break;
    seen.push_back({std::atof(line.c_str()), y[(kH - 8) * kW + (kW - 16)], y[20 * kW + 20]});
  }
  return seen;
}

// The streams' ends in a file: video's and audio's, in seconds.
std::pair<double, double> Ends(const std::string& file) {
  auto end = [&](const char* stream) {
    const test::CommandResult r = Shell("ffprobe -v error -select_streams " + std::string(stream) +
                                        " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file +
                                        "' | grep -v '^$' | tail -1");
    double pts = 0, duration = 0;
    char comma = 0;
    std::istringstream(r.out) >> pts >> comma >> duration;
    return pts + duration;
  };
  return {end("v:0"), end("a:0")};
}

class LiveShow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RtmpModulePath().empty() || !test::HaveProgram("ffmpeg")) GTEST_SKIP() << "no nginx RTMP module";
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(std::string(TAVRIN_BIN) + " register").status, 0);
    // A white title 64 x 32 and a black slate.
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i color=c=white:size=64x32 -frames:v 1 " + dir_.Path("white.png")).status,
              0);
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i color=c=black:size=160x120 -frames:v 1 " + dir_.Path("slate.png"))
                  .status,
              0);
    std::ofstream(dir_.Path("operator.token")) << kToken;
    chmod(dir_.Path("operator.token").c_str(), 0600);
    srtPort_ = test::FreeLoopbackUdpPort();
    ASSERT_GT(srtPort_, 0);
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }

  // The show, listening for SRT; its API port once it says where.
  void StartShow(const std::vector<std::string>& more) {
    std::vector<std::string> argv = {TAVRIN_BIN, "run", "--input",
                                     "srt://127.0.0.1:" + std::to_string(srtPort_) + "?mode=listener", "--no-store",
                                     "--api", "0", "--token-file", dir_.Path("operator.token")};
    argv.insert(argv.end(), more.begin(), more.end());
    std::string why;
    ASSERT_TRUE(show_.Start(argv, dir_.Path("show.log"), &why)) << why;
    ASSERT_TRUE(test::WaitUdpBound(srtPort_, kPatience)) << show_.Log();
  }
  // Sends grey to the show until stopped.
  void StartSender(FfmpegProcess& sender, const std::string& log) {
    std::string why;
    ASSERT_TRUE(sender.Start(GreySender(srtPort_), dir_.Path(log), &why)) << why;
  }
  // The API's port, from the show's own words.
  int ApiPort() {
    int port = 0;
    WaitUntil(
        [&] {
          const std::string log = show_.Log();
          const std::size_t at = log.find("API at http://127.0.0.1:");
          if (at != std::string::npos) port = std::atoi(log.c_str() + at + 24);
          return port > 0;
        },
        kPatience);
    return port;
  }
  json Status() {
    httplib::Client c("127.0.0.1", ApiPort());
    auto r = c.Get("/api/v1/status", {{"Authorization", "Bearer " + kToken}});
    return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
  }
  bool StatusSays(const std::function<bool(const json&)>& holds) {
    return WaitUntil(
        [&] {
          const json s = Status();
          return s.is_object() && holds(s);
        },
        kPatience);
  }
  static long FramesOf(const json& s) { return s.value("frames", 0L); }
  // Stops the show as an operator would, with Ctrl+C.
  void StopShow() { EXPECT_EQ(show_.Stop(SIGINT, 30s), 130) << show_.Log(); }

  test::TempDir dir_;
  int srtPort_ = 0;
  PeerProcess show_;
};

// Frames one frame time apart, from the first to the last: nothing missing.
void ExpectNoGap(const std::vector<Seen>& frames) {
  ASSERT_FALSE(frames.empty());
  int gaps = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (std::abs(frames[i].time - frames[i - 1].time - 1.0 / kRate) > 0.5 / kRate) ++gaps;
  }
  EXPECT_EQ(gaps, 0) << frames.size() << " frames";
}

TEST_F(LiveShow, SrtInRtmpOutCarriesTheCuedTitleAndTheSoundInStep) {
  test::NginxRtmp nginx;
  std::string why;
  ASSERT_TRUE(nginx.Start(&why)) << why;
  StartShow({"--output", nginx.Url("show"), "--output", dir_.Path("copy.ts"), "--title", dir_.Path("white.png"),
             "--cue", "100:apply:0", "--cue", "150:remove"});
  FfmpegProcess sender, reader;
  StartSender(sender, "sender.log");
  ASSERT_TRUE(nginx.WaitForPublish("show", kPatience)) << show_.Log() << nginx.Log();
  // A viewer joining before the first pictures reach nginx may wait for ever.
  ASSERT_TRUE(StatusSays([](const json& s) { return FramesOf(s) >= 25; })) << show_.Log();
  ASSERT_TRUE(reader.Start(test::RtmpReaderArgs(nginx.Url("show"), dir_.Path("read.ts")), dir_.Path("reader.log"),
                           &why))
      << why;
  long joined = 0;
  ASSERT_TRUE(StatusSays([&](const json& s) {
    joined = FramesOf(s);
    return true;
  }));
  ASSERT_LT(joined, 100) << "the viewer joined after the title went on";
  ASSERT_TRUE(StatusSays([](const json& s) { return FramesOf(s) >= 200; })) << show_.Log();
  // The viewer leaves first: once the show has gone, ffmpeg's RTMP reading
  // waits on nginx and a first Ctrl+C does not reach it.
  reader.Stop(SIGINT, 20s);
  StopShow();
  sender.Stop();

  // The file the show wrote beside the stream: the title on frames 100 to 149 exactly.
  const std::vector<Seen> copy = Frames(dir_.Path("copy.ts"));
  ASSERT_GE(copy.size(), 200u);
  ExpectNoGap(copy);
  for (std::size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].title > 200, i >= 100 && i < 150) << "frame " << i << " " << copy[i].title;
  }
  // What nginx gave a viewer: the same titled stretch, two seconds of it, and
  // the sound ending with the pictures.
  const std::vector<Seen> read = Frames(dir_.Path("read.ts"));
  ASSERT_GE(read.size(), 100u) << reader.Log() << show_.Log();
  std::vector<double> titled;
  for (const Seen& s : read) {
    if (s.title > 200) titled.push_back(s.time);
  }
  ASSERT_EQ(titled.size(), 50u);
  EXPECT_NEAR(titled.back() - titled.front(), 49.0 / kRate, 0.5 / kRate);
  const auto [video, audio] = Ends(dir_.Path("read.ts"));
  EXPECT_NEAR(audio, video, 0.25) << "video ends at " << video << ", audio at " << audio;
}

TEST_F(LiveShow, ADroppedFeedIsSlatedTakesStillGoOnAndItComesBack) {
  StartShow({"--output", dir_.Path("show.ts"), "--slate", dir_.Path("slate.png")});
  FfmpegProcess first, second;
  StartSender(first, "first.log");
  ASSERT_TRUE(StatusSays([](const json& s) { return FramesOf(s) >= 50; })) << show_.Log();
  first.Stop();  // the sender goes away
  ASSERT_TRUE(StatusSays([](const json& s) { return s["input"].value("state", "") == "lost"; })) << show_.Log();
  // A title taken while the feed is lost goes on air over the slate.
  httplib::Client c("127.0.0.1", ApiPort());
  auto r = c.Post("/api/v1/apply", {{"Authorization", "Bearer " + kToken}},
                  json{{"title", dir_.Path("white.png")}}.dump(), "application/json");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  long lostAt = 0;
  ASSERT_TRUE(StatusSays([&](const json& s) {
    lostAt = FramesOf(s);
    return s["on_air"].value("state", "") == "on";
  }));
  // Five seconds of the show without a feed.
  ASSERT_TRUE(StatusSays([&](const json& s) { return FramesOf(s) >= lostAt + 5 * kRate; }));
  StartSender(second, "second.log");
  long backAt = 0;
  ASSERT_TRUE(StatusSays([&](const json& s) {
    backAt = FramesOf(s);
    return s["input"].value("state", "") == "live" && s["input"].value("reconnects", 0) == 1;
  })) << show_.Log();
  ASSERT_TRUE(StatusSays([&](const json& s) { return FramesOf(s) >= backAt + 50; }));
  // The show's events tell the loss and the return.
  std::vector<std::string> inputEvents;
  {
    httplib::Client events("127.0.0.1", ApiPort());
    events.set_read_timeout(10);
    std::string buffer;
    events.Get("/api/v1/events", {{"Authorization", "Bearer " + kToken}, {"Last-Event-ID", "0"}},
               [&](const char* data, std::size_t n) {
                 buffer.append(data, n);
                 for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                   const std::string block = buffer.substr(0, end);
                   buffer.erase(0, end + 2);
                   if (block.find("event: input") == std::string::npos) continue;
                   const json d = json::parse(block.substr(block.find("data: ") + 6), nullptr, false);
                   inputEvents.push_back(d.value("event", ""));
                   if (inputEvents.back() == "back") return false;
                 }
                 return true;
               });
  }
  EXPECT_EQ(inputEvents, (std::vector<std::string>{"lost", "back"}));
  StopShow();
  second.Stop();
  const std::string log = show_.Log();
  EXPECT_NE(log.find("the input was lost"), std::string::npos) << log;
  EXPECT_NE(log.find("the input is back after"), std::string::npos) << log;

  const std::vector<Seen> frames = Frames(dir_.Path("show.ts"));
  ExpectNoGap(frames);
  // Grey, then the black slate for the five seconds and more, then grey again.
  std::size_t i = 0;
  while (i < frames.size() && frames[i].picture > 100) ++i;
  const std::size_t slateFrom = i;
  while (i < frames.size() && frames[i].picture < 40) ++i;
  const std::size_t slateTo = i;
  EXPECT_GE(slateFrom, 50u);
  EXPECT_GE(slateTo - slateFrom, static_cast<std::size_t>(5 * kRate));
  ASSERT_LT(slateTo, frames.size());
  for (; i < frames.size(); ++i) EXPECT_GT(frames[i].picture, 100) << "frame " << i;
  // The title taken during the loss: on the slate, and on after the return.
  EXPECT_GT(frames[slateTo - 1].title, 200);
  EXPECT_GT(frames.back().title, 200);
  const auto [video, audio] = Ends(dir_.Path("show.ts"));
  EXPECT_NEAR(audio, video, 0.25) << "video ends at " << video << ", audio at " << audio;
}

TEST_F(LiveShow, TheDestinationGoesAndComesBackWhileTheFileHasEveryFrame) {
  test::NginxRtmp nginx;
  std::string why;
  ASSERT_TRUE(nginx.Start(&why)) << why;
  StartShow({"--output", nginx.Url("show"), "--output", dir_.Path("copy.ts")});
  FfmpegProcess sender, reader;
  StartSender(sender, "sender.log");
  ASSERT_TRUE(nginx.WaitForPublish("show", kPatience)) << show_.Log();
  ASSERT_TRUE(StatusSays([](const json& s) { return FramesOf(s) >= 50; }));
  nginx.Stop();
  ASSERT_TRUE(WaitUntil([&] { return show_.Log().find("lost") != std::string::npos; }, kPatience)) << show_.Log();
  // The API says which output is away, and that the file goes on.
  ASSERT_TRUE(StatusSays([](const json& s) {
    return s["outputs"].size() == 2 && s["outputs"][0].value("state", "") == "reconnecting" &&
           s["outputs"][1].value("state", "") == "connected";
  })) << Status().dump();
  ASSERT_TRUE(nginx.Restart(&why)) << why;
  // The show publishes again by itself.
  ASSERT_TRUE(nginx.WaitForPublish("show", kPatience)) << show_.Log() << nginx.Log();
  long back = 0;
  ASSERT_TRUE(StatusSays([&](const json& s) {
    back = FramesOf(s);
    return true;
  }));
  ASSERT_TRUE(StatusSays([&](const json& s) { return FramesOf(s) >= back + 25; }));
  EXPECT_EQ(Status()["outputs"][0].value("state", ""), "connected");
  EXPECT_EQ(Status()["outputs"][0].value("reconnects", 0), 1);
  ASSERT_TRUE(reader.Start(test::RtmpReaderArgs(nginx.Url("show"), dir_.Path("read.ts")), dir_.Path("reader.log"),
                           &why))
      << why;
  long now = 0;
  ASSERT_TRUE(StatusSays([&](const json& s) {
    now = FramesOf(s);
    return true;
  }));
  // Long enough for the viewer to find a key frame (one each two seconds)
  // and read on from it.
  ASSERT_TRUE(StatusSays([&](const json& s) { return FramesOf(s) >= now + 150; }));
  reader.Stop(SIGINT, 20s);
  StopShow();
  sender.Stop();
  EXPECT_NE(show_.Log().find("back"), std::string::npos) << show_.Log();
  // The viewer after the return sees the show; the file missed nothing.
  EXPECT_GE(Frames(dir_.Path("read.ts")).size(), 25u) << reader.Log() << nginx.Log() << show_.Log();
  const std::vector<Seen> copy = Frames(dir_.Path("copy.ts"));
  EXPECT_GE(copy.size(), static_cast<std::size_t>(now + 150));
  ExpectNoGap(copy);
}

TEST_F(LiveShow, AnEncoderTooSlowIsSaidAndSkipsFramesWithinBoundedMemory) {
  // x264 at its slowest, searching exhaustively, cannot keep 25 frames a
  // second, even this small.
  StartShow({"--output", dir_.Path("show.ts"), "--preset", "placebo", "--encoder-option",
             "x264-params=me=tesa:merange=512:ref=16"});
  // A moving picture: a flat one would leave the search nothing to do.
  FfmpegProcess sender;
  std::string why;
  ASSERT_TRUE(sender.Start(test::SrtCallerSenderArgs(srtPort_, test::TestClip{}), dir_.Path("sender.log"), &why))
      << why;
  ASSERT_TRUE(WaitUntil([&] { return show_.Log().find("behind real time") != std::string::npos; }, kPatience))
      << show_.Log();
  ASSERT_TRUE(StatusSays([](const json& s) { return s["pace"].value("skipped_frames", 0L) > 0; }));
  ASSERT_TRUE(StatusSays([](const json& s) { return s["pace"].value("behind", false); }));
  // Whatever the queue would have grown to, the show holds no more than a
  // few frames: its high-water mark stays well under what a queue of the
  // seconds it fell behind would need.
  std::ifstream status("/proc/" + std::to_string(show_.pid()) + "/status");
  long peakKb = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peakKb = std::atol(line.c_str() + 6);
  }
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, 1024 * 1024) << "peak " << peakKb << " kB";
  StopShow();
  sender.Stop();
  const std::vector<Seen> frames = Frames(dir_.Path("show.ts"));
  EXPECT_FALSE(frames.empty());
}

}  // namespace
}  // namespace vordic
