#pragma once
// A live output that outlives a lost connection. The muxer writes into a
// context of ours; its bytes go on to the real connection. What the muxer
// wrote as its header is kept, so that once the connection is lost the show
// goes on (what is written meanwhile is dropped and counted), a thread of its
// own opens the URL again with backoff, and at the next packet boundary the
// new connection is given the header and then the stream from there on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct AVIOContext;

namespace vordic::host {

// How one output fares, for the run's messages and the API.
struct OutputState {
  std::string name;
  bool live = false;       // a stream that reconnects when it is lost
  bool connected = false;  // its bytes reach it now
  bool failed = false;     // given up: it takes no more of the show
  long reconnects = 0;     // times it came back
  std::uint64_t bytesDropped = 0;
  std::string error;  // why it failed, or was last lost
};

class OutputLink {
 public:
  class Connection {
   public:
    virtual ~Connection() = default;
    // Takes all of data (perhaps only into a buffer); 0, or a negative
    // AVERROR code once the connection has failed.
    virtual int Write(const std::uint8_t* data, int size) = 0;
    // What is buffered sent on; 0 or a negative AVERROR code.
    virtual int Flush() = 0;
  };
  // Opens a connection, or gives null with why; returns soon once stopping()
  // says so.
  using Connect = std::function<std::unique_ptr<Connection>(const std::function<bool()>& stopping, std::string* why)>;
  // Waits seconds, less once stopping; false when stopping.
  using Wait = std::function<bool(double seconds)>;
  // A line for the operator: lost, back, given up.
  using Report = std::function<void(const std::string&)>;

  // The most of a header kept to send again; a larger one is not, and its
  // output is given up when its connection is lost.
  static constexpr std::size_t kMaxHeader = std::size_t{1} << 20;

  // stop, when given, also stops reconnecting (the run's stop signal).
  OutputLink(std::string name, Connect connect, Report report, const std::atomic<bool>* stop = nullptr, Wait wait = {});
  ~OutputLink();
  OutputLink(const OutputLink&) = delete;
  OutputLink& operator=(const OutputLink&) = delete;

  // The first connection, on the caller's thread; false with why.
  bool Start(std::string* why);
  // The muxer's bytes. Never waits for a reconnect: while the connection is
  // lost they are dropped. size, or a negative AVERROR code once the output
  // is given up.
  int Write(const std::uint8_t* data, int size);
  // The muxer's header is all written (and flushed into Write): from now on
  // nothing more is kept.
  void HeaderWritten();
  // Between packets, with the muxer's context flushed: what is buffered goes
  // out, and a connection opened again since takes over from here.
  void Boundary();
  // No more reconnecting; one pending ends at once. Any thread.
  void Stop();
  // Stops, and closes its connections: the output has ended. The writer's
  // thread; State still answers.
  void Shutdown();
  bool stopping() const;

  OutputState State() const;
  // A connection opened again waits for the next boundary.
  bool Pending() const;
  // The header kept, while it is whole.
  std::size_t headerBytes() const;

  // The wait before attempt n (from 0) to open a lost connection again.
  static double Backoff(int attempt);

 private:
  void Lose(int code, const std::string& reason);
  void Reconnect();
  bool DefaultWait(double seconds);

  const std::string name_;
  Connect connect_;
  Report report_;
  const std::atomic<bool>* externalStop_;
  Wait wait_;
  std::atomic<bool> stop_{false};

  // The writer's own: the muxer's thread.
  std::unique_ptr<Connection> live_;
  std::vector<std::uint8_t> header_;
  bool headerDone_ = false, headerWhole_ = true;
  bool lost_ = false;
  int failedCode_ = 0;
  std::chrono::steady_clock::time_point lostAt_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Connection> ready_;  // opened again, for the next boundary
  std::unique_ptr<Connection> dead_;   // lost, to be closed off the writer's thread
  bool wanted_ = false;                // a reconnect is asked for
  OutputState state_;
  std::thread thread_;
};

// Whether an output is sent through an OutputLink: a live stream whose
// protocol carries a byte stream (not RTP, whose every write is a packet,
// nor a muxer that opens its own connections such as RTSP's).
bool Reconnects(const std::string& output, const std::string& format);

// A connection to url over FFmpeg's protocols, opened with options; taken,
// when given, is told once which of the options the protocol took. Its
// reads and writes end at once when stopping while it opens, and two
// seconds later once open, so that what is sent as a run stops still goes.
OutputLink::Connect ConnectTo(std::string url, std::vector<std::pair<std::string, std::string>> options,
                              std::function<void(std::vector<std::string>)> taken = {});

// The context a muxer writes into for link; null without memory. Freed
// with FreeLinkContext, which writes nothing.
AVIOContext* NewLinkContext(OutputLink& link);
void FreeLinkContext(AVIOContext** pb);

}  // namespace vordic::host
