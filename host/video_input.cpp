// Reading video: opening files, pipes, cameras and other devices (loading
// libavdevice when one is asked for), demuxing, decoding on a thread of its
// own, the direct Y4M and raw 4:2:0 reader, size limits, and the conversion
// of each frame to the I420 or RGB the pipeline takes. Not which of the
// input's other streams are kept, nor where their packets go
// (stream_passthrough.cpp); frame times come from video_timestamps.cpp.

#include "host/video_io_internal.h"

extern "C" {
#include <libavdevice/version_major.h>
#include <libavutil/pixdesc.h>
}

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>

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

const AVInputFormat* FindInputFormat(const std::string& name) {
  const AVInputFormat* f = av_find_input_format(name.c_str());
  return f || !LoadDevices() ? f : av_find_input_format(name.c_str());
}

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

// Where Y, U and V go in a 4:2:0 frame of width x height, with V before U when yv12.
std::array<std::uint8_t*, 3> Planes(std::uint8_t* frame, int width, int height, bool yv12) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height), chroma = luma / 4;
  return {frame, frame + luma + (yv12 ? chroma : 0), frame + luma + (yv12 ? 0 : chroma)};
}

}  // namespace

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

void VideoReader::State::Interrupt() {
  interrupted = true;
  {
    std::lock_guard lock(mutex);
    stopping = true;
    if (reading) pthread_kill(reader, kWakeSignal);
  }
  changed.notify_all();
  if (decoder.joinable()) pthread_kill(decoder.native_handle(), kWakeSignal);
}

bool VideoReader::State::FullRange(AVPixelFormat pf) const {
  return (dec && dec->color_range == AVCOL_RANGE_JPEG) || pf == AV_PIX_FMT_YUVJ420P || pf == AV_PIX_FMT_YUVJ422P ||
         pf == AV_PIX_FMT_YUVJ444P || pf == AV_PIX_FMT_YUVJ440P || pf == AV_PIX_FMT_YUVJ411P;
}

std::size_t VideoReader::State::ReadExactly(std::uint8_t* to, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const int rc = avio_read(fmt->pb, to + done, static_cast<int>(std::min<std::size_t>(n - done, 1 << 30)));
    if (rc <= 0) break;
    done += static_cast<std::size_t>(rc);
  }
  return done;
}

bool VideoReader::State::ReadDirect(std::uint8_t* const planes[3], std::string* why) {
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
    while (length < 80 && (c = avio_r8(fmt->pb)) != '\n' && !avio_feof(fmt->pb)) line[length++] = static_cast<char>(c);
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

bool VideoReader::State::ReadFailed(std::string* why) {
  const int e = fmt->pb->error;
  if (e < 0 && e != AVERROR_EOF && e != AVERROR_EXIT && !interrupted) *why = "reading failed: " + Error(e);
  return false;
}

bool VideoReader::State::OpenDirect(const InputOptions& o, std::string* why) {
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
  rate = FrameRate(st, av_inv_q(st->time_base), o.rate);
  first.resize(static_cast<std::size_t>(width) * height * 3 / 2);
  if (!ReadDirect(Planes(first.data(), width, height, false).data(), why) && why->empty()) {
    *why = "it holds no video frames";
  }
  return true;
}

VideoReader::State::~State() {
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

bool VideoReader::State::Decode(AVFrame* f, std::string* why) {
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

void VideoReader::State::DecodeAhead() {
  ReadAhead();
  std::lock_guard lock(mutex);
  exited = true;
  changed.notify_all();
}

void VideoReader::State::ReadAhead() {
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

bool VideoReader::State::Start(std::string* why) {
  InstallWakeSignal();
  decoder = std::thread([this] { DecodeAhead(); });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return !ready.empty() || finished; });
  if (!ready.empty()) return true;
  *why = error.empty() ? "it holds no video frames" : error;
  return false;
}

AVFrame* VideoReader::State::Take(std::string* why) {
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
  s_->rate = FrameRate(st, st->r_frame_rate, o.rate);
  const AVPixelFormat pf = s_->dec->pix_fmt;
  // Any YUV layout (4:2:2, 4:4:4, 10-bit) comes in as 8-bit 4:2:0 YUV, with
  // its matrix and range; RGB, grey and palettes come as RGB.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pf);
  s_->planar = desc && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && desc->nb_components >= 3;
  s_->KeepOtherStreams();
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
    *start = DirectFrameStart(index, s.fmt->streams[0]->time_base);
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
  *start = DecodedFrameStart(f->best_effort_timestamp, s.fmt->streams[s.stream]->time_base, s.index, s.rate);
  ++s.index;
  return true;
}

}  // namespace vordic::host
