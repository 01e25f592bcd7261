// The live peers the stream tests use, proven with ffmpeg alone: nginx's RTMP
// relays a publisher to a reader, restarts on its port, and SRT carries a
// clip between ffmpeg callers and listeners and through srt-live-transmit.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/live_peers.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic::test {
namespace {

// Generous: a loaded machine only makes these slower, and only a peer that
// never gets there fails.
constexpr auto kTimeout = 60000ms;
// Enough of a stream in the file for it to hold both streams' headers and
// several key frames.
constexpr std::uintmax_t kEnoughBytes = 96 * 1024;

// Returns 0 when the file does not exist yet or cannot be read, so a receiver that has not created
// its output simply counts as having received nothing and the wait goes on.
std::uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// The kinds of stream ffprobe finds in a file, and how many video frames.
struct Probed {
  std::set<std::string> kinds;
  int videoFrames = 0;
  std::string out;
};

// Runs ffprobe twice: once for the codec_type of every stream, one per line, and once counting the
// packets of the first video stream. The set collapses repeats, so two audio streams give one
// "audio". The raw listing is kept for failure messages.
Probed Probe(const std::string& file) {
  Probed p;
  const CommandResult kinds = Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "'");
  p.out = kinds.out;
  std::istringstream lines(kinds.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Strips the commas and carriage returns the csv output may carry, so "video," becomes
    // "video"; blank lines add nothing.
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ',' || c == '\r'; }), line.end());
    if (!line.empty()) p.kinds.insert(line);
  }
  const CommandResult frames = Shell("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                     "stream=nb_read_packets -of csv=p=0 '" + file + "'");
  // atoi gives 0 for empty or non-numeric output, which ExpectVideoAndAudio then fails through its
  // EXPECT_GT.
  p.videoFrames = std::atoi(frames.out.c_str());
  return p;
}

// Waits until file has grown to kEnoughBytes while writer runs.
::testing::AssertionResult Receives(PeerProcess& writer, const std::string& file) {
  // The wait also ends as soon as the writer exits, so a receiver that died fails at once instead
  // of after kTimeout. The size is checked again because WaitUntil may have returned true only
  // because the writer stopped, leaving a short file.
  if (WaitUntil([&] { return FileSize(file) >= kEnoughBytes || !writer.Running(); }, kTimeout) &&
      FileSize(file) >= kEnoughBytes) {
    return ::testing::AssertionSuccess();
  }
  // The message carries the size reached, whether the receiver still runs, and its log.
  return ::testing::AssertionFailure() << file << " has " << FileSize(file) << " bytes; the receiver "
                                       << (writer.Running() ? "still runs" : "exited") << ":\n"
                                       << writer.Log();
}

void ExpectVideoAndAudio(const std::string& file) {
  const Probed p = Probe(file);
  // Requires exactly these two kinds: a file with only video, or with an extra stream kind, fails.
  EXPECT_EQ(p.kinds, (std::set<std::string>{"audio", "video"})) << p.out;
  EXPECT_GT(p.videoFrames, 0);
}

class LivePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing program fails SetUp rather than skipping the test.
    for (const char* program : {"ffmpeg", "ffprobe", "nginx", "srt-live-transmit"}) {
      ASSERT_TRUE(HaveProgram(program)) << program << " is missing: run scripts/install-deps.sh";
    }
    // An empty module path means the RTMP module was not found.
    ASSERT_FALSE(RtmpModulePath().empty()) << "libnginx-mod-rtmp is missing: run scripts/install-deps.sh";
  }
  TempDir dir_;
};

TEST_F(LivePeers, FreePortsCanBeBound) {
  struct Case {
    const char* name;
    int (*find)();
  };
  // Both finders are checked the same way, with the trace naming which one failed.
  for (const Case& c : {Case{"tcp", FreeLoopbackPort}, Case{"udp", FreeLoopbackUdpPort}}) {
    SCOPED_TRACE(c.name);
    const int port = c.find();
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
  }
  // Nothing listens on a port just found.
  EXPECT_FALSE(WaitTcpAccepting(FreeLoopbackPort(), 0ms));
}

TEST_F(LivePeers, RtmpPublisherReachesReaderThroughNginx) {
  NginxRtmp nginx;
  std::string why;
  ASSERT_TRUE(nginx.Start(&why)) << why;
  // The URL is loopback, the port nginx chose, the "live" application and the stream name.
  EXPECT_EQ(nginx.Url("show"), "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/show");

  FfmpegProcess publisher;
  ASSERT_TRUE(publisher.Start(RtmpPublisherArgs(nginx.Url("show"), {}), dir_.Path("publisher.log"), &why)) << why;
  // The reader starts only after nginx reports the publish, so it joins a stream that exists.
  ASSERT_TRUE(nginx.WaitForPublish("show", kTimeout)) << nginx.Log() << publisher.Log();

  const std::string file = dir_.Path("pulled.ts");
  FfmpegProcess reader;
  ASSERT_TRUE(reader.Start(RtmpReaderArgs(nginx.Url("show"), file), dir_.Path("reader.log"), &why)) << why;
  ASSERT_TRUE(Receives(reader, file)) << nginx.Log();
  // The publisher must still run after the reader has its bytes.
  EXPECT_TRUE(publisher.Running()) << publisher.Log();
  reader.Stop();
  publisher.Stop();
  ExpectVideoAndAudio(file);
}

TEST_F(LivePeers, NginxRestartsOnItsPort) {
  NginxRtmp nginx;
  std::string why;
  ASSERT_TRUE(nginx.Start(&why)) << why;
  // Kept so both restarts can be checked against the first port.
  const int port = nginx.port();
  ASSERT_TRUE(WaitTcpAccepting(port, kTimeout));

  nginx.Stop();
  EXPECT_FALSE(nginx.Running());
  // Polls with a zero wait until connections are refused, so the stop is proven to have freed the
  // port.
  EXPECT_TRUE(WaitUntil([&] { return !WaitTcpAccepting(port, 0ms); }, kTimeout)) << "the port still accepts";

  // The first restart is from the stopped state.
  ASSERT_TRUE(nginx.Restart(&why)) << why;
  EXPECT_EQ(nginx.port(), port);
  EXPECT_TRUE(nginx.Running());
  EXPECT_TRUE(WaitTcpAccepting(port, kTimeout));

  // It relays again after the restart.
  FfmpegProcess publisher;
  ASSERT_TRUE(publisher.Start(RtmpPublisherArgs(nginx.Url("again"), {}), dir_.Path("publisher.log"), &why)) << why;
  EXPECT_TRUE(nginx.WaitForPublish("again", kTimeout)) << nginx.Log() << publisher.Log();
  publisher.Stop();

  // A restart while it runs keeps the port too.
  ASSERT_TRUE(nginx.Restart(&why)) << why;
  // The second restart happens while nginx runs and must keep the same port.
  EXPECT_EQ(nginx.port(), port);
  EXPECT_TRUE(WaitTcpAccepting(port, kTimeout));
}

TEST_F(LivePeers, StoppedProcessesReportHowTheyEnded) {
  struct Case {
    std::vector<std::string> argv;
    int signal;
    int status;
  };
  // Expected statuses follow the shell's 128-plus-signal rule: SIGTERM (15) gives 143, SIGINT (2)
  // gives 130, SIGKILL (9) gives 137.
  const Case cases[] = {
      {{"sleep", "600"}, SIGTERM, 128 + SIGTERM},
      {{"sleep", "600"}, SIGINT, 128 + SIGINT},
      // A process that ignores the signal is killed after the grace.
      {{"sh", "-c", "trap '' INT; echo ready; exec sleep 600"}, SIGINT, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back() + " " + std::to_string(c.signal));
    PeerProcess p;
    std::string why;
    // Naming the log by status gives each case its own file: p143.log, p130.log, p137.log.
    const std::string log = dir_.Path("p" + std::to_string(c.status) + ".log");
    ASSERT_TRUE(p.Start(c.argv, log, &why)) << why;
    EXPECT_TRUE(p.Running());
    // Not before the shell ignores the signal.
    if (c.argv[0] == "sh") {
      // The shell echoes "ready" only after its trap is set, so the SIGINT arrives while it is
      // ignored; sent earlier, it could kill the shell and report 130 instead of 137.
      ASSERT_TRUE(WaitUntil([&] { return p.Log() == "ready\n"; }, kTimeout)) << p.Log();
    }
    // With a 200 ms grace, only the process ignoring SIGINT outlasts it and gets killed.
    EXPECT_EQ(p.Stop(c.signal, 200ms), c.status);
    EXPECT_FALSE(p.Running());
  }
  PeerProcess done;
  std::string why;
  ASSERT_TRUE(done.Start({"sh", "-c", "echo said; exit 3"}, dir_.Path("done.log"), &why)) << why;
  int status = -1;
  // A process that exits on its own reports its plain exit code, here 3, not a 128-based one.
  ASSERT_TRUE(done.Wait(kTimeout, &status));
  EXPECT_EQ(status, 3);
  EXPECT_EQ(done.Log(), "said\n");
  PeerProcess missing;
  // Starting a program that does not exist fails, and the reason names the path.
  EXPECT_FALSE(missing.Start({"/nonexistent/program"}, dir_.Path("m.log"), &why));
  EXPECT_NE(why.find("/nonexistent/program"), std::string::npos) << why;
}

// SRT between two ffmpegs, each side listening in turn.
TEST_F(LivePeers, SrtCarriesTheClipEitherWay) {
  // Whichever side listens starts first and must have its UDP port bound before the caller starts,
  // or the caller would have nothing to reach.
  for (const bool senderListens : {false, true}) {
    SCOPED_TRACE(senderListens ? "sender listens" : "receiver listens");
    const int port = FreeLoopbackUdpPort();
    ASSERT_GT(port, 0);
    // A separate file for each pass, so the second pass cannot pass on the first pass's file.
    const std::string file = dir_.Path(senderListens ? "a.ts" : "b.ts");
    FfmpegProcess sender, receiver;
    std::string why;
    if (senderListens) {
      ASSERT_TRUE(sender.Start(SrtListenerSenderArgs(port, {}), dir_.Path("sender.log"), &why)) << why;
      ASSERT_TRUE(WaitUdpBound(port, kTimeout)) << sender.Log();
      // SrtReceiverArgs' flag is true when the receiver listens and false when it calls.
      ASSERT_TRUE(receiver.Start(SrtReceiverArgs(port, false, file), dir_.Path("receiver.log"), &why)) << why;
    } else {
      ASSERT_TRUE(receiver.Start(SrtReceiverArgs(port, true, file), dir_.Path("receiver.log"), &why)) << why;
      ASSERT_TRUE(WaitUdpBound(port, kTimeout)) << receiver.Log();
      ASSERT_TRUE(sender.Start(SrtCallerSenderArgs(port, {}), dir_.Path("sender.log"), &why)) << why;
    }
    ASSERT_TRUE(Receives(receiver, file)) << sender.Log();
    receiver.Stop();
    sender.Stop();
    ExpectVideoAndAudio(file);
  }
}

// MPEG-TS over UDP into srt-live-transmit, out of it to an SRT caller.
TEST_F(LivePeers, SrtLiveTransmitRelaysUdpToSrt) {
  // The two ports are found separately, so the assert rules out getting the same one twice.
  const int udp = FreeLoopbackUdpPort(), srt = FreeLoopbackUdpPort();
  ASSERT_GT(udp, 0);
  ASSERT_GT(srt, 0);
  ASSERT_NE(udp, srt);
  PeerProcess relay;
  std::string why;
  ASSERT_TRUE(relay.Start(SrtRelayFromUdpArgs(udp, srt), dir_.Path("relay.log"), &why)) << why;
  // The relay must be listening for SRT before the receiver calls it.
  ASSERT_TRUE(WaitUdpBound(srt, kTimeout)) << relay.Log();

  const std::string file = dir_.Path("relayed.ts");
  FfmpegProcess receiver;
  ASSERT_TRUE(receiver.Start(SrtReceiverArgs(srt, false, file), dir_.Path("receiver.log"), &why)) << why;
  // The sender starts only once the relay's UDP input is bound, so its first packets are not sent
  // to an unbound port.
  ASSERT_TRUE(WaitUdpBound(udp, kTimeout)) << relay.Log();
  std::vector<std::string> args = TestClipInput({});
  const std::vector<std::string> encode = TestClipEncode({});
  args.insert(args.end(), encode.begin(), encode.end());
  // 1316 bytes is seven 188-byte MPEG-TS packets per UDP datagram.
  args.insert(args.end(), {"-f", "mpegts", "udp://127.0.0.1:" + std::to_string(udp) + "?pkt_size=1316"});
  FfmpegProcess sender;
  ASSERT_TRUE(sender.Start(args, dir_.Path("sender.log"), &why)) << why;

  ASSERT_TRUE(Receives(receiver, file)) << relay.Log() << sender.Log();
  receiver.Stop();
  sender.Stop();
  // The relay stops last, after both ends it connects.
  relay.Stop();
  ExpectVideoAndAudio(file);
}

}  // namespace
}  // namespace vordic::test
