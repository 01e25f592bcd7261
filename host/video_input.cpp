// Reading video: opening files, pipes, cameras and other devices (loading
// libavdevice when one is asked for), demuxing, decoding on a thread of its
// own, the direct Y4M and raw 4:2:0 reader, size limits, and the conversion
// of each frame to the I420 or RGB the pipeline takes. Not which of the
// input's other streams are kept, nor where their packets go
// (stream_passthrough.cpp); frame times come from video_timestamps.cpp.

#include "host/run_log.h"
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
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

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


// The readers whose decoders' logged errors are counted as damage. FFmpeg
// 5.1 marks a picture it concealed in no other way. Each decoder's opaque
// names its reader; its reordered_opaque, the packet it is decoding.
std::mutex g_watchedMutex;
std::vector<std::pair<const void*, std::vector<std::int64_t>*>> g_watched;

thread_local bool t_logHushed = false;

bool NoteDecoderErrors(void* avcl, int level, const char*, va_list) {
  if (t_logHushed) return false;
  if (level > AV_LOG_ERROR || !avcl) return true;
  const AVClass* c = *static_cast<const AVClass* const*>(avcl);
  const AVClassCategory category = c && c->get_category ? c->get_category(avcl) : AV_CLASS_CATEGORY_NA;
  if (category != AV_CLASS_CATEGORY_DECODER || std::strcmp(c->class_name, "AVCodecContext") != 0) return true;
  // Frame threads log from copies of the context, which keep both.
  const auto* ctx = static_cast<const AVCodecContext*>(avcl);
  std::lock_guard lock(g_watchedMutex);
  for (const auto& [owner, logged] : g_watched) {
    if (owner == ctx->opaque && logged->size() < 4096 &&
        (logged->empty() || logged->back() != ctx->reordered_opaque)) {
      logged->push_back(ctx->reordered_opaque);
    }
  }
  return true;
}

// Written as the program's own lines, at the run's level.
void InstallLogCallback() { InstallFfmpegLog(NoteDecoderErrors); }

void Watch(const void* owner, std::vector<std::int64_t>* logged, bool on) {
  InstallLogCallback();
  std::lock_guard lock(g_watchedMutex);
  if (on) {
    g_watched.emplace_back(owner, logged);
  } else {
    std::erase_if(g_watched, [&](const auto& w) { return w.first == owner; });
  }
}

// What the log has said of owner's packets since last asked.
std::vector<std::int64_t> TakeLogged(std::vector<std::int64_t>* logged) {
  std::lock_guard lock(g_watchedMutex);
  return std::exchange(*logged, {});
}

}  // namespace

// Repeats the last column and row of a width x height picture into the rest
// of its plane: rows in all, stride bytes apart.
void PadPlane(std::uint8_t* plane, std::size_t stride, int width, int height, int rows) {
  if (width <= 0 || height <= 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  for (int y = 0; y < height && stride > w; ++y) {
    std::uint8_t* row = plane + static_cast<std::size_t>(y) * stride;
    std::memset(row + w, row[w - 1], stride - w);
  }
  const std::uint8_t* last = plane + static_cast<std::size_t>(height - 1) * stride;
  for (int y = height; y < rows; ++y) std::memcpy(plane + static_cast<std::size_t>(y) * stride, last, stride);
}

void HushLogOnThisThread() {
  InstallLogCallback();
  t_logHushed = true;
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

bool VideoReader::State::ReadDirect(std::uint8_t* const planes[3], std::string* why, const std::size_t* strides) {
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
    const std::size_t rowBytes = static_cast<std::size_t>(p ? width / 2 : width);
    std::size_t r = 0;
    if (!strides || strides[p] == rowBytes) {
      r = ReadExactly(planes[p], sizes[p]);
    } else {
      // Row by row into a padded frame.
      for (std::size_t at = 0; r == at && at < sizes[p]; at += rowBytes) {
        r += ReadExactly(planes[p] + at / rowBytes * strides[p], rowBytes);
      }
    }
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
  std::int64_t skip = 0;
  if (why->empty() && o.startFrame && !o.startFrame(rate, std::string(), &skip, why)) return true;
  // A pipe cannot be sought: the frames before the start are read and
  // dropped, the first of them already in hand.
  for (std::int64_t i = 0; why->empty() && i < skip; ++i) {
    if (!ReadDirect(Planes(first.data(), width, height, false).data(), why) && why->empty()) {
      *why = "it starts at frame " + std::to_string(skip) + ", and the input has " + std::to_string(i + 1) +
             (i ? " frames" : " frame");
    }
  }
  return true;
}

bool VideoReader::State::SeekToStart(const InputOptions& o, std::string* why) {
  if (!o.startFrame) return true;
  std::int64_t frame = 0;
  if (!o.startFrame(rate, timecode, &frame, why)) return false;
  if (frame <= 0) return true;
  if (knownFrames >= 0 && frame >= knownFrames) {
    *why = "it starts at frame " + std::to_string(frame) + ", and the input has " + std::to_string(knownFrames) +
           (knownFrames == 1 ? " frame" : " frames");
    return false;
  }
  const AVStream* st = fmt->streams[stream];
  // The frame's time on the input's clock, from the video's own first time.
  const std::int64_t videoStart =
      st->start_time != AV_NOPTS_VALUE ? av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q) : origin;
  const std::int64_t target = videoStart + av_rescale(frame, std::int64_t{AV_TIME_BASE} * rate.den, rate.num);
  // Half a frame early, for a frame time rounded in the stream's time base.
  const std::int64_t half = av_rescale(1, std::int64_t{AV_TIME_BASE} * rate.den, 2 * std::int64_t{rate.num});
  skipBefore = av_rescale_q(target - half, AV_TIME_BASE_Q, st->time_base);
  skipBeforeUs = target;
  // From the keyframe at or before it; where the input cannot be sought it
  // is read from here, and what comes before is dropped all the same.
  av_seek_frame(fmt, -1, target, AVSEEK_FLAG_BACKWARD);
  origin = target;
  if (knownFrames >= 0) knownFrames -= frame;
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
  if (dec && dec->opaque == this) Watch(this, &logged, false);
  for (AVFrame* f : ready) av_frame_free(&f);
  sws_freeContext(sws);
  av_frame_free(&converted);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  avio_closep(&io);
  av_packet_free(&packet);
}

bool VideoReader::State::Damaged(std::int64_t ts, const std::string& what, std::string* why) {
  const AVRational base = fmt->streams[stream]->time_base;
  const double at = ts == AV_NOPTS_VALUE ? -1
                                         : static_cast<double>(ts) * base.num / base.den -
                                               static_cast<double>(origin) / AV_TIME_BASE;
  if (strict) {
    char when[48] = "";
    if (at >= 0) std::snprintf(when, sizeof when, " at %.3f s", at);
    *why = "decoding failed" + std::string(when) + ": " + what;
    return false;
  }
  // Logged again for the same packet, by another thread or a later call.
  if (ts != AV_NOPTS_VALUE) {
    if (counted.size() >= 64) counted.erase(counted.begin());
    counted.push_back(ts);
  }
  std::lock_guard lock(mutex);
  if (damaged.size() < (std::size_t{1} << 20)) damaged.push_back(at);
  return true;
}

bool VideoReader::State::CountDamage(const std::vector<std::int64_t>& packets, const std::string& what,
                                     std::string* why) {
  for (const std::int64_t ts : packets) {
    if (ts != AV_NOPTS_VALUE && std::find(counted.begin(), counted.end(), ts) != counted.end()) continue;
    if (!Damaged(ts, what, why)) return false;
  }
  return true;
}

bool VideoReader::State::Decode(AVFrame* f, std::string* why) {
  for (;;) {
    int rc = avcodec_receive_frame(dec, f);
    if (rc == 0) {
      failedInARow = 0;
      // Decoded with the decoder's concealment: shown, as players show it.
      std::vector<std::int64_t> damage = TakeLogged(&logged);
      if (skipBefore != AV_NOPTS_VALUE && f->best_effort_timestamp != AV_NOPTS_VALUE &&
          f->best_effort_timestamp < skipBefore) {
        // Before where reading starts: decoded only to reach it.
        av_frame_unref(f);
        continue;
      }
      if (f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT)) damage.push_back(f->pts);
      if (!CountDamage(damage, "the picture is damaged", why)) {
        av_frame_unref(f);
        return false;
      }
      return true;
    }
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) {
      // A frame the decoder gave up on is skipped; a decoder that fails
      // again and again without being given more is broken, not the input.
      std::vector<std::int64_t> damage = TakeLogged(&logged);
      if (damage.empty()) damage.push_back(AV_NOPTS_VALUE);
      if (rc == AVERROR(ENOMEM) || ++failedInARow > 64 || !CountDamage(damage, Error(rc), why)) {
        if (why->empty()) *why = "decoding failed: " + Error(rc);
        return false;
      }
      continue;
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
      // On the output's clock, as the video is.
      const AVRational base = fmt->streams[packet->stream_index]->time_base;
      const std::int64_t shift = av_rescale_q(origin, AV_TIME_BASE_Q, base) -
                                 av_rescale_q(showShift.load(std::memory_order_relaxed), AVRational{1, 10000000}, base);
      // Sound that begins before where reading starts is left out whole,
      // rather than cut mid-packet or sent ahead of the first frame.
      const bool early = skipBeforeUs != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE &&
                         packet->pts < av_rescale_q(skipBeforeUs, AV_TIME_BASE_Q, base);
      if (!early) {
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        others->Add(packet);
      }
    }
    if (packet->stream_index == stream) {
      failedInARow = 0;
      const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      dec->reordered_opaque = ts;  // for the log, which names no packet
      rc = avcodec_send_packet(dec, packet);
      if (rc < 0 && rc != AVERROR(EAGAIN) && (rc == AVERROR(ENOMEM) || !Damaged(ts, Error(rc), why))) {
        av_packet_unref(packet);
        if (why->empty()) *why = "decoding failed: " + Error(rc);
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
int VideoReader::width() const { return s_->upright ? s_->turn.shownWidth(s_->width, s_->height) : s_->width; }
int VideoReader::height() const { return s_->upright ? s_->turn.shownHeight(s_->width, s_->height) : s_->height; }
int VideoReader::rotation() const { return s_->turn.degrees(); }
bool VideoReader::mirrored() const { return s_->turn.mirrored(); }
const DisplayTurn& VideoReader::turn() const { return s_->turn; }
void VideoReader::TurnUpright() { s_->upright = !s_->turn.identity(); }
Rational VideoReader::rate() const { return s_->rate; }
bool VideoReader::planar420() const { return s_->planar; }
void VideoReader::PadTo(int width, int height) {
  s_->padWidth = std::max(width, this->width());
  s_->padHeight = std::max(height, this->height());
  s_->padWidth += s_->padWidth % 2;
  s_->padHeight += s_->padHeight % 2;
}
int VideoReader::paddedWidth() const { return s_->padWidth > 0 ? s_->padWidth : (width() + 1) / 2 * 2; }
int VideoReader::paddedHeight() const { return s_->padHeight > 0 ? s_->padHeight : (height() + 1) / 2 * 2; }
std::size_t VideoReader::frameBytes() const {
  const std::size_t n = static_cast<std::size_t>(paddedWidth()) * static_cast<std::size_t>(paddedHeight());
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
  // The user's options go to the protocol opened here, and what it leaves
  // to the demuxer.
  AVDictionary* leftOver = nullptr;
  for (const auto& [key, value] : o.options) av_dict_set(&leftOver, key.c_str(), value.c_str(), 0);
  if ((!byName || !(byName->flags & AVFMT_NOFILE)) &&
      (rc = avio_open2(&s_->io, name.c_str(), AVIO_FLAG_READ, &interrupt, &leftOver)) < 0) {
    av_dict_free(&leftOver);
    *why = Error(rc);
    return false;
  }
  s_->fmt = avformat_alloc_context();
  if (!s_->fmt) {
    av_dict_free(&leftOver);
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
  av_dict_copy(&opts, leftOver, 0);
  rc = avformat_open_input(&s_->fmt, name.c_str(), inputFormat, &opts);
  std::string unused;
  for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(leftOver, "", e, AV_DICT_IGNORE_SUFFIX));) {
    if (av_dict_get(opts, e->key, nullptr, 0)) unused = e->key;
  }
  av_dict_free(&leftOver);
  av_dict_free(&opts);
  if (rc >= 0 && !unused.empty()) {
    *why = "it takes no option '" + unused + "'";
    return false;
  }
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
  s_->dec->opaque = s_.get();
  Watch(s_.get(), &s_->logged, true);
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
  std::size_t matrixSize = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
  if (matrix && matrixSize >= 9 * sizeof(std::int32_t)) {
    std::int32_t m[9];
    std::memcpy(m, matrix, sizeof m);
    s_->turn = DisplayTurn::FromDisplayMatrix(m);
  }
  s_->origin = s_->fmt->start_time != AV_NOPTS_VALUE ? s_->fmt->start_time : 0;
  // The video's own starting timecode: on the video, on the file, or on a
  // timecode track of its own.
  for (const AVDictionary* d : {st->metadata, s_->fmt->metadata}) {
    if (const AVDictionaryEntry* e = av_dict_get(d, "timecode", nullptr, 0); e && s_->timecode.empty()) {
      s_->timecode = e->value;
    }
  }
  for (unsigned i = 0; i < s_->fmt->nb_streams && s_->timecode.empty(); ++i) {
    if (const AVDictionaryEntry* e = av_dict_get(s_->fmt->streams[i]->metadata, "timecode", nullptr, 0)) {
      s_->timecode = e->value;
    }
  }
  if (s_->timecode.size() > 32) s_->timecode.clear();
  // The length the input states: its frame count, else its video's or its
  // own duration at the rate frames are taken.
  const AVRational frameRate{s_->rate.num, s_->rate.den};
  if (st->nb_frames > 0) {
    s_->knownFrames = st->nb_frames;
  } else if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    s_->knownFrames = av_rescale_q_rnd(st->duration, st->time_base, av_inv_q(frameRate), AV_ROUND_NEAR_INF);
  } else if (s_->fmt->duration > 0 && s_->fmt->duration != AV_NOPTS_VALUE) {
    s_->knownFrames = av_rescale_q_rnd(s_->fmt->duration, AV_TIME_BASE_Q, av_inv_q(frameRate), AV_ROUND_NEAR_INF);
  }
  s_->strict = o.strict;
  const AVPixelFormat pf = s_->dec->pix_fmt;
  // Any YUV layout (4:2:2, 4:4:4, 10-bit) comes in as 8-bit 4:2:0 YUV, with
  // its matrix and range; RGB, grey and palettes come as RGB.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pf);
  s_->planar = desc && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && desc->nb_components >= 3;
  s_->KeepOtherStreams();
  if (s_->followed) {
    // The same streams in the same places, or none of them: the writer knows
    // only the first reader's.
    bool same = s_->followedLayout.size() == s_->fmt->nb_streams;
    for (unsigned i = 0; same && i < s_->fmt->nb_streams; ++i) {
      const AVCodecParameters* par = s_->fmt->streams[i]->codecpar;
      same = s_->followedLayout[i] == std::pair{par->codec_type, par->codec_id};
    }
    s_->following = same;
    if (same) {
      s_->others = s_->followed;
      s_->kept = s_->followedKept;
    } else {
      s_->kept.assign(s_->fmt->nb_streams, false);
    }
  }
  if (!s_->SeekToStart(o, why)) return false;
  return s_->Start(why);
}

void VideoReader::Interrupt() { s_->Interrupt(); }
bool VideoReader::ended() const { return s_->reachedEnd; }
const std::string& VideoReader::timecode() const { return s_->timecode; }
std::int64_t VideoReader::knownFrames() const { return s_->knownFrames; }
std::vector<double> VideoReader::damage() const {
  std::lock_guard lock(s_->mutex);
  return s_->damaged;
}

bool VideoReader::Next(std::uint8_t* out, std::int64_t* start, std::string* why, bool yv12) {
  State& s = *s_;
  const int pw = paddedWidth(), ph = paddedHeight();
  const std::array<std::uint8_t*, 3> dsts = Planes(out, pw, ph, yv12);
  const std::size_t strides[3] = {static_cast<std::size_t>(pw), static_cast<std::size_t>(pw / 2),
                                  static_cast<std::size_t>(pw / 2)};
  // The picture's own planes, chroma rounded up as FFmpeg rounds it, as
  // decoded and as shown.
  const int planeWidth[3] = {s.width, (s.width + 1) / 2, (s.width + 1) / 2};
  const int planeHeight[3] = {s.height, (s.height + 1) / 2, (s.height + 1) / 2};
  const bool turned = s.upright && s.turn.swaps();
  const int* shownWidth = turned ? planeHeight : planeWidth;
  const int* shownHeight = turned ? planeWidth : planeHeight;
  auto pad = [&] {
    if (pw == shownWidth[0] && ph == shownHeight[0]) return;
    for (int p = 0; p < 3; ++p) PadPlane(dsts[p], strides[p], shownWidth[p], shownHeight[p], p ? ph / 2 : ph);
  };
  if (s.direct) {
    const std::int64_t index = s.index;
    if (index == 0 && !s.first.empty()) {
      const std::uint8_t* from = s.first.data();
      for (int p = 0; p < 3; ++p) {
        const std::size_t rowBytes = static_cast<std::size_t>(planeWidth[p]);
        for (int y = 0; y < planeHeight[p]; ++y, from += rowBytes) std::memcpy(dsts[p] + y * strides[p], from, rowBytes);
      }
      std::vector<std::uint8_t>().swap(s.first);
    } else if (!s.ReadDirect(dsts.data(), why, strides)) {
      s.reachedEnd = why->empty() && !s.interrupted;
      return false;
    }
    pad();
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
  const bool turning = s.upright && !s.turn.identity();
  if (s.planar) {
    for (int plane = 0; plane < 3; ++plane) {
      std::uint8_t* dst = dsts[static_cast<std::size_t>(plane)];
      if (turning) {
        TurnPicture(row(plane, 0), planes->linesize[plane], planeWidth[plane], planeHeight[plane], 1, s.turn, dst,
                    static_cast<std::ptrdiff_t>(strides[plane]));
        continue;
      }
      for (int y = 0; y < planeHeight[plane]; ++y, dst += strides[plane]) {
        std::memcpy(dst, row(plane, y), static_cast<std::size_t>(planeWidth[plane]));
      }
    }
    pad();
  } else {
    // RGB goes to the converter bottom row first, the order its type says;
    // padding repeats the last pixel of a row and the bottom row.
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(pw) * 4;
    const int sw = shownWidth[0], sh = shownHeight[0];
    const std::size_t used = static_cast<std::size_t>(sw) * 4;
    std::uint8_t* top = out + (ph - 1) * rowBytes;  // the first row shown
    if (turning) {
      TurnPicture(row(0, 0), planes->linesize[0], w, h, 4, s.turn, top, -rowBytes);
    } else {
      for (int y = 0; y < h; ++y) std::memcpy(top - y * rowBytes, row(0, y), used);
    }
    for (int y = 0; y < ph; ++y) {
      std::uint8_t* dst = top - y * rowBytes;
      if (y >= sh) std::memcpy(dst, top - (sh - 1) * rowBytes, used);
      for (std::size_t x = used; x < static_cast<std::size_t>(rowBytes); x += 4) std::memcpy(dst + x, dst + used - 4, 4);
    }
  }
  *start = DecodedFrameStart(f->best_effort_timestamp, s.fmt->streams[s.stream]->time_base, s.index, s.rate);
  if (f->best_effort_timestamp != AV_NOPTS_VALUE) *start -= s.origin * 10;  // microseconds to 100 ns
  // The first frame from a later start may lie a rounding before it.
  if (s.skipBefore != AV_NOPTS_VALUE && *start < 0) *start = 0;
  ++s.index;
  return true;
}

}  // namespace vordic::host
