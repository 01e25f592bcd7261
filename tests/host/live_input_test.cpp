// A live feed as the show takes it, from a named pipe the test writes frame by
// frame: the newest frames waiting, the last one held (or the slate) while
// nothing new has come, the oldest dropped when the show falls behind, and the
// input opened again once it is lost.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/live_input.h"
#include "host/video_io.h"
#include "tests/support/temp_dir.h"

namespace vordic::host {
namespace {

TEST(LiveInput, StreamsAndDevicesAreLiveFilesAndPipesAreNot) {
  struct Case {
    const char* url;
    const char* format;
    bool live;
  };
  const Case cases[] = {
      {"srt://127.0.0.1:9000?mode=listener", "", true},
      {"SRT://host:1", "", true},
      {"rtmp://host/live/key", "", true},
      {"udp://@:1234", "", true},
      {"rtp://239.0.0.1:5004", "", true},
      {"rtsp://cam/stream", "", true},
      {"rist://host:1", "", true},
      {"/dev/video0", "", true},
      {"/dev/video0", "v4l2", true},
      {"testsrc", "lavfi", true},
      {"in.mp4", "", false},
      {"-", "yuv4mpegpipe", false},
      {"https://host/clip.mp4", "", false},
      {"file:rtmp://x", "", false},
      {"http://host/live.m3u8", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLiveInput(c.url, c.format), c.live) << c.url << " " << c.format;
}

constexpr int kW = 16, kH = 8;
constexpr std::size_t kFrameBytes = kW * kH * 3 / 2;

// A Y4M stream into a named pipe, a frame of one grey at a time.
class PipeSender {
 public:
  explicit PipeSender(const std::string& path) : path_(path) {}
  ~PipeSender() { Close(); }
  // Blocks until the reader opens the pipe too.
  void Open() {
    fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    Put("YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420jpeg\n");
  }
  void Frame(std::uint8_t grey) {
    Put("FRAME\n");
    Put(std::string(kFrameBytes, static_cast<char>(grey)));
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Put(const std::string& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string path_;
  int fd_ = -1;
};

InputOptions Y4m() {
  InputOptions o;
  o.format = "yuv4mpegpipe";
  return o;
}

// Waits for what the feed's own thread does; only a feed that never gets
// there fails, after a minute.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class LiveFeedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkfifo(Pipe().c_str(), 0600), 0); }
  std::string Pipe() const { return dir_.Path("feed.y4m"); }
  // Opens the first reader while sender opens the pipe's other end.
  void OpenFirst(PipeSender& sender, std::uint8_t firstGrey) {
    std::thread writer([&] {
      sender.Open();
      sender.Frame(firstGrey);
    });
    std::string why;
    ASSERT_TRUE(first_.Open(Pipe(), Y4m(), &why)) << why;
    writer.join();
    first_.PadTo(kW, kH);
  }
  std::uint8_t TakeGrey(LiveFeed& feed, std::int64_t at = 0) {
    std::vector<std::uint8_t> out(kFrameBytes);
    feed.Take(out.data(), at);
    return out[0];
  }
  test::TempDir dir_;
  VideoReader first_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  LiveFeed::Notice Record() {
    return [this](const std::string& event, const std::string&) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
};

TEST_F(LiveFeedTest, NewestFramesWaitTheLastIsHeldAndTheOldestDropped) {
  PipeSender sender(Pipe());
  OpenFirst(sender, 10);
  LiveFeed feed(first_, kFrameBytes, false, [](VideoReader&, std::string* why) {
    *why = "not in this test";
    return false;
  }, Record(), {60000});
  feed.Start();
  EXPECT_EQ(TakeGrey(feed), 10);
  // Nothing new: the same picture again, counted as held.
  EXPECT_EQ(TakeGrey(feed), 10);
  EXPECT_EQ(feed.Read().held, 1);
  sender.Frame(20);
  ASSERT_TRUE(Eventually([&] { return feed.Read().received == 2; }));
  EXPECT_EQ(TakeGrey(feed), 20);
  // Six arrive while the show takes none: the four newest wait.
  for (std::uint8_t g : {30, 40, 50, 60, 70, 80}) sender.Frame(g);
  ASSERT_TRUE(Eventually([&] { return feed.Read().received == 8; }));
  EXPECT_EQ(feed.Read().dropped, 2);
  for (std::uint8_t g : {50, 60, 70, 80, 80}) EXPECT_EQ(TakeGrey(feed), g);
  EXPECT_TRUE(feed.Read().live);
  EXPECT_TRUE(Events().empty());
}

TEST_F(LiveFeedTest, ALostFeedShowsTheSlateAndComesBackWhenOpenedAgain) {
  PipeSender sender(Pipe());
  OpenFirst(sender, 10);
  PipeSender again(Pipe());
  std::atomic<int> attempts{0};
  auto reopen = [&](VideoReader& r, std::string* why) {
    ++attempts;
    std::thread writer([&] {
      again.Open();
      again.Frame(90);
    });
    const bool ok = r.Open(Pipe(), Y4m(), why);
    writer.join();
    if (ok) r.PadTo(kW, kH);
    return ok;
  };
  LiveFeed feed(first_, kFrameBytes, false, reopen, Record(), {0});
  feed.SetSlate(std::vector<std::uint8_t>(kFrameBytes, 200));
  feed.Start();
  EXPECT_EQ(TakeGrey(feed), 10);
  sender.Close();  // the sender goes away
  // Lost, then back: the opening again needs nothing from the show.
  ASSERT_TRUE(Eventually([&] { return feed.Read().reconnects == 1 && feed.Read().received == 2; }));
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_TRUE(feed.Read().live);
  EXPECT_EQ(TakeGrey(feed), 90);
  EXPECT_EQ((Events()), (std::vector<std::string>{"lost", "back"}));
}

TEST_F(LiveFeedTest, WhileLostTheSlateOrTheLastFrameIsShown) {
  for (const bool slate : {false, true}) {
    SCOPED_TRACE(slate ? "with a slate" : "without");
    VideoReader reader;
    PipeSender sender(Pipe());
    std::thread writer([&] {
      sender.Open();
      sender.Frame(10);
    });
    std::string why;
    ASSERT_TRUE(reader.Open(Pipe(), Y4m(), &why)) << why;
    writer.join();
    reader.PadTo(kW, kH);
    LiveFeed feed(reader, kFrameBytes, false, [](VideoReader&, std::string* why) {
      *why = "refused";
      return false;
    }, Record(), {60000});
    if (slate) feed.SetSlate(std::vector<std::uint8_t>(kFrameBytes, 200));
    feed.Start();
    EXPECT_EQ(TakeGrey(feed), 10);
    sender.Close();
    ASSERT_TRUE(Eventually([&] { return !feed.Read().live; }));
    EXPECT_EQ(feed.Read().reason, "the sender stopped");
    EXPECT_EQ(TakeGrey(feed), slate ? 200 : 10);
    EXPECT_EQ(TakeGrey(feed), slate ? 200 : 10);
    // Stopping does not wait out the minute before the next attempt.
    feed.Stop();
  }
}

}  // namespace
}  // namespace vordic::host
