// Several outputs from one run, each failing alone, and live outputs that
// reconnect: the link's header cache and boundary logic against connections
// the test plays, then tavrin run writing files of different containers, an
// output that cannot be written beside one that can, and an MPEG-TS stream
// to a TCP listener the test drops and takes back while it feeds the frames.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "host/output_link.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::Shell;
using Bytes = std::vector<std::uint8_t>;

// A connection the test plays: what it was sent, and whether it has failed.
struct Peer {
  std::mutex mutex;
  Bytes received;
  bool broken = false;
  Bytes Received() {
    std::lock_guard lock(mutex);
    return received;
  }
};

class PlayedConnection : public host::OutputLink::Connection {
 public:
  explicit PlayedConnection(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
  int Write(const std::uint8_t* data, int size) override {
    std::lock_guard lock(peer_->mutex);
    if (peer_->broken) return AVERROR(ECONNRESET);
    pending_.insert(pending_.end(), data, data + size);
    return 0;
  }
  int Flush() override {
    std::lock_guard lock(peer_->mutex);
    if (peer_->broken) return AVERROR(ECONNRESET);
    peer_->received.insert(peer_->received.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return 0;
  }

 private:
  std::shared_ptr<Peer> peer_;
  Bytes pending_;  // as a protocol buffers until flushed
};

// The peers a link connects to, one per connection, and the lines it reports.
struct Played {
  std::mutex mutex;
  std::vector<std::shared_ptr<Peer>> peers;
  int refusals = 0;  // connections refused before one is taken
  std::vector<std::string> reports;

  host::OutputLink::Connect Connect() {
    return [this](const std::function<bool()>&, std::string* why) -> std::unique_ptr<host::OutputLink::Connection> {
      std::lock_guard lock(mutex);
      if (refusals > 0) {
        --refusals;
        *why = "Connection refused";
        return nullptr;
      }
      peers.push_back(std::make_shared<Peer>());
      return std::make_unique<PlayedConnection>(peers.back());
    };
  }
  host::OutputLink::Report Report() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      reports.push_back(text);
    };
  }
  std::shared_ptr<Peer> PeerAt(std::size_t i) {
    std::lock_guard lock(mutex);
    return i < peers.size() ? peers[i] : nullptr;
  }
  std::string Reports() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& r : reports) all += r + "\n";
    return all;
  }
};

// No waiting between attempts: the test decides when a peer is back.
bool NoWait(double) { return true; }

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Send(host::OutputLink& link, const std::string& s) {
  ASSERT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<int>(s.size())),
            static_cast<int>(s.size()));
}

// The reconnecting thread's work, waited for by what it leaves, not by time.
bool WaitForPending(const host::OutputLink& link) {
  for (int i = 0; i < 20000 && !link.Pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return link.Pending();
}

TEST(OutputLink, ANewConnectionGetsTheHeaderThenTheStreamFromTheNextBoundary) {
  Played played;
  host::OutputLink link("tcp://peer", played.Connect(), played.Report(), nullptr, NoWait);
  std::string why;
  ASSERT_TRUE(link.Start(&why)) << why;
  Send(link, "HEAD");
  link.HeaderWritten();
  link.Boundary();
  Send(link, "p1");
  link.Boundary();
  EXPECT_EQ(played.PeerAt(0)->Received(), B("HEADp1"));
  EXPECT_EQ(link.headerBytes(), 4u);

  {
    std::lock_guard lock(played.PeerAt(0)->mutex);
    played.PeerAt(0)->broken = true;
  }
  // The muxer is never told: its bytes are dropped and counted. No boundary
  // comes until the new connection is ready, which the reconnecting thread,
  // waiting for nothing here, may have made already.
  Send(link, "p2");
  EXPECT_FALSE(link.State().connected);
  EXPECT_NE(played.Reports().find("output 'tcp://peer' lost: "), std::string::npos) << played.Reports();
  EXPECT_NE(played.Reports().find("; reconnecting"), std::string::npos) << played.Reports();
  ASSERT_TRUE(WaitForPending(link));
  // Opened again, but nothing goes to it until the next boundary.
  Send(link, "p3");
  EXPECT_TRUE(played.PeerAt(1)->Received().empty());
  link.Boundary();
  EXPECT_EQ(played.PeerAt(1)->Received(), B("HEAD"));
  Send(link, "p4");
  link.Boundary();
  EXPECT_EQ(played.PeerAt(1)->Received(), B("HEADp4"));
  const host::OutputState s = link.State();
  EXPECT_TRUE(s.connected);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(s.reconnects, 1);
  EXPECT_EQ(s.bytesDropped, 4u);  // p2 and p3
  EXPECT_NE(played.Reports().find("output 'tcp://peer' back after "), std::string::npos) << played.Reports();
  EXPECT_EQ(played.PeerAt(0)->Received(), B("HEADp1"));
}

TEST(OutputLink, RefusedAttemptsAreRetriedAndSayWhy) {
  Played played;
  host::OutputLink link("srt://peer:9", played.Connect(), played.Report(), nullptr, NoWait);
  std::string why;
  ASSERT_TRUE(link.Start(&why));
  Send(link, "H");
  link.HeaderWritten();
  link.Boundary();
  {
    std::lock_guard lock(played.mutex);
    played.refusals = 3;
  }
  {
    std::lock_guard lock(played.PeerAt(0)->mutex);
    played.PeerAt(0)->broken = true;
  }
  Send(link, "x");
  ASSERT_TRUE(WaitForPending(link));
  EXPECT_EQ(link.State().error, "Connection refused");
  link.Boundary();
  EXPECT_EQ(played.PeerAt(1)->Received(), B("H"));
  EXPECT_EQ(link.State().reconnects, 1);
}

// A connection lost while it takes the header again is opened again later.
TEST(OutputLink, AConnectionLostAsItTakesTheHeaderIsOpenedAgain) {
  Played played;
  host::OutputLink link("udp://peer:9", played.Connect(), played.Report(), nullptr, NoWait);
  std::string why;
  ASSERT_TRUE(link.Start(&why));
  Send(link, "H");
  link.HeaderWritten();
  link.Boundary();
  played.PeerAt(0)->broken = true;
  Send(link, "x");
  ASSERT_TRUE(WaitForPending(link));
  // The next peer is broken at once: the one after it takes over.
  played.PeerAt(1)->broken = true;
  link.Boundary();
  EXPECT_FALSE(link.State().connected);
  ASSERT_TRUE(WaitForPending(link));
  link.Boundary();
  EXPECT_TRUE(link.State().connected);
  EXPECT_EQ(played.PeerAt(2)->Received(), B("H"));
}

TEST(OutputLink, AHeaderTooLargeToKeepGivesTheOutputUpWhenItIsLost) {
  Played played;
  host::OutputLink link("rtmp://peer/app/key", played.Connect(), played.Report(), nullptr, NoWait);
  std::string why;
  ASSERT_TRUE(link.Start(&why));
  const Bytes big(host::OutputLink::kMaxHeader + 1, 7);
  ASSERT_EQ(link.Write(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
  link.HeaderWritten();
  link.Boundary();
  EXPECT_EQ(link.headerBytes(), 0u);
  played.PeerAt(0)->broken = true;
  const std::uint8_t one = 1;
  EXPECT_LT(link.Write(&one, 1), 0);
  EXPECT_TRUE(link.State().failed);
  EXPECT_NE(played.Reports().find("cannot be sent again, so it is given up"), std::string::npos) << played.Reports();
}

TEST(OutputLink, WaitsGrowToFiveSeconds) {
  const std::pair<int, double> cases[] = {{0, 0.5}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 5}, {100, 5}};
  for (const auto& [attempt, seconds] : cases) EXPECT_EQ(host::OutputLink::Backoff(attempt), seconds) << attempt;
}

// A reconnect waiting on a connection that never answers ends when the run
// stops: through the link's own Stop, or the run's stop flag.
TEST(OutputLink, StoppingEndsAPendingReconnectAtOnce) {
  for (const bool byFlag : {false, true}) {
    SCOPED_TRACE(byFlag ? "the run's flag" : "Stop");
    std::atomic<bool> runStop{false};
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool sawStop = false;
    auto first = std::make_shared<Peer>();
    auto connect = [&](const std::function<bool()>& stopping,
                       std::string* why) -> std::unique_ptr<host::OutputLink::Connection> {
      {
        std::lock_guard lock(mutex);
        if (calls++ == 0) return std::make_unique<PlayedConnection>(first);
      }
      changed.notify_all();
      // A peer that never answers: only the stop ends the wait.
      while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mutex);
      sawStop = true;
      *why = "stopped";
      return nullptr;
    };
    auto link = std::make_unique<host::OutputLink>("tcp://never", connect, nullptr, &runStop, NoWait);
    std::string why;
    ASSERT_TRUE(link->Start(&why));
    link->HeaderWritten();
    first->broken = true;
    const std::uint8_t b = 0;
    EXPECT_EQ(link->Write(&b, 1), 1);
    link->Boundary();
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return calls >= 2; });
    }
    if (byFlag) {
      runStop = true;
    } else {
      link->Stop();
    }
    link.reset();  // joins: back only once the attempt has seen the stop
    std::lock_guard lock(mutex);
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(calls, 2);
  }
}

// What tavrin run makes, checked with ffprobe.
class MultiOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ASSERT_EQ(Shell(Tavrin() + " register").status, 0);
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 " + In()).status, 0);
  }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  static std::string Tavrin() { return TAVRIN_BIN; }
  std::string In() const { return dir_.Path("in.y4m"); }
  std::string P(const std::string& name) const { return dir_.Path(name); }
  // The video stream's entries (ffprobe lists an MPEG-TS stream again under
  // its program: the first lines say it).
  static std::string Probe(const std::string& file, const std::string& entries) {
    const auto lines = 1 + std::count(entries.begin(), entries.end(), ',');
    return Shell("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries " + entries + " -of default=nw=1 '" +
                 file + "' | head -n " + std::to_string(lines))
        .out;
  }
  // Files left under a partial name in the test's folder.
  int Partials() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path(""))) {
      n += e.path().extension() == ".part";
    }
    return n;
  }
  test::TempDir dir_;
};

TEST_F(MultiOutput, EachOutputOfItsOwnContainerHoldsEveryFrame) {
  struct Case {
    std::vector<std::string> outputs;
    std::vector<std::string> codecs;
  };
  const Case cases[] = {
      {{"a.mkv", "b.ts"}, {"h264", "h264"}},
      {{"c.mp4", "d.flv", "e.mkv"}, {"h264", "h264", "h264"}},
      {{"f.ts", "g.mkv"}, {"mpeg2video", "mpeg2video"}},
  };
  for (const Case& c : cases) {
    std::string flags;
    for (const std::string& out : c.outputs) flags += " --output " + P(out);
    SCOPED_TRACE(flags);
    const test::CommandResult r = Shell(Tavrin() + " run --input " + In() + flags);
    ASSERT_EQ(r.status, 0) << r.out;
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_EQ(Probe(P(c.outputs[i]), "stream=codec_name,nb_read_frames"),
                "codec_name=" + c.codecs[i] + "\nnb_read_frames=30\n")
          << c.outputs[i];
      EXPECT_NE(r.out.find("writing " + P(c.outputs[i])), std::string::npos) << r.out;
    }
    EXPECT_EQ(Partials(), 0);
  }
}

// MPEG-TS beside a container that wants the parameter sets apart (Matroska)
// still carries them in its stream: it plays from its own first keyframe.
TEST_F(MultiOutput, MpegTsBesideMatroskaStillCarriesAnnexBParameterSets) {
  const test::CommandResult r =
      Shell(Tavrin() + " run --input " + In() + " --output " + P("m.mkv") + " --output " + P("t.ts"));
  ASSERT_EQ(r.status, 0) << r.out;
  const test::CommandResult sps = Shell("ffmpeg -v quiet -i " + P("t.ts") +
                                        " -map 0:v -c copy -f h264 - 2>/dev/null | head -c 64 | od -An -tx1 | "
                                        "tr -d ' \\n'");
  // A start code, then an SPS (NAL type 7) before anything else.
  EXPECT_NE(sps.out.find("0000000167"), std::string::npos) << sps.out;
  EXPECT_EQ(Probe(P("t.ts"), "stream=nb_read_frames"), "nb_read_frames=30\n");
}

TEST_F(MultiOutput, OneOutputThatCannotBeWrittenLeavesTheOthersWhole) {
  // A file whose writes all fail once its first buffer fills: a name with
  // the container's extension for a device that is always full.
  std::filesystem::create_symlink("/dev/full", P("full.ts"));
  struct Case {
    std::string bad, says;
  };
  const Case cases[] = {
      {P("no/such/folder/b.ts"), "No such file or directory"},
      {P("full.ts"), "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    std::filesystem::remove(P("a.mkv"));
    const test::CommandResult r =
        Shell(Tavrin() + " run --input " + In() + " --output " + P("a.mkv") + " --output " + c.bad);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Probe(P("a.mkv"), "stream=nb_read_frames"), "nb_read_frames=30\n") << r.out;
    EXPECT_NE(r.out.find("'" + c.bad + "'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(Partials(), 0) << r.out;
  }
}

// A reader of standard output that goes away fails that output alone.
TEST_F(MultiOutput, AClosedPipeFailsItsOutputAlone) {
  const test::CommandResult r =
      Shell("( " + Tavrin() + " run --input " + In() + " --quiet --output " + P("a.mkv") + " --output pipe:1.ts 2> " +
            P("errors.txt") + "; echo $? > " + P("status") + " ) | head -c 1 > /dev/null");
  std::ifstream status(P("status")), errors(P("errors.txt"));
  int code = -1;
  status >> code;
  const std::string said((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_EQ(code, 1) << said;
  EXPECT_NE(said.find("'pipe:1.ts' failed: Broken pipe"), std::string::npos) << said;
  EXPECT_EQ(Probe(P("a.mkv"), "stream=nb_read_frames"), "nb_read_frames=30\n") << said;
}

TEST_F(MultiOutput, WhatCannotBeDoneWithSeveralOutputsIsAUsageError) {
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += " --output " + P("n" + std::to_string(i) + ".ts");
  struct Case {
    std::string flags, says;
  };
  const Case cases[] = {
      {"--output " + P("a.ts") + " --output " + P("b.mkv") + " --output-format mpegts",
       "each one's container comes from its URL's scheme or its name's extension"},
      {"--output " + P("a.ts") + " --output " + P("a.ts"), "is given twice"},
      {"--output " + P("a.ts") + " --output " + P("./x/../a.ts"), "is given twice"},
      {"--output udp://127.0.0.1:9 --output udp://127.0.0.1:9", "is given twice"},
      {"--output " + P("a.ts") + " --output " + In(), "is the input"},
      {"--output " + P("a.ts") + " --output " + P("noext"), "does not say its container"},
      {nine, "--output is given more than 8 times"},
      {"--output " + P("a.ts") + " --output udp://127.0.0.1", "names no port"},
  };
  for (const Case& c : cases) {
    const test::CommandResult r = Shell(Tavrin() + " run --input " + In() + " --quiet " + c.flags);
    EXPECT_EQ(r.status, 2) << c.flags << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.flags << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(P("a.ts")));
}

// The input's audio is copied only where every output's container takes its
// codec; otherwise it is encoded again, alike for all.
TEST_F(MultiOutput, AudioIsCopiedOnlyWhereEveryContainerTakesIt) {
  const std::string in = P("with-opus.mkv");
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:"
                  "sample_rate=48000 -t 1 -c:v ffv1 -c:a libopus " +
                  in)
                .status,
            0);
  struct Case {
    std::vector<std::string> outputs;
    std::string audio, says;
  };
  const Case cases[] = {
      {{"a.mkv", "b.ts"}, "opus", ""},
      {{"c.mkv", "d.flv"}, "aac", "cannot go into matroska and flv output; it is encoded again as aac"},
  };
  for (const Case& c : cases) {
    std::string flags;
    for (const std::string& out : c.outputs) flags += " --output " + P(out);
    SCOPED_TRACE(flags);
    const test::CommandResult r = Shell(Tavrin() + " run --input " + in + flags);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    for (const std::string& out : c.outputs) {
      EXPECT_EQ(Shell("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1 " +
                      P(out) + " | head -n 1")
                    .out,
                "codec_name=" + c.audio + "\n")
          << out;
    }
  }
}

// Each output takes the options it knows; one no output knows stops the run.
TEST_F(MultiOutput, OutputOptionsGoWhereTheyAreKnown) {
  const std::string two = " --output " + P("a.mkv") + " --output " + P("b.ts");
  const test::CommandResult r = Shell(Tavrin() + " run --input " + In() + " --quiet" + two +
                                      " --output-option mpegts_service_id=77 --output-option cluster_size_limit=65536");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(Shell("ffprobe -v error -show_programs " + P("b.ts")).out.find("program_num=77"), std::string::npos);
  EXPECT_EQ(Probe(P("a.mkv"), "stream=nb_read_frames"), "nb_read_frames=30\n");
  std::filesystem::remove(P("a.mkv"));
  std::filesystem::remove(P("b.ts"));
  const test::CommandResult bad =
      Shell(Tavrin() + " run --input " + In() + " --quiet" + two + " --output-option nosuch=1");
  EXPECT_EQ(bad.status, 2) << bad.out;
  EXPECT_NE(bad.out.find("no output takes the option 'nosuch'"), std::string::npos) << bad.out;
  EXPECT_FALSE(std::filesystem::exists(P("a.mkv")));
  EXPECT_EQ(Partials(), 0);
}

// Standard output named with its container, or as - in --format's (which
// names the input's too); it is one destination however it is named.
TEST_F(MultiOutput, StandardOutputMayBeOneOfThem) {
  struct Case {
    std::string flags, file;
  };
  const Case cases[] = {
      {"--input " + In() + " --output " + P("a.mkv") + " --output pipe:1.ts", "a.mkv"},
      {"--input " + In() + " --format yuv4mpegpipe --output - --output " + P("b.y4m"), "b.y4m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const test::CommandResult r = Shell("( " + Tavrin() + " run --quiet " + c.flags + " > " + P("piped") + " )");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Probe(P("piped"), "stream=nb_read_frames"), "nb_read_frames=30\n");
    EXPECT_EQ(Probe(P(c.file), "stream=nb_read_frames"), "nb_read_frames=30\n");
  }
  const test::CommandResult twice = Shell(Tavrin() + " run --quiet --input " + In() + " --output - --output pipe:1.ts");
  EXPECT_EQ(twice.status, 2) << twice.out;
  EXPECT_NE(twice.out.find("is given twice"), std::string::npos) << twice.out;
}

// A TCP listener on a free loopback port: takes a first connection, reads
// until it has enough, drops it, then takes the next and reads it to its end.
class DroppingListener {
 public:
  explicit DroppingListener(std::size_t firstBytes) : firstBytes_(firstBytes) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingListener() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  bool dropped() const { return dropped_; }
  std::size_t firstCount() const { return firstCount_; }
  // Once the run has ended.
  Bytes Second() {
    if (thread_.joinable()) thread_.join();
    return second_;
  }

 private:
  void Serve() {
    std::vector<char> buf(65536);
    const int first = accept(fd_, nullptr, nullptr);
    if (first < 0) return;
    while (firstCount_ < firstBytes_) {
      const ssize_t n = read(first, buf.data(), buf.size());
      if (n <= 0) break;
      firstCount_ += static_cast<std::size_t>(n);
    }
    // Dropped hard, as a server that goes away does: the sender's next write fails.
    const linger hard{1, 0};
    setsockopt(first, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(first);
    dropped_ = true;
    const int next = accept(fd_, nullptr, nullptr);
    if (next < 0) return;
    for (;;) {
      const ssize_t n = read(next, buf.data(), buf.size());
      if (n <= 0) break;
      second_.insert(second_.end(), buf.begin(), buf.begin() + n);
    }
    close(next);
  }

  int fd_ = -1;
  int port_ = 0;
  const std::size_t firstBytes_;
  std::atomic<std::size_t> firstCount_{0};
  std::atomic<bool> dropped_{false};
  Bytes second_;
  std::thread thread_;
};

// Y4M frames the test writes to tavrin's standard input as it goes.
class FedRun {
 public:
  static constexpr int kW = 160, kH = 120;
  FedRun(const std::string& command, const std::string& errors) : errors_(errors) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &pipeAction_);
    in_ = popen((command + " 2> '" + errors + "'").c_str(), "w");
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F30:1 Ip A1:1 C420jpeg\n";
    if (in_) std::fwrite(header.data(), 1, header.size(), in_);
  }
  ~FedRun() {
    if (in_) pclose(in_);
    sigaction(SIGPIPE, &pipeAction_, nullptr);
  }
  bool Frame() {
    Bytes f(static_cast<std::size_t>(kW) * kH * 3 / 2);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 3 + fed_ * 7);
    const bool ok = in_ && std::fwrite("FRAME\n", 1, 6, in_) == 6 &&
                    std::fwrite(f.data(), 1, f.size(), in_) == f.size() && std::fflush(in_) == 0;
    fed_ += ok;
    return ok;
  }
  int fed() const { return fed_; }
  std::string Errors() const {
    std::ifstream in(errors_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Ends the input, and with it the run; its exit status.
  int Finish() {
    const int raw = pclose(std::exchange(in_, nullptr));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

 private:
  std::string errors_;
  FILE* in_ = nullptr;
  int fed_ = 0;
  struct sigaction pipeAction_ {};
};

// The test feeds every frame, so it alone decides how far the run gets:
// frames until the first connection has had enough and is dropped, frames
// (slowly) until the run says it lost and got back the stream, then more.
TEST_F(MultiOutput, ALiveOutputThatDropsComesBackWithAWholeStream) {
  struct Case {
    std::string path;   // after the listener's address: several outputs say their containers by name
    std::string flags;  // the rest of the outputs
    bool ts;            // MPEG-TS, else FLV, whose header (with the H.264 parameter sets) is sent again
  };
  const Case cases[] = {
      {"", " --output-format mpegts", true},
      {"/show.ts", " --output " + P("beside.mkv"), true},
      {"/show.flv", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + c.flags);
    DroppingListener listener(32 << 10);
    ASSERT_GT(listener.port(), 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(listener.port()) + c.path;
    std::filesystem::remove(P("beside.mkv"));
    // A keyframe every ten frames, so that the stream after the return
    // starts one soon.
    FedRun run(Tavrin() + " run --input - --quiet --encoder-option g=10 --output '" + url + "'" + c.flags,
               P("errors.txt"));
    while (!listener.dropped() && run.fed() < 3000) ASSERT_TRUE(run.Frame()) << run.Errors();
    ASSERT_TRUE(listener.dropped());
    // Paced so that the reconnect, half a second after the loss, comes within
    // a few frames; the frames themselves are what is counted.
    int waited = 0;
    while (run.Errors().find(" back after ") == std::string::npos && waited++ < 3000) {
      ASSERT_TRUE(run.Frame()) << run.Errors();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(run.Frame());
    const int fed = run.fed();
    EXPECT_EQ(run.Finish(), 0) << run.Errors();
    const std::string errors = run.Errors();
    EXPECT_NE(errors.find("output '" + url + "' lost: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("; reconnecting"), std::string::npos) << errors;
    EXPECT_NE(errors.find("output '" + url + "' back after "), std::string::npos) << errors;
    const Bytes second = listener.Second();
    ASSERT_GT(second.size(), 188u * 10);
    if (c.ts) {
      EXPECT_EQ(second.size() % 188, 0u);
      for (std::size_t at = 0; at < second.size(); at += 188) ASSERT_EQ(second[at], 0x47) << "packet at " << at;
    } else {
      EXPECT_EQ(std::string(second.begin(), second.begin() + 3), "FLV");
    }
    const std::string got = P(c.ts ? "second.ts" : "second.flv");
    std::ofstream(got, std::ios::binary)
        .write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
    // The header sent again gave the decoder its parameter sets: none is missing.
    if (!c.ts) {
      const std::string decoded = Shell("ffprobe -v error -show_frames " + got + " > /dev/null").out;
      EXPECT_EQ(decoded.find("non-existing"), std::string::npos) << decoded;
    }
    const std::string probe = Probe(got, "stream=codec_name,nb_read_frames");
    EXPECT_EQ(probe.rfind("codec_name=h264\nnb_read_frames=", 0), 0u) << probe;
    const int frames = std::atoi(probe.substr(probe.rfind('=') + 1).c_str());
    EXPECT_GE(frames, 50) << probe;
    EXPECT_LT(frames, fed) << probe;
    // The file beside it missed nothing.
    if (!c.flags.empty() && c.flags.find("beside") != std::string::npos) {
      EXPECT_EQ(Probe(P("beside.mkv"), "stream=nb_read_frames"), "nb_read_frames=" + std::to_string(fed) + "\n");
    }
  }
}

}  // namespace
}  // namespace vordic
