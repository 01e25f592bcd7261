#include "host/video_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version_major.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace vordic::host {
namespace {

// A signal that does nothing but break a blocking read: the system call then
// fails with EINTR and FFmpeg asks our interrupt callback whether to go on.
constexpr int kWakeSignal = SIGUSR1;

void InstallWakeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read must return
    sigaction(kWakeSignal, &action, nullptr);
  });
}

constexpr AVRational kHundredNs = {1, 10000000};

std::string Error(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Devices (cameras, screen and sound capture, lavfi graphs) come from
// libavdevice, which brings some eighty libraries with it and adds a third to
// the time every run takes to start. It is loaded, from the system's own
// copy, only when an input or output asks for what FFmpeg lacks without it.
bool LoadDevices() {
  static const bool loaded = [] {
    void* library = dlopen("libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    auto* registerAll = library ? reinterpret_cast<void (*)()>(dlsym(library, "avdevice_register_all")) : nullptr;
    if (registerAll) registerAll();
    return registerAll != nullptr;
  }();
  return loaded;
}

const AVInputFormat* FindInputFormat(const std::string& name) {
  const AVInputFormat* f = av_find_input_format(name.c_str());
  return f || !LoadDevices() ? f : av_find_input_format(name.c_str());
}

std::string Url(const std::string& url, bool input) { return url == "-" ? (input ? "pipe:0" : "pipe:1") : url; }

bool TooBig(long long width, long long height) { return width > kMaxVideoSide || height > kMaxVideoSide; }

std::string LargestSize() { return std::to_string(kMaxVideoSide) + "x" + std::to_string(kMaxVideoSide); }

std::string TooBigReason(long long width, long long height) {
  return "it is " + std::to_string(width) + "x" + std::to_string(height) + "; at most " + LargestSize() +
         " is accepted";
}

// Every decoder gets this bound, those that find the stream's format
// included, so that none makes a picture larger than the limit allows.
constexpr std::int64_t kMaxPixels = static_cast<std::int64_t>(kMaxVideoSide) * kMaxVideoSide;

AVDictionary* DecoderLimits() {
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "max_pixels", kMaxPixels, 0);
  return options;
}

constexpr std::string_view kY4mMagic = "YUV4MPEG2";

// The first line of a stream opened here, read again from its start. The
// demuxer read it from what is still buffered, so a pipe can go back too;
// empty when it cannot.
std::string FirstLine(AVIOContext* io) {
  unsigned char head[128];
  if (avio_seek(io, 0, SEEK_SET) < 0) return {};
  const int n = avio_read(io, head, sizeof head);
  const std::string_view text(reinterpret_cast<const char*>(head), n > 0 ? n : 0);
  return std::string(text.substr(0, text.find('\n')));
}

// Why FFmpeg refused a YUV4MPEG2 header. For a frame size it cannot use it
// answers with an unrelated system error, so the size is read here.
std::string Y4mHeaderProblem(std::string_view header) {
  const std::string invalid = "it is not a valid YUV4MPEG2 stream: ";
  if (!header.starts_with(kY4mMagic)) return invalid + "it does not begin with " + std::string(kY4mMagic);
  long long width = 0, height = 0;
  while (!header.empty()) {
    const std::string_view token = header.substr(0, header.find(' '));
    header.remove_prefix(std::min(header.size(), token.size() + 1));
    if (token.empty() || (token[0] != 'W' && token[0] != 'H')) continue;
    long long value = 0;
    if (std::from_chars(token.data() + 1, token.data() + token.size(), value).ec != std::errc()) value = 0;
    (token[0] == 'W' ? width : height) = value;
  }
  if (width <= 0 || height <= 0) return invalid + "its header gives no usable frame size";
  if (TooBig(width, height)) return TooBigReason(width, height);
  return invalid + "its header is malformed";
}

// A file's container comes from its extension alone.
std::string UnknownContainerReason(const std::string& url) {
  const std::string extension = std::filesystem::path(url).extension().string();
  return (extension.empty() ? std::string("its name has no extension")
                            : "its extension '" + extension + "' names no known container") +
         "; use one such as .mp4, .mkv, .mov, .y4m";
}

// Where Y, U and V go in a 4:2:0 frame of width x height, with V before U when yv12.
std::array<std::uint8_t*, 3> Planes(std::uint8_t* frame, int width, int height, bool yv12) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height), chroma = luma / 4;
  return {frame, frame + luma + (yv12 ? chroma : 0), frame + luma + (yv12 ? 0 : chroma)};
}

// Packets of the input's other streams (audio, subtitles, data), read with
// its video and taken by the writer as the video reaches their time.
struct OtherPackets {
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
  std::mutex mutex;
  std::deque<AVPacket*> packets;
  std::size_t bytes = 0;
  bool overflowed = false;
  // Until the output says it takes none of them.
  std::atomic<bool> wanted{true};
  ~OtherPackets() { Release(); }
  void Release() {
    wanted = false;
    std::lock_guard lock(mutex);
    for (AVPacket*& p : packets) av_packet_free(&p);
    packets.clear();
    bytes = 0;
  }
  void Add(const AVPacket* packet) {
    if (!wanted) return;
    AVPacket* copy = av_packet_clone(packet);
    std::lock_guard lock(mutex);
    if (!copy || bytes + static_cast<std::size_t>(packet->size) > kMaxBytes) {
      overflowed = true;
      av_packet_free(&copy);
      return;
    }
    bytes += static_cast<std::size_t>(copy->size);
    packets.push_back(copy);
  }
};

// An audio stream the output's container cannot take as it is: decoded,
// resampled to what the container's own audio encoder takes, and encoded.
class AudioRecoder {
 public:
  ~AudioRecoder() {
    avcodec_free_context(&dec_);
    avcodec_free_context(&enc_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    av_frame_free(&in_);
    av_frame_free(&out_);
    av_packet_free(&packet_);
  }

  // False, with why, when no encoder or no conversion is to be had.
  bool Open(const AVCodecParameters* par, const AVOutputFormat* container, AVStream* to, std::string* why) {
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(container->audio_codec);
    if (!decoder || !encoder) {
      *why = !decoder ? "it cannot be decoded" : "the container has no audio encoder";
      return false;
    }
    dec_ = avcodec_alloc_context3(decoder);
    enc_ = avcodec_alloc_context3(encoder);
    in_ = av_frame_alloc();
    out_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!dec_ || !enc_ || !in_ || !out_ || !packet_ || avcodec_parameters_to_context(dec_, par) < 0 ||
        avcodec_open2(dec_, decoder, nullptr) < 0) {
      *why = "it cannot be decoded";
      return false;
    }
    int rate = dec_->sample_rate > 0 ? dec_->sample_rate : 48000;
    if (encoder->supported_samplerates) {
      // The nearest rate the encoder takes.
      int best = encoder->supported_samplerates[0];
      for (const int* r = encoder->supported_samplerates; *r; ++r) {
        if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
      }
      rate = best;
    }
    enc_->sample_rate = rate;
    enc_->time_base = {1, rate};
    enc_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : dec_->sample_fmt;
    if (dec_->ch_layout.nb_channels > 0 && dec_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_copy(&enc_->ch_layout, &dec_->ch_layout);
    } else {
      av_channel_layout_default(&enc_->ch_layout, std::max(1, dec_->ch_layout.nb_channels));
    }
    if (container->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(enc_, encoder, nullptr);
    if (rc < 0) {
      *why = "its encoder cannot start: " + Error(rc);
      return false;
    }
    AVChannelLayout inLayout{};
    if (dec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&inLayout, enc_->ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&inLayout, &dec_->ch_layout);
    }
    rc = swr_alloc_set_opts2(&swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &inLayout, dec_->sample_fmt,
                             dec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    fifo_ = av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, 4096);
    if (rc < 0 || !swr_ || swr_init(swr_) < 0 || !fifo_ || avcodec_parameters_from_context(to->codecpar, enc_) < 0) {
      *why = "its samples cannot be converted";
      return false;
    }
    to->time_base = enc_->time_base;
    name_ = encoder->name;
    return true;
  }
  const std::string& encoder() const { return name_; }
  AVRational timeBase() const { return enc_->time_base; }

  // One packet of the input stream in, in inBase; the encoded packets out to
  // write. Null to flush.
  bool Add(const AVPacket* packet, AVRational inBase, const std::function<bool(AVPacket*)>& write, std::string* why) {
    int rc = avcodec_send_packet(dec_, packet);
    if (rc < 0 && rc != AVERROR_EOF && packet) return true;  // a damaged packet is skipped, as players do
    for (;;) {
      rc = avcodec_receive_frame(dec_, in_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return true;
      if (next_ == AV_NOPTS_VALUE) {
        const std::int64_t t = in_->best_effort_timestamp;
        next_ = t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t, inBase, enc_->time_base);
      }
      if (!Convert(in_->extended_data, in_->nb_samples, why)) return false;
      av_frame_unref(in_);
    }
    if (!packet) {
      if (!Convert(nullptr, 0, why)) return false;  // what the resampler holds
    }
    return Encode(!packet, write, why);
  }

 private:
  bool Convert(std::uint8_t** data, int samples, std::string* why) {
    const int room = swr_get_out_samples(swr_, samples);
    if (room <= 0) return true;
    std::uint8_t** converted = nullptr;
    if (av_samples_alloc_array_and_samples(&converted, nullptr, enc_->ch_layout.nb_channels, room, enc_->sample_fmt,
                                           0) < 0) {
      *why = "not enough memory for the audio";
      return false;
    }
    const int made = swr_convert(swr_, converted, room, const_cast<const std::uint8_t**>(data), samples);
    const bool ok = made < 0 || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), made) == made;
    av_freep(&converted[0]);
    av_freep(&converted);
    if (!ok) *why = "not enough memory for the audio";
    return ok;
  }

  bool Encode(bool flush, const std::function<bool(AVPacket*)>& write, std::string* why) {
    const int size = enc_->frame_size > 0 ? enc_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= size || (flush && av_audio_fifo_size(fifo_) > 0)) {
      av_frame_unref(out_);
      out_->nb_samples = std::min(size, av_audio_fifo_size(fifo_));
      out_->format = enc_->sample_fmt;
      out_->sample_rate = enc_->sample_rate;
      av_channel_layout_copy(&out_->ch_layout, &enc_->ch_layout);
      if (av_frame_get_buffer(out_, 0) < 0 ||
          av_audio_fifo_read(fifo_, reinterpret_cast<void**>(out_->data), out_->nb_samples) < out_->nb_samples) {
        *why = "not enough memory for the audio";
        return false;
      }
      out_->pts = next_ == AV_NOPTS_VALUE ? 0 : next_;
      next_ = out_->pts + out_->nb_samples;
      if (!Send(out_, write, why)) return false;
    }
    return !flush || Send(nullptr, write, why);
  }

  bool Send(const AVFrame* frame, const std::function<bool(AVPacket*)>& write, std::string* why) {
    int rc = avcodec_send_frame(enc_, frame);
    if (rc < 0 && rc != AVERROR_EOF) {
      *why = "encoding the audio failed: " + Error(rc);
      return false;
    }
    for (;;) {
      rc = avcodec_receive_packet(enc_, packet_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        *why = "encoding the audio failed: " + Error(rc);
        return false;
      }
      if (!write(packet_)) return false;
    }
  }

  AVCodecContext* dec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t next_ = AV_NOPTS_VALUE;  // in the encoder's time base
  std::string name_;
};

}  // namespace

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
  Rational rate;
  bool planar = false;
  bool draining = false;
  std::int64_t index = 0;

  std::shared_ptr<OtherPackets> others = std::make_shared<OtherPackets>();
  std::vector<bool> kept;  // by stream index: packets queued for the writer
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
  void Interrupt() {
    interrupted = true;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      if (reading) pthread_kill(reader, kWakeSignal);
    }
    changed.notify_all();
    if (decoder.joinable()) pthread_kill(decoder.native_handle(), kWakeSignal);
  }

  // Full-range YUV: said so by the stream, or by a JPEG pixel format.
  bool FullRange(AVPixelFormat pf) const {
    return (dec && dec->color_range == AVCOL_RANGE_JPEG) || pf == AV_PIX_FMT_YUVJ420P || pf == AV_PIX_FMT_YUVJ422P ||
           pf == AV_PIX_FMT_YUVJ444P || pf == AV_PIX_FMT_YUVJ440P || pf == AV_PIX_FMT_YUVJ411P;
  }

  // Reads exactly n bytes unless the input ends or fails first; the count read.
  std::size_t ReadExactly(std::uint8_t* to, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const int rc = avio_read(fmt->pb, to + done, static_cast<int>(std::min<std::size_t>(n - done, 1 << 30)));
      if (rc <= 0) break;
      done += static_cast<std::size_t>(rc);
    }
    return done;
  }

  // One frame read into its planes (Y, U, V for I420) with no copy between.
  // False at the end or on an error, why then set (empty at a clean end).
  bool ReadDirect(std::uint8_t* const planes[3], std::string* why) {
    why->clear();
    {
      std::lock_guard lock(mutex);
      if (interrupted) return false;
      reader = pthread_self();
      reading = true;
    }
    struct Done {
      State& s;
      ~Done() {
        std::lock_guard lock(s.mutex);
        s.reading = false;
      }
    } done{*this};
    const std::int64_t n = directFrames + 1;
    if (y4mMarkers) {
      // "FRAME", perhaps with parameters, to the end of its line, as FFmpeg
      // reads it: at most 80 bytes.
      char line[81];
      int length = 0;
      int c = 0;
      while (length < 80 && (c = avio_r8(fmt->pb)) != '\n' && !avio_feof(fmt->pb))
        line[length++] = static_cast<char>(c);
      if (length == 0 && avio_feof(fmt->pb)) return ReadFailed(why);
      if (c != '\n' || std::string_view(line, length).substr(0, 5) != "FRAME") {
        *why = "the YUV4MPEG2 stream is damaged: frame " + std::to_string(n) + " does not begin with FRAME";
        return false;
      }
    }
    const std::size_t luma = static_cast<std::size_t>(width) * height, sizes[3] = {luma, luma / 4, luma / 4};
    std::size_t got = 0;
    for (int p = 0; p < 3; ++p) {
      const std::size_t r = ReadExactly(planes[p], sizes[p]);
      got += r;
      if (r < sizes[p]) {
        ReadFailed(why);
        if (!why->empty() || got == 0 || y4mMarkers) return false;
        // A Y4M stream cut within its last frame ends there, as FFmpeg reads
        // it; raw video has no marker to say where a frame begins, so a cut
        // one is damage.
        *why = "its last frame is cut short (" + std::to_string(got) + " of " + std::to_string(luma * 3 / 2) +
               " bytes in frame " + std::to_string(n) + ")";
        return false;
      }
    }
    ++directFrames;
    return true;
  }

  // After a short read: false, with why set on an error (empty when the input
  // ended or reading was interrupted).
  bool ReadFailed(std::string* why) {
    const int e = fmt->pb->error;
    if (e < 0 && e != AVERROR_EOF && e != AVERROR_EXIT && !interrupted) *why = "reading failed: " + Error(e);
    return false;
  }

  // Whether the input can be read frame by frame into the caller's buffer;
  // and if so, its first frame read here.
  bool OpenDirect(const InputOptions& o, std::string* why) {
    const std::string_view demuxer = fmt->iformat->name;
    if (!io || fmt->nb_streams != 1 || (demuxer != "yuv4mpegpipe" && demuxer != "rawvideo")) return false;
    const AVStream* st = fmt->streams[0];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_RAWVIDEO ||
        (par->format != AV_PIX_FMT_YUV420P && par->format != AV_PIX_FMT_YUVJ420P) || par->width <= 0 ||
        par->height <= 0 || par->width % 2 || par->height % 2 || TooBig(par->width, par->height)) {
      return false;
    }
    InstallWakeSignal();
    direct = true;
    y4mMarkers = demuxer == "yuv4mpegpipe";
    stream = 0;
    width = par->width;
    height = par->height;
    planar = true;
    AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : av_inv_q(st->time_base);
    if (o.rate.num > 0) r = {o.rate.num, o.rate.den};
    if (r.num <= 0 || r.den <= 0) r = {25, 1};
    rate = {r.num, r.den};
    first.resize(static_cast<std::size_t>(width) * height * 3 / 2);
    if (!ReadDirect(Planes(first.data(), width, height, false).data(), why) && why->empty()) {
      *why = "it holds no video frames";
    }
    return true;
  }

  ~State() {
    if (decoder.joinable()) {
      Interrupt();
      // The signal may land just before the read begins; it is sent again
      // until the reading thread is out.
      std::unique_lock lock(mutex);
      while (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return exited; })) {
        pthread_kill(decoder.native_handle(), kWakeSignal);
      }
      lock.unlock();
      decoder.join();
    }
    for (AVFrame* f : ready) av_frame_free(&f);
    sws_freeContext(sws);
    av_frame_free(&converted);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    avio_closep(&io);
    av_packet_free(&packet);
  }

  // The next decoded frame into f; false at the end or on an error.
  bool Decode(AVFrame* f, std::string* why) {
    for (;;) {
      int rc = avcodec_receive_frame(dec, f);
      if (rc == 0) return true;
      if (rc == AVERROR_EOF) return false;
      if (rc != AVERROR(EAGAIN)) {
        *why = "decoding failed: " + Error(rc);
        return false;
      }
      if (draining) return false;
      rc = av_read_frame(fmt, packet);
      if (rc == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(dec, nullptr);
        continue;
      }
      if (rc < 0) {
        *why = "reading failed: " + Error(rc);
        return false;
      }
      if (packet->stream_index != stream && static_cast<std::size_t>(packet->stream_index) < kept.size() &&
          kept[static_cast<std::size_t>(packet->stream_index)]) {
        others->Add(packet);
      }
      if (packet->stream_index == stream) {
        rc = avcodec_send_packet(dec, packet);
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
          av_packet_unref(packet);
          *why = "decoding failed: " + Error(rc);
          return false;
        }
      }
      av_packet_unref(packet);
    }
  }

  void DecodeAhead() {
    ReadAhead();
    std::lock_guard lock(mutex);
    exited = true;
    changed.notify_all();
  }

  void ReadAhead() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || ready.size() < kAhead; });
        if (stopping) return;
      }
      AVFrame* f = av_frame_alloc();
      std::string why;
      const bool ok = f && Decode(f, &why);
      std::lock_guard lock(mutex);
      if (ok) {
        ready.push_back(f);
      } else {
        av_frame_free(&f);
        finished = true;
        error = why;
      }
      changed.notify_all();
      if (!ok) return;
    }
  }

  // Starts reading ahead and waits for the first frame, so that an input
  // without one is told apart from one that ends.
  bool Start(std::string* why) {
    InstallWakeSignal();
    decoder = std::thread([this] { DecodeAhead(); });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !ready.empty() || finished; });
    if (!ready.empty()) return true;
    *why = error.empty() ? "it holds no video frames" : error;
    return false;
  }

  // The next frame in decoding order, or null at the end.
  AVFrame* Take(std::string* why) {
    if (!decoder.joinable()) {
      *why = "the input is not open";
      return nullptr;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !ready.empty() || finished || interrupted; });
    if (interrupted || ready.empty()) {
      *why = interrupted ? std::string() : error;
      return nullptr;
    }
    AVFrame* f = ready.front();
    ready.pop_front();
    changed.notify_all();
    return f;
  }
};

VideoReader::VideoReader() : s_(std::make_unique<State>()) {}
VideoReader::~VideoReader() = default;
int VideoReader::width() const { return s_->width; }
int VideoReader::height() const { return s_->height; }
Rational VideoReader::rate() const { return s_->rate; }
bool VideoReader::planar420() const { return s_->planar; }
std::size_t VideoReader::frameBytes() const {
  const std::size_t n = static_cast<std::size_t>(s_->width) * static_cast<std::size_t>(s_->height);
  return s_->planar ? n * 3 / 2 : n * 4;
}

bool VideoReader::Open(const std::string& url, const InputOptions& o, std::string* why) {
  InitOnce();
  if (TooBig(o.width, o.height)) {
    *why = TooBigReason(o.width, o.height);
    return false;
  }
  const AVInputFormat* inputFormat = nullptr;
  if (!o.format.empty()) {
    inputFormat = FindInputFormat(o.format);
    if (!inputFormat) {
      *why = "FFmpeg knows no input format '" + o.format + "'";
      return false;
    }
  }
  const std::string name = Url(url, true);
  // A camera named by its device file is known to the devices' demuxers.
  struct stat file {};
  if (!inputFormat && name.starts_with("/dev/") && stat(name.c_str(), &file) == 0 && S_ISCHR(file.st_mode)) {
    LoadDevices();
  }
  // Files and pipes are opened here rather than by the demuxer, so that a
  // header it refuses can be read again to tell why. What is known by its
  // name alone (devices, filter graphs, numbered pictures) is left to it.
  const AVInputFormat* byName = inputFormat;
  if (!byName) {
    AVProbeData nameOnly{};
    nameOnly.filename = name.c_str();
    int score = AVPROBE_SCORE_RETRY;
    byName = av_probe_input_format2(&nameOnly, 0, &score);
  }
  int rc = 0;
  const AVIOInterruptCB interrupt = s_->InterruptCallback();
  if ((!byName || !(byName->flags & AVFMT_NOFILE)) &&
      (rc = avio_open2(&s_->io, name.c_str(), AVIO_FLAG_READ, &interrupt, nullptr)) < 0) {
    *why = Error(rc);
    return false;
  }
  s_->fmt = avformat_alloc_context();
  if (!s_->fmt) {
    *why = "not enough memory";
    return false;
  }
  s_->fmt->pb = s_->io;
  s_->fmt->interrupt_callback = interrupt;
  AVDictionary* opts = nullptr;
  if (o.width > 0)
    av_dict_set(&opts, "video_size", (std::to_string(o.width) + "x" + std::to_string(o.height)).c_str(), 0);
  if (o.rate.num > 0)
    av_dict_set(&opts, "framerate", (std::to_string(o.rate.num) + "/" + std::to_string(o.rate.den)).c_str(), 0);
  if (!o.pixelFormat.empty()) av_dict_set(&opts, "pixel_format", o.pixelFormat.c_str(), 0);
  rc = avformat_open_input(&s_->fmt, name.c_str(), inputFormat, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    const std::string head = s_->io ? FirstLine(s_->io) : std::string();
    const bool y4m =
        head.starts_with(kY4mMagic) || (inputFormat && inputFormat->name == std::string_view("yuv4mpegpipe"));
    *why = y4m ? Y4mHeaderProblem(head) : Error(rc);
    return false;
  }
  // Demuxers of raw pictures read a whole frame per packet, and finding the
  // stream's format reads packets: the declared size is checked first.
  for (unsigned i = 0; i < s_->fmt->nb_streams; ++i) {
    const AVStream* st = s_->fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        TooBig(par->width, par->height)) {
      *why = TooBigReason(par->width, par->height);
      return false;
    }
  }
  if (s_->OpenDirect(o, why)) return why->empty();
  std::vector<AVDictionary*> limits(s_->fmt->nb_streams);
  for (AVDictionary*& l : limits) l = DecoderLimits();
  rc = avformat_find_stream_info(s_->fmt, limits.data());
  for (AVDictionary*& l : limits) av_dict_free(&l);
  if (rc < 0) {
    *why = Error(rc);
    return false;
  }
  const AVCodec* codec = nullptr;
  s_->stream = av_find_best_stream(s_->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s_->stream < 0 || !codec) {
    *why = "it holds no video that can be decoded";
    return false;
  }
  AVStream* st = s_->fmt->streams[s_->stream];
  if (TooBig(st->codecpar->width, st->codecpar->height)) {
    *why = TooBigReason(st->codecpar->width, st->codecpar->height);
    return false;
  }
  s_->dec = avcodec_alloc_context3(codec);
  if (!s_->dec || avcodec_parameters_to_context(s_->dec, st->codecpar) < 0) {
    *why = "its video cannot be decoded";
    return false;
  }
  s_->dec->max_pixels = kMaxPixels;
  s_->dec->thread_count = 0;
  if ((rc = avcodec_open2(s_->dec, codec, nullptr)) < 0) {
    *why = "its video cannot be decoded (" + Error(rc) + ")";
    return false;
  }
  s_->width = s_->dec->width;
  s_->height = s_->dec->height;
  if (s_->width <= 0 || s_->height <= 0) {
    // Also where the decoder refused to make a picture beyond the limit.
    *why = "its video gives no usable size (at most " + LargestSize() + " is accepted)";
    return false;
  }
  AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (o.rate.num > 0) r = {o.rate.num, o.rate.den};
  if (r.num <= 0 || r.den <= 0) r = {25, 1};
  s_->rate = {r.num, r.den};
  const AVPixelFormat pf = s_->dec->pix_fmt;
  // Any YUV layout (4:2:2, 4:4:4, 10-bit) comes in as 8-bit 4:2:0 YUV, with
  // its matrix and range; RGB, grey and palettes come as RGB.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pf);
  s_->planar = desc && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && desc->nb_components >= 3;
  s_->kept.assign(s_->fmt->nb_streams, false);
  for (unsigned i = 0; i < s_->fmt->nb_streams; ++i) {
    const AVStream* other = s_->fmt->streams[i];
    const AVMediaType type = other->codecpar->codec_type;
    // A QuickTime chapter track is read as the chapters, and not as a stream.
    s_->kept[i] = static_cast<int>(i) != s_->stream && !(other->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                  other->discard != AVDISCARD_ALL &&
                  (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA);
  }
  return s_->Start(why);
}

void VideoReader::Interrupt() { s_->Interrupt(); }
bool VideoReader::ended() const { return s_->reachedEnd; }

bool VideoReader::Next(std::uint8_t* out, std::int64_t* start, std::string* why, bool yv12) {
  State& s = *s_;
  const std::array<std::uint8_t*, 3> dsts = Planes(out, s.width, s.height, yv12);
  if (s.direct) {
    const std::size_t luma = static_cast<std::size_t>(s.width) * s.height, chroma = luma / 4;
    const std::int64_t index = s.index;
    if (index == 0 && !s.first.empty()) {
      const std::uint8_t* from = s.first.data();
      for (int p = 0; p < 3; from += p ? chroma : luma, ++p) std::memcpy(dsts[p], from, p ? chroma : luma);
      std::vector<std::uint8_t>().swap(s.first);
    } else if (!s.ReadDirect(dsts.data(), why)) {
      s.reachedEnd = why->empty() && !s.interrupted;
      return false;
    }
    // As the demuxers number them: frame n at n of the stream's time base.
    *start = av_rescale_q(index, s.fmt->streams[0]->time_base, kHundredNs);
    ++s.index;
    return true;
  }
  AVFrame* f = s.Take(why);
  if (!f) {
    s.reachedEnd = why->empty() && !s.interrupted;
    return false;
  }
  struct Freed {
    AVFrame* f;
    ~Freed() { av_frame_free(&f); }
  } freed{f};
  const int w = s.width, h = s.height;
  if (f->width != w || f->height != h) {
    *why = "the video changes size mid-stream";
    return false;
  }
  const AVPixelFormat pf = static_cast<AVPixelFormat>(f->format);
  const AVFrame* planes = f;
  if (!(s.planar && (pf == AV_PIX_FMT_YUV420P || pf == AV_PIX_FMT_YUVJ420P))) {
    const AVPixelFormat target = s.planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA;
    s.sws = sws_getCachedContext(s.sws, w, h, pf, w, h, target, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (s.sws && s.planar) {
      // YUV stays in its own matrix and range: the output is tagged with them.
      const int* matrix =
          sws_getCoefficients(s.dec->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : s.dec->colorspace);
      const int full = s.FullRange(pf);
      sws_setColorspaceDetails(s.sws, matrix, full, matrix, full, 0, 1 << 16, 1 << 16);
    }
    if (!s.converted) {
      s.converted = av_frame_alloc();
      if (s.converted) {
        s.converted->format = target;
        s.converted->width = w;
        s.converted->height = h;
        if (av_frame_get_buffer(s.converted, 0) < 0) av_frame_free(&s.converted);
      }
    }
    if (!s.sws || !s.converted) {
      *why = "cannot convert its pixel format";
      return false;
    }
    sws_scale(s.sws, f->data, f->linesize, 0, h, s.converted->data, s.converted->linesize);
    planes = s.converted;
  }
  auto row = [&](int plane, int y) {
    return planes->data[plane] + static_cast<std::ptrdiff_t>(y) * planes->linesize[plane];
  };
  if (s.planar) {
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
      std::uint8_t* dst = dsts[static_cast<std::size_t>(plane)];
      for (int y = 0; y < ph; ++y, dst += pw) std::memcpy(dst, row(plane, y), pw);
    }
  } else {
    // RGB goes to the converter bottom row first, the order its type says.
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(out + static_cast<std::size_t>(h - 1 - y) * rowBytes, row(0, y), rowBytes);
  }
  const AVRational tb = s.fmt->streams[s.stream]->time_base;
  const std::int64_t ts = f->best_effort_timestamp;
  *start = ts == AV_NOPTS_VALUE ? s.index * 10000000LL * s.rate.den / s.rate.num : av_rescale_q(ts, tb, kHundredNs);
  ++s.index;
  return true;
}

struct VideoWriter::State {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::int64_t lastPts = AV_NOPTS_VALUE;
  bool headerWritten = false, closed = false;
  // Raw and wrapped-frame encoders hand the picture to the muxer within the
  // call, so the frame can point at the caller's buffer instead of a copy.
  bool borrow = false;
  int width = 0, height = 0;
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

  // Writes the waiting packets of the other streams up to time limit (100-ns
  // units), or all of them.
  bool WriteOthers(std::int64_t limit, bool all, std::string* why) {
    if (!others) return true;
    for (;;) {
      AVPacket* p = nullptr;
      {
        std::lock_guard lock(others->mutex);
        if (others->packets.empty()) return true;
        AVPacket* front = others->packets.front();
        const std::int64_t t = front->dts != AV_NOPTS_VALUE ? front->dts : front->pts;
        const auto index = static_cast<std::size_t>(front->stream_index);
        if (!all && t != AV_NOPTS_VALUE && index < otherBase.size() &&
            av_rescale_q(t, otherBase[index], kHundredNs) > limit) {
          return true;
        }
        others->packets.pop_front();
        others->bytes -= static_cast<std::size_t>(front->size);
        p = front;
      }
      const auto index = static_cast<std::size_t>(p->stream_index);
      const int out = index < otherOut.size() ? otherOut[index] : -1;
      if (out < 0 || (!all && limit == AV_NOPTS_VALUE)) {
        av_packet_free(&p);
        continue;
      }
      if (index < recoders.size() && recoders[index]) {
        const bool ok = recoders[index]->Add(p, otherBase[index], Writer(out, recoders[index]->timeBase(), why), why);
        av_packet_free(&p);
        if (!ok) return false;
        continue;
      }
      av_packet_rescale_ts(p, otherBase[index], fmt->streams[out]->time_base);
      p->stream_index = out;
      p->pos = -1;
      const int rc = av_interleaved_write_frame(fmt, p);
      av_packet_free(&p);
      if (rc < 0) {
        *why = "writing failed: " + Error(rc);
        return false;
      }
    }
  }

  // Writes an encoded audio packet, in time base from, to stream out.
  std::function<bool(AVPacket*)> Writer(int out, AVRational from, std::string* why) {
    return [this, out, from, why](AVPacket* packet) {
      AVStream* st = fmt->streams[out];
      av_packet_rescale_ts(packet, from, st->time_base);
      packet->stream_index = out;
      const int rc = av_interleaved_write_frame(fmt, packet);
      if (rc < 0) *why = "writing failed: " + Error(rc);
      return rc >= 0;
    };
  }

  // The recoders' last samples, once their input has ended.
  bool FlushRecoders(std::string* why) {
    for (std::size_t i = 0; i < recoders.size(); ++i) {
      if (recoders[i] &&
          !recoders[i]->Add(nullptr, otherBase[i], Writer(otherOut[i], recoders[i]->timeBase(), why), why)) {
        return false;
      }
    }
    return true;
  }

  ~State() {
    if (ownFd && fd >= 0) close(fd);
    sws_freeContext(sws);
    avcodec_free_context(&enc);
    if (fmt && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  bool Drain(std::string* why) {
    for (;;) {
      const int rc = avcodec_receive_packet(enc, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        *why = "encoding failed: " + Error(rc);
        return false;
      }
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int wr = av_interleaved_write_frame(fmt, packet);
      if (wr < 0) {
        *why = "writing failed: " + Error(wr);
        return false;
      }
    }
  }
};

VideoWriter::VideoWriter() : s_(std::make_unique<State>()) {}
VideoWriter::~VideoWriter() = default;

namespace {

// Y4M that goes to standard output or to a file named by a plain path.
bool DirectY4m(const std::string& url, const std::string& format) {
  if (url != "-" && url.find(':') != std::string::npos) return false;  // a protocol FFmpeg opens
  if (format == "yuv4mpegpipe") return true;
  if (!format.empty() || url == "-") return false;
  const AVOutputFormat* guessed = av_guess_format(nullptr, url.c_str(), nullptr);
  return guessed && std::string_view(guessed->name) == "yuv4mpegpipe";
}

// The stream header as FFmpeg's Y4M muxer writes it for I420 frames of
// unknown aspect, chroma siting and range.
std::string Y4mHeader(int width, int height, Rational rate, AVColorRange range) {
  int num = 0, den = 0;
  av_reduce(&num, &den, rate.num, rate.den, (1UL << 31) - 1);
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" + std::to_string(num) + ":" +
         std::to_string(den) + " Ip A0:0 C420jpeg XYSCSS=420JPEG" +
         (range == AVCOL_RANGE_JPEG   ? " XCOLORRANGE=FULL"
          : range == AVCOL_RANGE_MPEG ? " XCOLORRANGE=LIMITED"
                                      : "") +
         "\n";
}

// The colour the frames are in: the input's own for YUV, or what the RGB
// converter makes (full-range BT.601) for RGB.
struct Colour {
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVChromaLocation siting = AVCHROMA_LOC_UNSPECIFIED;
};

// Stream side data that describes the picture and still holds once it is
// encoded again: a phone's rotation, 3D and 360 layouts, HDR mastering.
constexpr AVPacketSideDataType kPictureSideData[] = {AV_PKT_DATA_DISPLAYMATRIX, AV_PKT_DATA_STEREO3D,
                                                     AV_PKT_DATA_SPHERICAL, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                                     AV_PKT_DATA_CONTENT_LIGHT_LEVEL};

std::string KindOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    default:
      return "data";
  }
}

// All of the buffers, however the kernel splits the writes.
bool WriteAll(int fd, iovec* parts, int count, std::string* why) {
  while (count > 0) {
    const ssize_t n = writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = std::string("writing failed: ") + std::strerror(errno);
      return false;
    }
    std::size_t done = static_cast<std::size_t>(n);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

}  // namespace

std::string SingleFileFormat(const std::string& name) {
  InitOnce();
  const AVOutputFormat* guessed = av_guess_format(nullptr, name.c_str(), nullptr);
  if (!guessed || (guessed->flags & AVFMT_NOFILE)) return {};
  return guessed->name;
}

bool VideoWriter::Open(const std::string& url, const std::string& format, int width, int height, Rational rate,
                       std::string* why) {
  bool usage = false;
  return Open(url, format, width, height, rate, {}, nullptr, nullptr, &usage, why);
}

bool VideoWriter::Open(const std::string& url, const std::string& format, int width, int height, Rational rate,
                       const OutputOptions& options, const VideoReader* source, std::vector<std::string>* notes,
                       bool* usage, std::string* why) {
  InitOnce();
  State& s = *s_;
  *usage = false;
  auto note = [&](const std::string& n) {
    if (notes) notes->push_back(n);
  };
  const VideoReader::State* in = source ? source->s_.get() : nullptr;
  s.frameTime = rate.num > 0 ? 10000000LL * rate.den / rate.num : 0;
  Colour colour;
  if (in && in->planar && in->dec) {
    const AVCodecContext* d = in->dec;
    colour = {in->FullRange(d->pix_fmt) ? AVCOL_RANGE_JPEG : d->color_range, d->colorspace, d->color_primaries,
              d->color_trc, d->chroma_sample_location};
  } else if (in && !in->planar) {
    colour = {AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED,
              AVCHROMA_LOC_UNSPECIFIED};
  }
  int otherCount = 0;
  if (in && in->fmt && !in->direct) {
    for (bool k : in->kept) otherCount += k;
  }
  const std::string fmtName = format.empty() && url == "-" ? "yuv4mpegpipe" : format;
  if (DirectY4m(url, fmtName)) {
    if (otherCount > 0 && !options.videoOnly) {
      note("the YUV4MPEG2 output holds video only; the input's " + std::to_string(otherCount) + " other stream" +
           (otherCount == 1 ? " is" : "s are") + " left out");
    }
    if (in) in->others->Release();
    s.width = width;
    s.height = height;
    if (url == "-") {
      s.fd = STDOUT_FILENO;
      // A pipe as large as the system lets anyone make it, so that a frame or
      // more waits there rather than the overlay waiting for the reader.
      fcntl(s.fd, F_SETPIPE_SZ, 1 << 20);
    } else {
      s.fd = open(url.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      s.ownFd = s.fd >= 0;
      if (s.fd < 0) {
        *why = std::strerror(errno);
        return false;
      }
    }
    std::string header = Y4mHeader(width, height, rate, colour.range);
    iovec part{header.data(), header.size()};
    if (!WriteAll(s.fd, &part, 1, why)) return false;
    s.headerWritten = true;
    return true;
  }
  if (!fmtName.empty() && !av_guess_format(fmtName.c_str(), nullptr, nullptr)) LoadDevices();
  int rc = avformat_alloc_output_context2(&s.fmt, nullptr, fmtName.empty() ? nullptr : fmtName.c_str(),
                                          Url(url, false).c_str());
  if (rc < 0 || !s.fmt) {
    *why = fmtName.empty() ? UnknownContainerReason(url) : "FFmpeg knows no output format '" + fmtName + "'";
    return false;
  }
  const AVCodec* codec = nullptr;
  if (!options.codec.empty()) {
    codec = avcodec_find_encoder_by_name(options.codec.c_str());
    *usage = true;
    if (!codec) {
      *why = "FFmpeg knows no encoder '" + options.codec + "'";
      return false;
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) {
      *why = "'" + options.codec + "' is not a video encoder";
      return false;
    }
    if (avformat_query_codec(s.fmt->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
      *why = "the " + std::string(s.fmt->oformat->name) + " container cannot hold video from '" + options.codec + "'";
      return false;
    }
    *usage = false;
  } else {
    codec = avcodec_find_encoder(s.fmt->oformat->video_codec);
  }
  if (!codec) {
    *why = "no encoder for the format's video";
    return false;
  }
  s.enc = avcodec_alloc_context3(codec);
  s.enc->width = s.width = width;
  s.enc->height = s.height = height;
  s.enc->time_base = {rate.den, rate.num};
  s.enc->framerate = {rate.num, rate.den};
  s.enc->pix_fmt = AV_PIX_FMT_YUV420P;
  s.enc->thread_count = 0;  // as many as FFmpeg finds useful, as its own program does
  if (codec->pix_fmts) {
    bool has420 = false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) has420 |= *p == AV_PIX_FMT_YUV420P;
    if (!has420) s.enc->pix_fmt = codec->pix_fmts[0];
  }
  if (s.fmt->oformat->flags & AVFMT_GLOBALHEADER) s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  s.enc->color_range = colour.range;
  s.enc->colorspace = colour.matrix;
  s.enc->color_primaries = colour.primaries;
  s.enc->color_trc = colour.transfer;
  s.enc->chroma_sample_location = colour.siting;
  // The user's settings, each of which the encoder must know.
  AVDictionary* settings = nullptr;
  const bool chosen =
      options.quality >= 0 || !options.bitrate.empty() || !options.preset.empty() || !options.encoderOptions.empty();
  if (options.quality >= 0) {
    if (av_opt_find(s.enc->priv_data, "crf", nullptr, 0, 0)) {
      av_dict_set_int(&settings, "crf", options.quality, 0);
    } else {
      // Encoders without a rate factor take a fixed quantiser scale.
      s.enc->flags |= AV_CODEC_FLAG_QSCALE;
      s.enc->global_quality = FF_QP2LAMBDA * options.quality;
    }
  }
  if (!options.bitrate.empty()) av_dict_set(&settings, "b", options.bitrate.c_str(), 0);
  if (!options.preset.empty()) av_dict_set(&settings, "preset", options.preset.c_str(), 0);
  for (const auto& [key, value] : options.encoderOptions) av_dict_set(&settings, key.c_str(), value.c_str(), 0);
  rc = avcodec_open2(s.enc, codec, &settings);
  const AVDictionaryEntry* unknown = av_dict_get(settings, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string unknownKey = unknown ? unknown->key : "";
  av_dict_free(&settings);
  if (!unknownKey.empty()) {
    *usage = true;
    *why = "the encoder '" + std::string(codec->name) + "' has no option '" +
           (unknownKey == "b" ? std::string("bitrate") : unknownKey) + "'";
    return false;
  }
  if (rc < 0) {
    *usage = chosen;
    *why = "cannot start the encoder '" + std::string(codec->name) + "'" + (chosen ? " with these settings" : "") +
           ": " + Error(rc);
    return false;
  }
  s.stream = avformat_new_stream(s.fmt, nullptr);
  if (!s.stream || avcodec_parameters_from_context(s.stream->codecpar, s.enc) < 0) {
    *why = "cannot add the video stream";
    return false;
  }
  s.stream->time_base = s.enc->time_base;
  s.stream->avg_frame_rate = s.enc->framerate;
  if (in && in->fmt && !in->direct) {
    // What the input says of itself and of its video: title, dates, language,
    // chapters, and the side data that tells a player how to show it.
    av_dict_copy(&s.fmt->metadata, in->fmt->metadata, 0);
    const AVStream* video = in->fmt->streams[in->stream];
    av_dict_copy(&s.stream->metadata, video->metadata, 0);
    s.stream->disposition = video->disposition;
    for (const AVPacketSideDataType type : kPictureSideData) {
      std::size_t size = 0;
      const std::uint8_t* data = av_stream_get_side_data(video, type, &size);
      std::uint8_t* copy = data ? av_stream_new_side_data(s.stream, type, size) : nullptr;
      if (copy) std::memcpy(copy, data, size);
    }
    for (unsigned c = 0; c < in->fmt->nb_chapters; ++c) {
      const AVChapter* from = in->fmt->chapters[c];
      auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (!to) break;
      to->id = from->id;
      to->time_base = from->time_base;
      to->start = from->start;
      to->end = from->end;
      av_dict_copy(&to->metadata, from->metadata, 0);
      av_dynarray_add(&s.fmt->chapters, reinterpret_cast<int*>(&s.fmt->nb_chapters), to);
    }
    // Every other stream the container takes is copied packet for packet.
    s.others = in->others;
    s.otherOut.assign(in->fmt->nb_streams, -1);
    s.otherBase.assign(in->fmt->nb_streams, AVRational{1, 1});
    for (unsigned i = 0; i < in->fmt->nb_streams; ++i) {
      const AVStream* from = in->fmt->streams[i];
      s.otherBase[i] = from->time_base;
      if (!in->kept[i]) continue;
      const AVCodecParameters* par = from->codecpar;
      const char* codecName = avcodec_get_name(par->codec_id);
      if (options.videoOnly || (options.audio == OutputOptions::Audio::None && par->codec_type == AVMEDIA_TYPE_AUDIO)) {
        continue;
      }
      const std::string what =
          "the input's " + KindOf(par->codec_type) + " stream " + std::to_string(i) + " (" + codecName + ")";
      const bool fits = avformat_query_codec(s.fmt->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1;
      const bool recode =
          par->codec_type == AVMEDIA_TYPE_AUDIO && (!fits || options.audio == OutputOptions::Audio::Encode);
      if (!fits && !recode) {
        note(what + " cannot go into " + s.fmt->oformat->name + " output; it is left out");
        continue;
      }
      AVStream* to = avformat_new_stream(s.fmt, nullptr);
      if (!to) {
        *why = "cannot add the input's stream " + std::to_string(i);
        return false;
      }
      if (recode) {
        auto recoder = std::make_unique<AudioRecoder>();
        std::string problem;
        if (!recoder->Open(par, s.fmt->oformat, to, &problem)) {
          // The stream made for it stays empty: muxers refuse that, so say why.
          *why = what + " cannot go into " + s.fmt->oformat->name + " output, and cannot be encoded again: " + problem;
          *usage = false;
          return false;
        }
        if (!fits) {
          note(what + " cannot go into " + s.fmt->oformat->name + " output; it is encoded again as " +
               recoder->encoder());
        }
        s.recoders.resize(in->fmt->nb_streams);
        s.recoders[i] = std::move(recoder);
      } else {
        if (avcodec_parameters_copy(to->codecpar, par) < 0) {
          *why = "cannot add the input's stream " + std::to_string(i);
          return false;
        }
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
      }
      to->disposition = from->disposition;
      av_dict_copy(&to->metadata, from->metadata, 0);
      s.otherOut[i] = to->index;
    }
    if (std::all_of(s.otherOut.begin(), s.otherOut.end(), [](int out) { return out < 0; })) {
      in->others->Release();
      s.others.reset();
    }
  } else if (in) {
    in->others->Release();
  }
  if (!(s.fmt->oformat->flags & AVFMT_NOFILE) &&
      (rc = avio_open(&s.fmt->pb, Url(url, false).c_str(), AVIO_FLAG_WRITE)) < 0) {
    *why = Error(rc);
    return false;
  }
  if ((rc = avformat_write_header(s.fmt, nullptr)) < 0) {
    *why = "cannot write the header: " + Error(rc);
    return false;
  }
  s.headerWritten = true;
  s.borrow = s.enc->pix_fmt == AV_PIX_FMT_YUV420P &&
             (codec->id == AV_CODEC_ID_WRAPPED_AVFRAME || codec->id == AV_CODEC_ID_RAWVIDEO);
  s.frame->format = s.enc->pix_fmt;
  s.frame->width = width;
  s.frame->height = height;
  if (av_frame_get_buffer(s.frame, 0) < 0) {
    *why = "not enough memory for a frame";
    return false;
  }
  return true;
}

bool VideoWriter::Write(const std::uint8_t* i420, std::int64_t start, std::string* why) {
  const std::size_t luma = static_cast<std::size_t>(s_->width) * s_->height;
  return Write(i420, i420 + luma, i420 + luma + luma / 4, start, why);
}

bool VideoWriter::Write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int64_t start,
                        std::string* why) {
  State& s = *s_;
  if (s.fd >= 0) {
    static const char kFrame[] = "FRAME\n";
    const std::size_t luma = static_cast<std::size_t>(s.width) * s.height;
    iovec parts[4] = {{const_cast<char*>(kFrame), sizeof kFrame - 1},
                      {const_cast<std::uint8_t*>(y), luma},
                      {const_cast<std::uint8_t*>(u), luma / 4},
                      {const_cast<std::uint8_t*>(v), luma / 4}};
    return WriteAll(s.fd, parts, 4, why);
  }
  // The other streams up to this frame go first, so the muxer interleaves them.
  if (!s.WriteOthers(start, false, why)) return false;
  s.videoEnd = start + s.frameTime;
  // Time stamps carry through; a repeated or backward one is nudged forward.
  std::int64_t pts = av_rescale_q(start, kHundredNs, s.enc->time_base);
  if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts) pts = s.lastPts + 1;
  s.lastPts = pts;
  if (s.borrow) {
    const int w = s.width, h = s.height;
    AVFrame* f = av_frame_alloc();
    if (!f) {
      *why = "not enough memory for a frame";
      return false;
    }
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    f->pts = pts;
    // The planes are the caller's, in whatever order they lie.
    auto wrap = [](const std::uint8_t* p, int size) {
      return av_buffer_create(
          const_cast<std::uint8_t*>(p), size, [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    };
    f->buf[0] = wrap(y, w * h);
    f->buf[1] = wrap(u, w * h / 4);
    f->buf[2] = wrap(v, w * h / 4);
    f->data[0] = const_cast<std::uint8_t*>(y);
    f->data[1] = const_cast<std::uint8_t*>(u);
    f->data[2] = const_cast<std::uint8_t*>(v);
    f->linesize[0] = w;
    f->linesize[1] = f->linesize[2] = w / 2;
    const int rc = f->buf[0] && f->buf[1] && f->buf[2] ? avcodec_send_frame(s.enc, f) : AVERROR(ENOMEM);
    av_frame_free(&f);
    if (rc < 0) {
      *why = "encoding failed: " + Error(rc);
      return false;
    }
    return s.Drain(why);
  }
  if (av_frame_make_writable(s.frame) < 0) {
    *why = "not enough memory for a frame";
    return false;
  }
  const int w = s.width, h = s.height;
  const std::uint8_t* planes[4] = {y, u, v, nullptr};
  const int strides[4] = {w, w / 2, w / 2, 0};
  if (s.enc->pix_fmt == AV_PIX_FMT_YUV420P) {
    av_image_copy(s.frame->data, s.frame->linesize, planes, strides, AV_PIX_FMT_YUV420P, w, h);
  } else {
    s.sws = sws_getCachedContext(s.sws, w, h, AV_PIX_FMT_YUV420P, w, h, s.enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
    if (!s.sws) {
      *why = "cannot convert to the encoder's pixel format";
      return false;
    }
    sws_scale(s.sws, planes, strides, 0, h, s.frame->data, s.frame->linesize);
  }
  s.frame->pts = pts;
  const int rc = avcodec_send_frame(s.enc, s.frame);
  if (rc < 0) {
    *why = "encoding failed: " + Error(rc);
    return false;
  }
  return s.Drain(why);
}

bool VideoWriter::Close(std::string* why, bool wholeInput) {
  State& s = *s_;
  if (s.closed || !s.headerWritten) return true;
  s.closed = true;
  if (s.fd >= 0) {
    const bool ok = !s.ownFd || close(s.fd) == 0;
    if (!ok) *why = std::string("cannot finish the file: ") + std::strerror(errno);
    s.fd = -1;
    return ok;
  }
  avcodec_send_frame(s.enc, nullptr);
  bool ok = s.Drain(why);
  // What the other streams hold past the video is kept when the video ran to
  // its end too, and cut there when it was stopped early.
  ok = ok && s.WriteOthers(s.videoEnd, wholeInput, why) && s.FlushRecoders(why);
  if (ok && s.others) {
    std::lock_guard lock(s.others->mutex);
    if (s.others->overflowed) {
      *why = "the input's other streams ran more than " + std::to_string(OtherPackets::kMaxBytes >> 20) +
             " MiB ahead of its video, and were cut short";
      ok = false;
    }
  }
  const int rc = av_write_trailer(s.fmt);
  if (rc < 0 && ok) {
    *why = "cannot finish the file: " + Error(rc);
    ok = false;
  }
  if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&s.fmt->pb);
  return ok;
}

}  // namespace vordic::host
