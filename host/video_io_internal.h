#pragma once
// What the video files share, and nothing the rest of the program uses: the
// reader's and the writer's state, the queue of the input's other streams,
// the audio re-encoder, where frame times are worked out, and small FFmpeg
// helpers. Reading is in video_input.cpp, writing in video_output.cpp, the
// other streams in stream_passthrough.cpp, frame times in video_timestamps.cpp.

#include "host/video_io.h"
#include "host/video_orientation.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vordic::host {

inline std::string Error(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

inline void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Repeats the last column and row of a width x height picture into the rest
// of its plane: rows in all, stride bytes apart.
void PadPlane(std::uint8_t* plane, std::size_t stride, int width, int height, int rows);

// Loads libavdevice when first asked; whether its formats are now known.
bool LoadDevices();

// FFmpeg's log says nothing more from the calling thread: one whose failures
// are reported otherwise, such as a live output's attempts to reconnect.
void HushLogOnThisThread();

inline std::string Url(const std::string& url, bool input) { return url == "-" ? (input ? "pipe:0" : "pipe:1") : url; }

// Frame times: the program counts in 100-ns units; these turn them from and
// into the streams' own time bases.

// The rate the video is taken at: the one given, else the stream's average,
// else fallback, else 25 frames a second.
Rational FrameRate(const AVStream* st, AVRational fallback, Rational given);
// Frame index of a stream read without its demuxer, at its time base.
std::int64_t DirectFrameStart(std::int64_t index, AVRational timeBase);
// A decoded frame's start from its best-effort time stamp ts in timeBase, or
// from its index at rate when it has none.
std::int64_t DecodedFrameStart(std::int64_t ts, AVRational timeBase, std::int64_t index, Rational rate);
// How long one frame at rate lasts; 0 for no rate.
std::int64_t FrameTime(Rational rate);
// The encoder's time stamp for a frame starting at start.
std::int64_t EncoderPts(std::int64_t start, AVRational timeBase, std::int64_t* lastPts);
// Whether a packet in timeBase lies beyond limit; one without a time does not.
bool PacketAfter(const AVPacket* packet, AVRational timeBase, std::int64_t limit);

// Packets of the input's other streams (audio, subtitles, data), read with
// its video and taken by the writer as the video reaches their time.
struct OtherPackets {
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
  // Empty packets cost no bytes but still memory, so their count is bound too.
  static constexpr std::size_t kMaxPackets = std::size_t{1} << 18;
  std::mutex mutex;
  std::deque<AVPacket*> packets;
  std::size_t bytes = 0;
  bool overflowed = false;
  bool tooMany = false;  // the overflow was of the count, not of the bytes
  // Until the output says it takes none of them.
  std::atomic<bool> wanted{true};
  ~OtherPackets() { Release(); }
  void Release();
  void Add(const AVPacket* packet);
};

// Whether output's muxer takes one more stream with these parameters and
// metadata besides the streams output has: known codecs where the muxer takes
// anything at its header but writes what no reader knows, otherwise a trial
// header in memory with the same streams.
bool MuxerTakes(const AVFormatContext* output, const AVCodecParameters* par, const AVDictionary* metadata);
// The same for the container as, with output's streams: one of the outputs
// a tee sends to.
bool MuxerTakes(const AVFormatContext* output, const AVCodecParameters* par, const AVDictionary* metadata,
                const AVOutputFormat* as);

// An audio stream the output's container cannot take as it is: decoded,
// resampled to what an encoder the container takes accepts, and encoded.
class AudioRecoder {
 public:
  ~AudioRecoder();

  // The container's own audio codec or the first of a few common ones that
  // the container takes, keeping the channels where one can. False, with why,
  // when no encoder or no conversion is to be had.
  bool Open(const AVCodecParameters* par, const AVFormatContext* output, std::string* why);
  // The same for every one of containers, the outputs output sends to.
  bool Open(const AVCodecParameters* par, const AVFormatContext* output,
            const std::vector<const AVOutputFormat*>& containers, std::string* why);
  // The encoder's parameters onto the output stream made for it.
  bool Describe(AVStream* to) const;
  const std::string& encoder() const { return name_; }
  // Channels in and out, which differ when no such encoder keeps them all.
  int channelsIn() const { return dec_->ch_layout.nb_channels; }
  int channelsOut() const { return enc_->ch_layout.nb_channels; }
  AVRational timeBase() const { return enc_->time_base; }

  // A live input's sound, whose times jump where the feed was lost or frames
  // were held or dropped: a gap is filled with silence and sound that would
  // overlap what was encoded is dropped, beyond a tenth of a second either way.
  void FollowTimestamps() { follow_ = true; }
  // Before Open: AAC, which streaming services take, ahead of the
  // container's own audio codec.
  void PreferAac() { preferAac_ = true; }
  // Following timestamps: silence up to until (in inBase), where the input's
  // sound has fallen that far behind, so that the output never goes without
  // sound while the feed is lost.
  bool PadTo(std::int64_t until, AVRational inBase, const std::function<bool(AVPacket*)>& write, std::string* why);
  // One packet of the input stream in, in inBase; the encoded packets out to
  // write. Null to flush.
  bool Add(const AVPacket* packet, AVRational inBase, const std::function<bool(AVPacket*)>& write, std::string* why);

 private:
  bool Convert(std::uint8_t** data, int samples, std::string* why);
  // Where a decoded frame at ts (inBase) goes against the sound so far: false
  // to drop it; a gap before it is filled with silence first.
  bool Place(std::int64_t ts, AVRational inBase, bool* keep, const std::function<bool(AVPacket*)>& write,
             std::string* why);
  // gap samples of silence, encoded as they go.
  bool Silence(std::int64_t gap, const std::function<bool(AVPacket*)>& write, std::string* why);
  bool Encode(bool flush, const std::function<bool(AVPacket*)>& write, std::string* why);
  bool Send(const AVFrame* frame, const std::function<bool(AVPacket*)>& write, std::string* why);
  // Sets up and opens enc_ with encoder for the decoded stream, with as many
  // of its channels as the encoder takes up to most; false if it cannot.
  bool OpenEncoder(const AVCodec* encoder, const AVFormatContext* output,
                   const std::vector<const AVOutputFormat*>& containers, int most);

  AVCodecContext* dec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t next_ = AV_NOPTS_VALUE;  // in the encoder's time base
  std::string name_;
  bool follow_ = false;
  bool preferAac_ = false;
};

// Reading and decoding run on a thread of their own, a few frames ahead of
// the pipeline, so that the file or pipe is read while the filters work.
struct VideoReader::State {
  static constexpr std::size_t kAhead = 4;

  AVIOContext* io = nullptr;  // when the input is opened here, not by its demuxer
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  // swscale writes past the end of its rows; it writes here, aligned and
  // padded, and the rows are copied out exactly.
  AVFrame* converted = nullptr;
  AVPacket* packet = av_packet_alloc();
  int stream = -1;
  int width = 0, height = 0;
  int padWidth = 0, padHeight = 0;  // of the frames Next writes; 0: the size rounded up to even
  DisplayTurn turn;         // as the stream's display matrix shows the pictures
  bool upright = false;  // Next turns them so, and the output keeps no matrix
  Rational rate;
  bool planar = false;
  bool draining = false;
  std::int64_t index = 0;
  // Where the output's time 0 lies, in AV_TIME_BASE units: the input's
  // earliest time, taken off every stream alike so that their offsets stay.
  std::int64_t origin = 0;
  // Reading from a later frame: decoded frames before this time (the video
  // stream's time base) are dropped, and so are the other streams' packets
  // that end before it (AV_TIME_BASE units).
  std::int64_t skipBefore = AV_NOPTS_VALUE;
  std::int64_t skipBeforeUs = AV_NOPTS_VALUE;
  std::string timecode;
  std::int64_t knownFrames = -1;
  bool strict = false;
  std::vector<double> damaged;  // seconds; guarded by mutex
  int failedInARow = 0;  // decoder errors with no packet given in between
  // Packets the decoder logged errors for, by time stamp: the damage it
  // conceals says so only there. Filled from the log; taken by Decode.
  std::vector<std::int64_t> logged;
  std::vector<std::int64_t> counted;  // the packets' time stamps counted so far, the latest last

  std::shared_ptr<OtherPackets> others = std::make_shared<OtherPackets>();
  std::vector<bool> kept;  // by stream index: packets queued for the writer
  // A live input: the other streams' packets moved onto the show's clock by
  // this much (100-ns units), as the frames shown say.
  std::atomic<std::int64_t> showShift{0};
  // A live input opened again: the first reader's queue and streams, which
  // its packets join where its streams are the same.
  std::shared_ptr<OtherPackets> followed;
  std::vector<std::pair<AVMediaType, AVCodecID>> followedLayout;
  std::vector<bool> followedKept;
  bool following = false;
  bool reachedEnd = false;

  // Y4M and raw 4:2:0 from a file or pipe skip the demuxer and decoder: each
  // frame is read straight into the caller's buffer, on the caller's thread.
  bool direct = false;
  bool y4mMarkers = false;  // each frame follows a FRAME line
  std::int64_t directFrames = 0;
  std::vector<std::uint8_t> first;  // the frame Open read, I420
  pthread_t reader{};
  bool reading = false;  // reader is in a read; guarded by mutex

  std::thread decoder;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<AVFrame*> ready;
  bool finished = false, stopping = false, exited = false;
  std::atomic<bool> interrupted{false};
  std::string error;

  static int InterruptRequested(void* state) { return static_cast<State*>(state)->interrupted.load() ? 1 : 0; }
  AVIOInterruptCB InterruptCallback() { return {&State::InterruptRequested, this}; }

  // Stops reading at once, even from a pipe that has stalled: waiting frames
  // are dropped and the next Take reports the end.
  void Interrupt();

  // Full-range YUV: said so by the stream, or by a JPEG pixel format.
  bool FullRange(AVPixelFormat pf) const;

  // Reads exactly n bytes unless the input ends or fails first; the count read.
  std::size_t ReadExactly(std::uint8_t* to, std::size_t n);

  // One frame read into its planes (Y, U, V for I420) with no copy between,
  // rows strides bytes apart (null: packed). False at the end or on an error,
  // why then set (empty at a clean end).
  bool ReadDirect(std::uint8_t* const planes[3], std::string* why, const std::size_t* strides = nullptr);

  // After a short read: false, with why set on an error (empty when the input
  // ended or reading was interrupted).
  bool ReadFailed(std::string* why);

  // Whether the input can be read frame by frame into the caller's buffer;
  // and if so, its first frame read here.
  bool OpenDirect(const InputOptions& o, std::string* why);
  // Asks where reading starts and goes there; false with why when the start
  // is refused or lies beyond the input.
  bool SeekToStart(const InputOptions& o, std::string* why);

  ~State();

  // The next decoded frame into f; false at the end or on an error.
  bool Decode(AVFrame* f, std::string* why);
  // A packet or frame the decoder could not read cleanly, at ts in the video
  // stream's time base: counted, or with strict, the end of reading.
  bool Damaged(std::int64_t ts, const std::string& what, std::string* why);
  // The same for each of these packets not counted already.
  bool CountDamage(const std::vector<std::int64_t>& packets, const std::string& what, std::string* why);

  void DecodeAhead();
  void ReadAhead();

  // Starts reading ahead and waits for the first frame, so that an input
  // without one is told apart from one that ends.
  bool Start(std::string* why);

  // The next frame in decoding order, or null at the end.
  AVFrame* Take(std::string* why);

  // Which of the input's other streams have their packets queued for the
  // writer (kept), once the video stream is chosen.
  void KeepOtherStreams();
};

struct VideoWriter::State {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::int64_t lastPts = AV_NOPTS_VALUE;
  bool headerWritten = false, closed = false;
  int width = 0, height = 0;
  // Frames go to the encoder marked interlaced, in this field order, as the
  // input's were; not when the user's encoder options decide.
  bool interlaced = false, topFirst = true;
  // Y4M to standard output or a local file is written here, each frame with
  // one writev of its planes.
  int fd = -1;
  bool ownFd = false;
  // The input's other streams: where each goes (-1: left out), in its own
  // time base; what of them is waiting; how far the video has come.
  std::shared_ptr<OtherPackets> others;
  std::vector<std::unique_ptr<AudioRecoder>> recoders;  // by input stream, where one is needed
  std::vector<int> otherOut;
  std::vector<AVRational> otherBase;
  std::int64_t videoEnd = AV_NOPTS_VALUE;  // 100-ns units
  std::int64_t frameTime = 0;
  // Where the bytes go when the program opens them itself, and each
  // output's container: fmt's own, or those a tee sends to.
  OutputHooks* hooks = nullptr;
  std::vector<const AVOutputFormat*> containers;

  // Whether every container takes a stream with these parameters.
  bool Takes(const AVCodecParameters* par, const AVDictionary* metadata) const;
  // Whether any wants the codecs' parameter sets apart from the packets.
  bool GlobalHeader() const;
  // "flv", "flv and mpegts": for messages.
  std::string ContainerNames() const;
  // After a packet is written.
  void Boundary() {
    if (hooks) hooks->Boundary();
  }
  // Closes the output fmt opened itself, through the hooks when there are.
  void ClosePb();

  // What the input says of itself and of its video, onto the output and its
  // video stream.
  void KeepInputMetadata(const VideoReader::State& in);

  // An output stream for each of the input's other streams the options and
  // the container take, copied or set to be encoded again; note is told what
  // is left out, and why.
  bool AddOtherStreams(const VideoReader::State& in, const OutputOptions& options,
                       const std::function<void(const std::string&)>& note, std::string* why);

  // An input attachment (a font) copied when the container takes it, else
  // left out with a note.
  bool AddAttachment(const AVStream* from, unsigned index, const std::function<void(const std::string&)>& note,
                     std::string* why);

  // Writes the waiting packets of the other streams up to time limit (100-ns
  // units), or all of them.
  bool WriteOthers(std::int64_t limit, bool all, std::string* why);

  // Writes an encoded audio packet, in time base from, to stream out.
  std::function<bool(AVPacket*)> Writer(int out, AVRational from, std::string* why);

  // The recoders' last samples, once their input has ended.
  bool FlushRecoders(std::string* why);

  // A live input's sound, where it has fallen more than lag (100-ns units)
  // behind the video at time (100-ns units): silence up to there.
  bool PadLiveSound(std::int64_t time, std::int64_t lag, std::string* why);

  // The other streams to the end of the video, or all of them when the whole
  // input was read; false too when some were lost to the queue's bound.
  bool FinishOthers(bool wholeInput, std::string* why);

  ~State();

  bool Drain(std::string* why);
};

}  // namespace vordic::host
