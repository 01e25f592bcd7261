// Writing video: opening the output (any container FFmpeg writes, or Y4M
// written straight to a pipe or file), choosing and setting up the video
// encoder (codec, quality, bitrate, preset, its own options, pixel format,
// the input's colour), encoding each frame, muxing, and the trailer. Not the
// input's other streams, metadata or chapters (stream_passthrough.cpp); frame
// times come from video_timestamps.cpp.

#include "host/video_io_internal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace vordic::host {
namespace {

// A file's container comes from its extension alone.
std::string UnknownContainerReason(const std::string& url) {
  const std::string extension = std::filesystem::path(url).extension().string();
  return (extension.empty() ? std::string("its name has no extension")
                            : "its extension '" + extension + "' names no known container") +
         "; use one such as .mp4, .mkv, .mov, .y4m";
}

// x264 for a live stream: a fast preset tuned for low latency (no B-frames,
// no look-ahead), a constant bitrate for the picture's height with a buffer
// of two seconds, and a keyframe every two seconds, which is what streaming
// services ask for. Only what the user left unsaid is set.
void LiveDefaults(const OutputOptions& options, int height, Rational rate, AVDictionary** settings,
                  const std::function<void(const std::string&)>& note) {
  const auto given = [&](std::string_view key) {
    return std::any_of(options.encoderOptions.begin(), options.encoderOptions.end(),
                       [&](const auto& kv) { return kv.first == key; });
  };
  std::string said;
  const auto set = [&](const char* key, const std::string& value, const std::string& told) {
    av_dict_set(settings, key, value.c_str(), 0);
    if (!told.empty()) said += (said.empty() ? "" : ", ") + told;
  };
  if (options.preset.empty() && !given("preset")) set("preset", "veryfast", "preset veryfast");
  if (!given("tune")) set("tune", "zerolatency", "tune zerolatency");
  if (options.quality < 0 && options.bitrate.empty() && !given("b") && !given("crf") && !given("qp")) {
    const int kbps = height <= 360 ? 1000 : height <= 480 ? 1500 : height <= 720 ? 3000 : height <= 1080 ? 4500 : 9000;
    const std::string k = std::to_string(kbps) + "k";
    set("b", k, k + "bit/s");
    if (!given("maxrate")) set("maxrate", k, "");
    if (!given("bufsize")) set("bufsize", std::to_string(2 * kbps) + "k", "");
  }
  if (!given("g") && rate.num > 0 && rate.den > 0) {
    const long frames = std::max(1L, std::lround(2.0 * rate.num / rate.den));
    set("g", std::to_string(frames), "a keyframe every " + std::to_string(frames) + " frames");
  }
  if (!said.empty()) {
    note("live output: H.264 from x264, " + said +
         " (--preset, --bitrate, --quality and --encoder-option change them)");
  }
}

// Y4M that goes to standard output or to a file named by a plain path.
bool DirectY4m(const std::string& url, const std::string& format) {
  if (url != "-" && url.find(':') != std::string::npos) return false;  // a protocol FFmpeg opens
  if (format == "yuv4mpegpipe") return true;
  if (!format.empty() || url == "-") return false;
  const AVOutputFormat* guessed = av_guess_format(nullptr, url.c_str(), nullptr);
  return guessed && std::string_view(guessed->name) == "yuv4mpegpipe";
}

// The stream header as FFmpeg's Y4M muxer writes it for I420 frames of
// unknown chroma siting, with the input's fields and aspect.
std::string Y4mHeader(int width, int height, Rational rate, AVColorRange range, AVFieldOrder fields,
                      AVRational aspect) {
  int num = 0, den = 0;
  av_reduce(&num, &den, rate.num, rate.den, (1UL << 31) - 1);
  const char* interlacing = fields == AV_FIELD_TT || fields == AV_FIELD_TB   ? "It"
                            : fields == AV_FIELD_BB || fields == AV_FIELD_BT ? "Ib"
                                                                             : "Ip";
  if (aspect.num <= 0 || aspect.den <= 0) aspect = {0, 0};
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" + std::to_string(num) + ":" +
         std::to_string(den) + " " + interlacing + " A" + std::to_string(aspect.num) + ":" +
         std::to_string(aspect.den) + " C420jpeg XYSCSS=420JPEG" +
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

// Whether the user's encoder options say how to code fields themselves.
bool FieldsChosen(const OutputOptions& options) {
  for (const auto& [key, value] : options.encoderOptions) {
    if (key == "top" || key == "field_order") return true;
    for (const char* word : {"ildct", "ilme", "tff", "bff", "interlace"}) {
      if (key.find(word) != std::string::npos || value.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

// Encoders that take any time base, so that each frame keeps its input's
// time exactly; the others (MPEG-2 and MPEG-4 among them) need the frame rate's.
bool AnyTimeBase(AVCodecID id, AVRational base) {
  // MPEG-4 Part 2 counts time in at most 16 bits a second; MPEG-2 only in
  // its standard rates.
  if (id == AV_CODEC_ID_MPEG4) return base.den <= 65535;
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_VP8 || id == AV_CODEC_ID_VP9 ||
         id == AV_CODEC_ID_AV1 || id == AV_CODEC_ID_FFV1;
}

// The tee muxer holds at most this many outputs here.
constexpr std::size_t kMaxTargets = 16;

// Text as FFmpeg's av_get_token reads it back, whatever it holds: each of
// its special characters (and white space, which it would trim) escaped.
std::string Escaped(const std::string& text, std::string_view special) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '\'' || special.find(c) != std::string_view::npos || c == ' ' || c == '\t' || c == '\n' ||
        c == '\r') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// The tee muxer's name for the targets: "[f=FMT:onfail=ignore:KEY=VALUE]URL"
// each, joined by '|'. Each is escaped for the split at '|', and each option
// value within that for the split at ':' and ']'.
std::string TeeSpec(const std::vector<MuxTarget>& targets) {
  std::string joined;
  for (const MuxTarget& t : targets) {
    std::string slave = "[f=" + Escaped(t.format, ":]") + ":onfail=ignore";
    for (const auto& [key, value] : t.options) slave += ":" + key + "=" + Escaped(value, ":]");
    slave += "]" + Url(t.url, false);
    joined += (joined.empty() ? "" : "|") + Escaped(slave, "|");
  }
  return joined;
}

int HookOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  return static_cast<OutputHooks*>(s->opaque)->Open(url, flags, pb, options);
}

int HookClose(AVFormatContext* s, AVIOContext* pb) { return static_cast<OutputHooks*>(s->opaque)->Close(pb); }

}  // namespace

VideoWriter::State::~State() {
  if (ownFd && fd >= 0) close(fd);
  // FFmpeg's tee frees its outputs' muxers only in its trailer: a run that
  // ends before closing (refused options, no first frame) writes it here.
  if (fmt && headerWritten && !closed && std::string_view(fmt->oformat->name) == "tee") av_write_trailer(fmt);
  sws_freeContext(sws);
  avcodec_free_context(&enc);
  ClosePb();
  avformat_free_context(fmt);
  av_frame_free(&frame);
  av_packet_free(&packet);
}

bool VideoWriter::State::Drain(std::string* why) {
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
    Boundary();
  }
}

void VideoWriter::State::ClosePb() {
  if (!fmt || !fmt->pb || (fmt->oformat->flags & AVFMT_NOFILE)) return;
  if (hooks) {
    hooks->Close(fmt->pb);
    fmt->pb = nullptr;
  } else {
    avio_closep(&fmt->pb);
  }
}

bool VideoWriter::State::Takes(const AVCodecParameters* par, const AVDictionary* metadata) const {
  return std::all_of(containers.begin(), containers.end(),
                     [&](const AVOutputFormat* c) { return MuxerTakes(fmt, par, metadata, c); });
}

bool VideoWriter::State::GlobalHeader() const {
  return std::any_of(containers.begin(), containers.end(),
                     [](const AVOutputFormat* c) { return (c->flags & AVFMT_GLOBALHEADER) != 0; });
}

std::string VideoWriter::State::ContainerNames() const {
  std::vector<std::string> names;
  for (const AVOutputFormat* c : containers) {
    if (std::find(names.begin(), names.end(), c->name) == names.end()) names.emplace_back(c->name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

VideoWriter::VideoWriter() : s_(std::make_unique<State>()) {}
VideoWriter::~VideoWriter() = default;

std::string SingleFileFormat(const std::string& name) {
  InitOnce();
  const AVOutputFormat* guessed = av_guess_format(nullptr, name.c_str(), nullptr);
  if (!guessed || (guessed->flags & AVFMT_NOFILE)) return {};
  return guessed->name;
}

bool CarriesDisplayMatrix(const std::string& format) {
  // Each writes the matrix into its track header.
  static constexpr std::string_view kMovFamily[] = {"mov", "mp4", "ismv", "ipod", "3gp", "3g2", "psp", "f4v"};
  for (std::string_view name : kMovFamily) {
    if (format == name) return true;
  }
  return false;
}

bool VideoWriter::Open(const std::string& url, const std::string& format, int width, int height, Rational rate,
                       std::string* why) {
  bool usage = false;
  return Open(url, format, width, height, rate, {}, nullptr, nullptr, &usage, why);
}

bool VideoWriter::Open(const std::string& url, const std::string& format, int width, int height, Rational rate,
                       const OutputOptions& options, const VideoReader* source, std::vector<std::string>* notes,
                       bool* usage, std::string* why) {
  return Open({MuxTarget{url, format, {}}}, nullptr, width, height, rate, options, source, notes, usage, why);
}

bool VideoWriter::Open(const std::vector<MuxTarget>& targets, OutputHooks* hooks, int width, int height,
                       Rational rate, const OutputOptions& options, const VideoReader* source,
                       std::vector<std::string>* notes, bool* usage, std::string* why) {
  InitOnce();
  State& s = *s_;
  *usage = false;
  if (targets.empty() || targets.size() > kMaxTargets || (!hooks && targets.size() != 1)) {
    *why = "there must be from 1 to " + std::to_string(kMaxTargets) + " outputs";
    return false;
  }
  const std::string& url = targets.front().url;
  const std::string& format = targets.front().format;
  const bool tee = targets.size() > 1;
  auto note = [&](const std::string& n) {
    if (notes) notes->push_back(n);
  };
  const VideoReader::State* in = source ? source->s_.get() : nullptr;
  s.frameTime = FrameTime(rate);
  Colour colour;
  if (in && in->planar && in->dec) {
    const AVCodecContext* d = in->dec;
    colour = {in->FullRange(d->pix_fmt) ? AVCOL_RANGE_JPEG : d->color_range, d->colorspace, d->color_primaries,
              d->color_trc, d->chroma_sample_location};
  } else if (in && !in->planar) {
    colour = {AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED,
              AVCHROMA_LOC_UNSPECIFIED};
  }
  // The input's picture shape: its sample aspect ratio and fields.
  AVRational aspect{0, 1};
  AVFieldOrder fields = AV_FIELD_UNKNOWN;
  AVRational inBase{0, 1};
  if (in && in->fmt && in->stream >= 0) {
    AVStream* st = in->fmt->streams[in->stream];
    aspect = av_guess_sample_aspect_ratio(in->fmt, st, nullptr);
    fields = in->dec && in->dec->field_order != AV_FIELD_UNKNOWN ? in->dec->field_order : st->codecpar->field_order;
    if (!in->direct) inBase = st->time_base;
    // Pictures turned upright on their side: their pixels' shape turns with
    // them, and rows that were fields are columns now.
    if (in->upright && in->turn.swaps()) {
      aspect = {aspect.den, aspect.num};
      fields = AV_FIELD_UNKNOWN;
    }
  }
  if (aspect.num <= 0 || aspect.den <= 0) aspect = {0, 1};
  int otherCount = 0;
  if (in && in->fmt && !in->direct) {
    for (bool k : in->kept) otherCount += k;
  }
  const std::string fmtName = format.empty() && url == "-" ? "yuv4mpegpipe" : format;
  if (!hooks && DirectY4m(url, fmtName)) {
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
    std::string header = Y4mHeader(width, height, rate, colour.range, fields, aspect);
    iovec part{header.data(), header.size()};
    if (!WriteAll(s.fd, &part, 1, why)) return false;
    s.headerWritten = true;
    return true;
  }
  int rc = 0;
  if (tee) {
    // Each output's own muxer under the tee, which only hands them packets.
    for (const MuxTarget& t : targets) {
      const AVOutputFormat* c = t.format.empty() ? nullptr : av_guess_format(t.format.c_str(), nullptr, nullptr);
      if (!c && !t.format.empty() && LoadDevices()) c = av_guess_format(t.format.c_str(), nullptr, nullptr);
      if (!c) {
        *why = t.format.empty() ? "the output '" + t.url + "': " + UnknownContainerReason(t.url)
                                : "FFmpeg knows no output format '" + t.format + "'";
        return false;
      }
      s.containers.push_back(c);
    }
    rc = avformat_alloc_output_context2(&s.fmt, nullptr, "tee", TeeSpec(targets).c_str());
    if (rc < 0 || !s.fmt) {
      *why = "cannot send to several outputs: " + Error(rc);
      return false;
    }
  } else {
    if (!fmtName.empty() && !av_guess_format(fmtName.c_str(), nullptr, nullptr)) LoadDevices();
    rc = avformat_alloc_output_context2(&s.fmt, nullptr, fmtName.empty() ? nullptr : fmtName.c_str(),
                                        Url(url, false).c_str());
    if (rc < 0 || !s.fmt) {
      *why = fmtName.empty() ? UnknownContainerReason(url) : "FFmpeg knows no output format '" + fmtName + "'";
      return false;
    }
    s.containers.push_back(s.fmt->oformat);
  }
  if (hooks) {
    // Every output's bytes through the hooks, the tee's outputs' too: the
    // tee hands its own callbacks and opaque on to each.
    s.hooks = hooks;
    s.fmt->opaque = hooks;
    s.fmt->io_open = &HookOpen;
    s.fmt->io_close2 = &HookClose;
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
    for (const AVOutputFormat* c : s.containers) {
      if (avformat_query_codec(c, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
        *why = "the " + std::string(c->name) + " container cannot hold video from '" + options.codec + "'";
        return false;
      }
    }
    *usage = false;
  } else {
    // FLV's own codec is Sorenson's and MPEG-TS's MPEG-2: no streaming
    // service or live player wants either.
    const AVCodec* x264 = options.live ? avcodec_find_encoder_by_name("libx264") : nullptr;
    const auto takesX264 = [&](const AVOutputFormat* c) {
      return avformat_query_codec(c, x264->id, FF_COMPLIANCE_NORMAL) != 0;
    };
    const bool allTakeX264 = x264 && std::all_of(s.containers.begin(), s.containers.end(), takesX264);
    codec = allTakeX264 ? x264 : avcodec_find_encoder(s.containers.front()->video_codec);
    // The first output's codec must suit the others too.
    for (const AVOutputFormat* c : s.containers) {
      if (codec && avformat_query_codec(c, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
        *usage = true;
        *why = "the first output's container (" + std::string(s.containers.front()->name) + ") makes video with '" +
               codec->name + "', which the " + c->name +
               " container cannot hold; choose an encoder every output takes with --codec (such as libx264)";
        return false;
      }
    }
  }
  if (!codec) {
    *why = "no encoder for the format's video";
    return false;
  }
  s.enc = avcodec_alloc_context3(codec);
  s.enc->width = s.width = width;
  s.enc->height = s.height = height;
  s.enc->time_base = {rate.den, rate.num};
  // Variable frame rate stays variable where the encoder can count in the
  // input's own ticks.
  if (inBase.num > 0 && inBase.den > 0) {
    av_reduce(&inBase.num, &inBase.den, inBase.num, inBase.den, INT_MAX);
    if (AnyTimeBase(codec->id, inBase)) s.enc->time_base = inBase;
  }
  s.enc->framerate = {rate.num, rate.den};
  s.enc->sample_aspect_ratio = aspect;
  // Interlaced input is coded as interlaced, in its own field order, unless
  // the user's options say how.
  if ((fields == AV_FIELD_TT || fields == AV_FIELD_BB || fields == AV_FIELD_TB || fields == AV_FIELD_BT) &&
      !FieldsChosen(options)) {
    s.interlaced = true;
    s.topFirst = fields == AV_FIELD_TT || fields == AV_FIELD_TB;
    s.enc->field_order = fields;
    s.enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  }
  s.enc->pix_fmt = AV_PIX_FMT_YUV420P;
  s.enc->thread_count = 0;  // as many as FFmpeg finds useful, as its own program does
  if (codec->pix_fmts) {
    bool has420 = false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) has420 |= *p == AV_PIX_FMT_YUV420P;
    if (!has420) s.enc->pix_fmt = codec->pix_fmts[0];
  }
  // Once for every output: where one container wants the parameter sets
  // apart, all get them so (MPEG-TS puts them back before each keyframe).
  if (s.GlobalHeader()) s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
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
  if (options.live && std::string_view(codec->name) == "libx264") LiveDefaults(options, height, rate, &settings, note);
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
    // Most 4:2:0 encoders take only even sizes and say no more than that
    // they failed.
    if (s.enc->width % 2 != 0 || s.enc->height % 2 != 0) {
      *why += "; the video is " + std::to_string(s.enc->width) + "x" + std::to_string(s.enc->height) +
              ", and many encoders take only even sizes: try --codec ffv1 (Matroska) or --output to a .y4m file";
    }
    return false;
  }
  s.stream = avformat_new_stream(s.fmt, nullptr);
  if (!s.stream || avcodec_parameters_from_context(s.stream->codecpar, s.enc) < 0) {
    *why = "cannot add the video stream";
    return false;
  }
  s.stream->time_base = s.enc->time_base;
  s.stream->avg_frame_rate = s.enc->framerate;
  s.stream->sample_aspect_ratio = aspect;
  if (in && in->fmt && !in->direct) {
    s.KeepInputMetadata(*in);
    if (!s.AddOtherStreams(*in, options, note, why)) return false;
  } else if (in) {
    in->others->Release();
  }
  // The user's options for the protocol and the muxer: each takes its own,
  // and one that neither takes is a mistake worth stopping for.
  // Through hooks, the protocol's options are the hooks' and the muxer's
  // come with the target (the tee's inside its name).
  AVDictionary* outputOptions = nullptr;
  const auto& given = hooks ? targets.front().options : options.outputOptions;
  if (!tee) {
    for (const auto& [key, value] : given) av_dict_set(&outputOptions, key.c_str(), value.c_str(), 0);
  }
  const auto freeOptions = [&] { av_dict_free(&outputOptions); };
  if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) {
    rc = hooks ? s.fmt->io_open(s.fmt, &s.fmt->pb, Url(url, false).c_str(), AVIO_FLAG_WRITE, &outputOptions)
               : avio_open2(&s.fmt->pb, Url(url, false).c_str(), AVIO_FLAG_WRITE, nullptr, &outputOptions);
    if (rc < 0) {
      freeOptions();
      *why = Error(rc);
      return false;
    }
  }
  if ((rc = avformat_write_header(s.fmt, &outputOptions)) < 0) {
    freeOptions();
    *why = tee ? "none of the outputs could be written" : "cannot write the header: " + Error(rc);
    return false;
  }
  s.headerWritten = true;
  if (const AVDictionaryEntry* unused = av_dict_get(outputOptions, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    *why = "the " + std::string(s.fmt->oformat->name) + " output takes no option '" + unused->key + "'";
    *usage = true;
    freeOptions();
    return false;
  }
  freeOptions();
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
  const std::size_t chroma = static_cast<std::size_t>((s_->width + 1) / 2) * ((s_->height + 1) / 2);
  return Write(i420, i420 + luma, i420 + luma + chroma, start, why);
}

bool VideoWriter::Write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int64_t start,
                        std::string* why) {
  return Write(y, u, v, s_->width, (s_->width + 1) / 2, start, why);
}

bool VideoWriter::Write(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int lumaStride,
                        int chromaStride, std::int64_t start, std::string* why) {
  State& s = *s_;
  // Chroma of an odd size covers the last column and row too, as FFmpeg's does.
  const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
  if (s.fd >= 0) {
    static const char kFrame[] = "FRAME\n";
    const std::size_t luma = static_cast<std::size_t>(s.width) * s.height, chroma = static_cast<std::size_t>(cw) * ch;
    if (lumaStride == s.width && chromaStride == cw) {
      iovec parts[4] = {{const_cast<char*>(kFrame), sizeof kFrame - 1},
                        {const_cast<std::uint8_t*>(y), luma},
                        {const_cast<std::uint8_t*>(u), chroma},
                        {const_cast<std::uint8_t*>(v), chroma}};
      return WriteAll(s.fd, parts, 4, why);
    }
    // A padded frame goes row by row, in as few writes as the system allows.
    std::vector<iovec> parts;
    parts.reserve(1 + static_cast<std::size_t>(s.height) + 2 * static_cast<std::size_t>(ch));
    parts.push_back({const_cast<char*>(kFrame), sizeof kFrame - 1});
    auto rows = [&](const std::uint8_t* plane, int stride, int w, int h) {
      for (int r = 0; r < h; ++r) {
        parts.push_back({const_cast<std::uint8_t*>(plane) + static_cast<std::size_t>(r) * stride,
                         static_cast<std::size_t>(w)});
      }
    };
    rows(y, lumaStride, s.width, s.height);
    rows(u, chromaStride, cw, ch);
    rows(v, chromaStride, cw, ch);
    constexpr std::size_t kMaxParts = 1024;  // IOV_MAX on Linux
    for (std::size_t at = 0; at < parts.size(); at += kMaxParts) {
      if (!WriteAll(s.fd, parts.data() + at, static_cast<int>(std::min(kMaxParts, parts.size() - at)), why)) {
        return false;
      }
    }
    return true;
  }
  // The other streams up to this frame go first, so the muxer interleaves them.
  if (!s.WriteOthers(start, false, why)) return false;
  // A live input's sound more than a second behind (its feed lost): silence
  // keeps the output's sound going.
  if (!s.PadLiveSound(start, 10'000'000, why)) return false;
  s.videoEnd = start + s.frameTime;
  const std::int64_t pts = EncoderPts(start, s.enc->time_base, &s.lastPts);
  // Always copied: an encoder or the muxer's interleaving may hold a frame
  // past this call, and the sample goes back to the pipeline when it returns.
  if (av_frame_make_writable(s.frame) < 0) {
    *why = "not enough memory for a frame";
    return false;
  }
  const int w = s.width, h = s.height;
  const std::uint8_t* planes[4] = {y, u, v, nullptr};
  const int strides[4] = {lumaStride, chromaStride, chromaStride, 0};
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
  s.frame->interlaced_frame = s.interlaced;
  s.frame->top_field_first = s.topFirst;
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
  ok = ok && s.FinishOthers(wholeInput, why);
  const int rc = av_write_trailer(s.fmt);
  if (rc < 0 && ok) {
    *why = "cannot finish the file: " + Error(rc);
    ok = false;
  }
  s.ClosePb();
  return ok;
}

}  // namespace vordic::host
