// The input's other streams on their way to the output: which of them the
// reader queues, the bounded queue between reader and writer, packets copied
// as they are, audio decoded, resampled and encoded again where the container
// needs it, streams the container cannot take left out with a note, and what
// the input says of itself (metadata, chapters, the video's side data such as
// rotation) carried over. Not the video itself, nor the opening and closing
// of the output (video_output.cpp).

#include "host/video_io_internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace vordic::host {
namespace {

// Stream side data that describes the picture and still holds once it is
// encoded again: a phone's rotation, 3D and 360 layouts, HDR mastering.
constexpr AVPacketSideDataType kPictureSideData[] = {AV_PKT_DATA_DISPLAYMATRIX, AV_PKT_DATA_STEREO3D,
                                                     AV_PKT_DATA_SPHERICAL, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                                     AV_PKT_DATA_CONTENT_LIGHT_LEVEL};

// What FFmpeg's MPEG-TS muxer gives a stream type or descriptor that readers
// know. It takes any other codec too, as private data no reader makes sense of.
constexpr AVCodecID kTsCodecs[] = {AV_CODEC_ID_AAC,          AV_CODEC_ID_AAC_LATM,  AV_CODEC_ID_AC3,
                                   AV_CODEC_ID_EAC3,         AV_CODEC_ID_MP2,       AV_CODEC_ID_MP3,
                                   AV_CODEC_ID_OPUS,         AV_CODEC_ID_DTS,       AV_CODEC_ID_DVB_SUBTITLE,
                                   AV_CODEC_ID_DVB_TELETEXT, AV_CODEC_ID_SMPTE_KLV, AV_CODEC_ID_TIMED_ID3};

// The audio codecs tried, after the container's own, when audio must be
// encoded again.
constexpr AVCodecID kAudioChoices[] = {AV_CODEC_ID_AAC,  AV_CODEC_ID_AC3,    AV_CODEC_ID_MP2,
                                       AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS, AV_CODEC_ID_PCM_S16LE};

// A trial header's refusals are answers, not errors for the user to see.
// Muxers have no log level of their own, so the log is hushed while any trial
// runs; log callbacks still see every message.
std::mutex g_quietMutex;
int g_quietDepth = 0;
int g_quietSaved = AV_LOG_ERROR;

// Copying is deleted so each object makes exactly one increment and one decrement of the depth.
// Because av_log_set_level is process-wide, messages from other threads are hushed too while any
// guard lives.
class QuietLog {
 public:
  QuietLog() {
    std::lock_guard lock(g_quietMutex);
    // The post-increment compares the old depth, so only the outermost guard saves the current
    // level and silences the log; nested guards just count.
    if (g_quietDepth++ == 0) {
      g_quietSaved = av_log_get_level();
      av_log_set_level(AV_LOG_QUIET);
    }
  }
  // The pre-decrement restores the saved level only when the last guard goes, so nested trials
  // never unhush one another.
  ~QuietLog() {
    std::lock_guard lock(g_quietMutex);
    if (--g_quietDepth == 0) av_log_set_level(g_quietSaved);
  }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

// Names a stream's kind in notes to the user; video and any other type not listed read as "data".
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

}  // namespace

// Asks about the output's own container; the overload below can ask about any container while
// still counting the output's existing streams.
bool MuxerTakes(const AVFormatContext* output, const AVCodecParameters* par, const AVDictionary* metadata) {
  return MuxerTakes(output, par, metadata, output->oformat);
}

// Attachments pass only for Matroska, MPEG-TS goes by the fixed list, and file-less formats go by
// avformat_query_codec. Any other container is tried by building a throwaway context holding the
// output's non-attachment streams plus the candidate, then writing its header into memory. The
// answer is true only if that header write succeeds.
bool MuxerTakes(const AVFormatContext* output, const AVCodecParameters* par, const AVDictionary* metadata,
                const AVOutputFormat* as) {
  const AVOutputFormat* container = as;
  // Of FFmpeg's muxers only Matroska's writes attachments; WebM's takes them
  // at its header and leaves them out.
  if (par->codec_type == AVMEDIA_TYPE_ATTACHMENT && std::string_view(container->name) != "matroska") return false;
  if (std::string_view(container->name) == "mpegts") {
    return std::find(std::begin(kTsCodecs), std::end(kTsCodecs), par->codec_id) != std::end(kTsCodecs);
  }
  // Formats that open their own files (segments, devices) are not tried.
  if (container->flags & AVFMT_NOFILE) {
    // avformat_query_codec returns 1 for a codec known to be taken, 0 for one refused and a
    // negative value when it cannot tell, so an unknown answer counts as a refusal.
    return avformat_query_codec(container, par->codec_id, FF_COMPLIANCE_NORMAL) == 1;
  }
  AVFormatContext* trial = nullptr;
  // A context that cannot be allocated counts as a refusal, not an error.
  if (avformat_alloc_output_context2(&trial, container, nullptr, nullptr) < 0 || !trial) return false;
  // Some muxers limit how many streams of a kind they hold. Attachments
  // already taken bear on no other stream, and are large: left out here.
  bool added = true;
  // Any failed step clears added, so the header is never tried on a partial set of streams. The
  // tag is zeroed so the muxer picks its own instead of one from another container. Audio at 48000
  // Hz gets the time base 1/48000; streams with no sample rate get 1/1000.
  auto add = [&](const AVCodecParameters* from, const AVDictionary* tags) {
    AVStream* st = avformat_new_stream(trial, nullptr);
    added =
        added && st && avcodec_parameters_copy(st->codecpar, from) >= 0 && av_dict_copy(&st->metadata, tags, 0) >= 0;
    // When no stream was made, added is already false and there is nothing to fill in.
    if (!st) return;
    st->codecpar->codec_tag = 0;
    st->time_base = from->sample_rate > 0 ? AVRational{1, from->sample_rate} : AVRational{1, 1000};
  };
  for (unsigned i = 0; i < output->nb_streams; ++i) {
    const AVStream* st = output->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) add(st->codecpar, st->metadata);
  }
  add(par, metadata);
  bool takes = false;
  // A dynamic buffer takes the header bytes, so nothing is written to disk; the header is not
  // tried if the buffer cannot be opened.
  if (added && avio_open_dyn_buf(&trial->pb) >= 0) {
    QuietLog quiet;
    takes = avformat_write_header(trial, nullptr) >= 0;
  }
  // The buffer is taken out of the context before it is freed and closed by hand. Its bytes are
  // then released with av_free, whether or not the header was written.
  AVIOContext* pb = trial->pb;
  trial->pb = nullptr;
  avformat_free_context(trial);
  if (pb) {
    std::uint8_t* written = nullptr;
    avio_close_dyn_buf(pb, &written);
    av_free(written);
  }
  return takes;
}

// wanted is cleared before the lock is taken, so Add turns packets away from here on. The queued
// copies are then freed and the byte count reset.
void OtherPackets::Release() {
  wanted = false;
  std::lock_guard lock(mutex);
  for (AVPacket*& p : packets) av_packet_free(&p);
  packets.clear();
  bytes = 0;
}

// The packet is cloned outside the lock to keep the writer's wait short. A failed clone, or a copy
// that would pass either the byte or the count cap, marks the queue overflowed and drops the
// packet. FinishOthers reports that later as an error.
void OtherPackets::Add(const AVPacket* packet) {
  if (!wanted) return;
  AVPacket* copy = av_packet_clone(packet);
  std::lock_guard lock(mutex);
  if (!copy || bytes + static_cast<std::size_t>(packet->size) > kMaxBytes || packets.size() >= kMaxPackets) {
    overflowed = true;
    // tooMany records that the count cap, not the byte cap, was hit, so the error message names
    // the right limit.
    if (copy && packets.size() >= kMaxPackets) tooMany = true;
    av_packet_free(&copy);
    return;
  }
  // bytes sums the sizes of the queued copies; WriteOthers subtracts the same size when it pops
  // one.
  bytes += static_cast<std::size_t>(copy->size);
  packets.push_back(copy);
}

// Open can stop part way. The avcodec, swr and frame free calls accept null pointers, and the fifo
// is checked before it is freed.
AudioRecoder::~AudioRecoder() {
  avcodec_free_context(&dec_);
  avcodec_free_context(&enc_);
  swr_free(&swr_);
  if (fifo_) av_audio_fifo_free(fifo_);
  av_frame_free(&in_);
  av_frame_free(&out_);
  av_packet_free(&packet_);
}

bool AudioRecoder::Open(const AVCodecParameters* par, const AVFormatContext* output, std::string* why) {
  return Open(par, output, {output->oformat}, why);
}

// Opens the decoder, then looks for an encoder whose result every given container takes. It then
// builds the resampler from the decoder's format to the encoder's, and a fifo in the encoder's
// format. On failure it writes a reason to why; what was made so far stays for the destructor.
bool AudioRecoder::Open(const AVCodecParameters* par, const AVFormatContext* output,
                        const std::vector<const AVOutputFormat*>& containers, std::string* why) {
  // The first container's default audio codec is tried early; an empty list falls back to the
  // output's own format.
  const AVOutputFormat* container = containers.empty() ? output->oformat : containers.front();
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    *why = "it cannot be decoded";
    return false;
  }
  dec_ = avcodec_alloc_context3(decoder);
  in_ = av_frame_alloc();
  out_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!dec_ || !in_ || !out_ || !packet_ || avcodec_parameters_to_context(dec_, par) < 0 ||
      avcodec_open2(dec_, decoder, nullptr) < 0) {
    *why = "it cannot be decoded";
    return false;
  }
  // The order is AAC when preferred, then the container's default, then the fixed list. A codec
  // named twice is simply tried twice.
  std::vector<AVCodecID> choices;
  if (preferAac_) choices.push_back(AV_CODEC_ID_AAC);
  if (container->audio_codec != AV_CODEC_ID_NONE) choices.push_back(container->audio_codec);
  choices.insert(choices.end(), std::begin(kAudioChoices), std::end(kAudioChoices));
  // First an encoder that keeps every channel, else the one that keeps most.
  const int channels = std::max(1, dec_->ch_layout.nb_channels);
  bool opened = false;
  // The first pass (most equal to channels) takes only layouts keeping every channel. The second
  // (most 0) takes any layout. For example, a 6-channel input whose encoders offer only stereo
  // fails the first pass and is mixed down in the second.
  for (const int most : {channels, 0}) {
    for (const AVCodecID id : choices) {
      const AVCodec* encoder = avcodec_find_encoder(id);
      // Experimental encoders are skipped; avcodec_open2 refuses them unless strict compliance is
      // lowered.
      if (!encoder || (encoder->capabilities & AV_CODEC_CAP_EXPERIMENTAL)) continue;
      if ((opened = OpenEncoder(encoder, output, containers, most))) break;
    }
    if (opened) break;
  }
  if (!opened) {
    std::string names;
    for (const AVOutputFormat* c : containers) names += std::string(names.empty() ? "" : " and ") + c->name;
    *why = "no audio encoder here makes what " + names + " output takes";
    return false;
  }
  // An unspecified channel order is replaced by the default layout for its count, so the resampler
  // gets a named layout.
  AVChannelLayout inLayout{};
  if (dec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&inLayout, channels);
  } else {
    av_channel_layout_copy(&inLayout, &dec_->ch_layout);
  }
  int rc = swr_alloc_set_opts2(&swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &inLayout,
                               dec_->sample_fmt, dec_->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  // The fifo starts with room for 4096 samples; av_audio_fifo_write grows it as needed.
  fifo_ = av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, 4096);
  if (rc < 0 || !swr_ || swr_init(swr_) < 0 || !fifo_) {
    *why = "its samples cannot be converted";
    return false;
  }
  name_ = enc_->codec->name;
  return true;
}

// Only valid after a successful Open. It gives the output stream the encoder's time base and
// parameters.
bool AudioRecoder::Describe(AVStream* to) const {
  to->time_base = enc_->time_base;
  return avcodec_parameters_from_context(to->codecpar, enc_) >= 0;
}

// Picks a rate, a sample format and candidate layouts, then opens the encoder on the first layout
// it accepts. It succeeds only if every container also takes the result. most is the least number
// of channels a layout may keep, capped by the input's count.
bool AudioRecoder::OpenEncoder(const AVCodec* encoder, const AVFormatContext* output,
                               const std::vector<const AVOutputFormat*>& containers, int most) {
  int rate = dec_->sample_rate > 0 ? dec_->sample_rate : 48000;
  if (encoder->supported_samplerates) {
    // The nearest rate the encoder takes.
    int best = encoder->supported_samplerates[0];
    for (const int* r = encoder->supported_samplerates; *r; ++r) {
      if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    }
    rate = best;
  }
  AVSampleFormat format = dec_->sample_fmt;
  if (encoder->sample_fmts) {
    const AVSampleFormat* f = encoder->sample_fmts;
    while (*f != AV_SAMPLE_FMT_NONE && *f != dec_->sample_fmt) ++f;
    format = *f != AV_SAMPLE_FMT_NONE ? *f : encoder->sample_fmts[0];
  }
  AVChannelLayout want{};
  if (dec_->ch_layout.nb_channels > 0 && dec_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_copy(&want, &dec_->ch_layout);
  } else {
    av_channel_layout_default(&want, std::max(1, dec_->ch_layout.nb_channels));
  }
  AVChannelLayout usual{};
  av_channel_layout_default(&usual, want.nb_channels);
  std::vector<const AVChannelLayout*> layouts{&want};
  if (encoder->ch_layouts && encoder->ch_layouts[0].nb_channels > 0) {
    // The same layout, else one with as many channels (5.1 back for 5.1
    // side), else the largest with fewer, else the smallest with more.
    const int w = want.nb_channels;
    // rank gives (0, n) for an equal count, (1, -n) for fewer and (2, n) for more. So with want at
    // 6 channels, 6 ranks (0,6), 2 ranks (1,-2) and 8 ranks (2,8); among fewer, the largest count
    // wins.
    auto rank = [w](int n) { return std::pair{n == w ? 0 : n < w ? 1 : 2, n < w ? -n : n}; };
    const AVChannelLayout* chosen = nullptr;
    for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels > 0; ++l) {
      // An exact match of the wanted layout ends the search at once.
      if (!av_channel_layout_compare(l, &want)) {
        chosen = l;
        break;
      }
      if (!chosen || rank(l->nb_channels) < rank(chosen->nb_channels)) chosen = l;
    }
    layouts = {chosen};
  } else if (av_channel_layout_compare(&usual, &want)) {
    layouts.push_back(&usual);  // encoders that list none may still want their own order
  }
  bool ok = false;
  for (const AVChannelLayout* layout : layouts) {
    // In the first pass a layout dropping channels is skipped; in the second, min(0, n) lets every
    // layout through.
    if (layout->nb_channels < std::min(most, want.nb_channels)) continue;
    // Each attempt starts from a fresh context, freeing the previous attempt's.
    avcodec_free_context(&enc_);
    enc_ = avcodec_alloc_context3(encoder);
    // An allocation or copy failure ends the search with ok still false.
    if (!enc_ || av_channel_layout_copy(&enc_->ch_layout, layout) < 0) break;
    enc_->sample_rate = rate;
    enc_->time_base = {1, rate};
    enc_->sample_fmt = format;
    // The global-header flag is set if any one container wants it.
    for (const AVOutputFormat* c : containers) {
      if (c->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // An encoder refusing a layout is only a choice passed over.
    enc_->log_level_offset = AV_LOG_TRACE;
    const bool opened = avcodec_open2(enc_, encoder, nullptr) >= 0;
    enc_->log_level_offset = 0;
    // A refused layout just moves on to the next one.
    if (!opened) continue;
    // Once a layout opens, its parameters are tried against each container with a trial header.
    // The loop ends whatever the answer, so a container refusal passes over this encoder as a
    // whole.
    AVCodecParameters* made = avcodec_parameters_alloc();
    ok = made && avcodec_parameters_from_context(made, enc_) >= 0 &&
         std::all_of(containers.begin(), containers.end(),
                     [&](const AVOutputFormat* c) { return MuxerTakes(output, made, nullptr, c); });
    avcodec_parameters_free(&made);
    break;
  }
  av_channel_layout_uninit(&want);
  av_channel_layout_uninit(&usual);
  return ok;
}

// A null packet flushes. Each decoded frame is converted into the fifo and whole encoder frames
// are written. The first frame's timestamp fixes where the output sound starts, and later frames
// are placed against it only when following timestamps.
bool AudioRecoder::Add(const AVPacket* packet, AVRational inBase, const std::function<bool(AVPacket*)>& write,
                       std::string* why) {
  int rc = avcodec_send_packet(dec_, packet);
  // Send errors on real packets skip the packet. With a null packet, the drain goes on even when
  // the decoder already reached its end.
  if (rc < 0 && rc != AVERROR_EOF && packet) return true;  // a damaged packet is skipped, as players do
  for (;;) {
    rc = avcodec_receive_frame(dec_, in_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    // A decode error drops the rest of this packet's frames without failing the output.
    if (rc < 0) return true;
    // The first frame's time, rescaled into the encoder base, becomes the first output timestamp.
    // For example, 90000 in 1/90000 at 48000 Hz gives 48000; a frame with no time starts at 0.
    if (next_ == AV_NOPTS_VALUE) {
      const std::int64_t t = in_->best_effort_timestamp;
      next_ = t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t, inBase, enc_->time_base);
    } else if (follow_ && in_->best_effort_timestamp != AV_NOPTS_VALUE) {
      bool keep = true;
      if (!Place(in_->best_effort_timestamp, inBase, &keep, write, why)) return false;
      if (!keep) {
        av_frame_unref(in_);
        continue;
      }
    }
    if (!Convert(in_->extended_data, in_->nb_samples, why)) return false;
    av_frame_unref(in_);
  }
  if (!packet) {
    // With no data the resampler hands back the samples it still holds.
    if (!Convert(nullptr, 0, why)) return false;  // what the resampler holds
  }
  return Encode(!packet, write, why);
}

// expected is the timestamp the next new sample would get, counting what waits in the fifo and in
// the resampler. With a tolerance of a tenth of a second (4800 samples at 48000 Hz) and expected
// at 100000: a frame at 90000 is dropped, one at 103000 is kept, and one at 110000 first gets
// 10000 samples of silence.
bool AudioRecoder::Place(std::int64_t ts, AVRational inBase, bool* keep, const std::function<bool(AVPacket*)>& write,
                         std::string* why) {
  const int rate = enc_->sample_rate;
  const std::int64_t at = av_rescale_q(ts, inBase, enc_->time_base);
  const std::int64_t expected = next_ + av_audio_fifo_size(fifo_) + swr_get_delay(swr_, rate);
  const std::int64_t tolerance = rate / 10;
  if (expected - at > tolerance) {
    *keep = false;
    return true;
  }
  const std::int64_t gap = at - expected;
  if (gap <= tolerance) return true;
  return Silence(gap, write, why);
}

// Adds silence so the sound reaches until, only when following timestamps and after the first
// frame. It only pads forward and never drops anything.
bool AudioRecoder::PadTo(std::int64_t until, AVRational inBase, const std::function<bool(AVPacket*)>& write,
                         std::string* why) {
  if (!follow_ || next_ == AV_NOPTS_VALUE) return true;
  const std::int64_t at = av_rescale_q(until, inBase, enc_->time_base);
  const std::int64_t expected = next_ + av_audio_fifo_size(fifo_) + swr_get_delay(swr_, enc_->sample_rate);
  return at > expected ? Silence(at - expected, write, why) : true;
}

// Silence goes through the fifo in chunks of at most 4096 samples, encoding after each chunk so
// the fifo stays small. The hour limit is 172,800,000 samples at 48000 Hz.
bool AudioRecoder::Silence(std::int64_t gap, const std::function<bool(AVPacket*)>& write, std::string* why) {
  // Beyond an hour the times are not to be believed: the sound just goes on.
  if (gap > std::int64_t{3600} * enc_->sample_rate) return true;
  constexpr int kChunk = 4096;
  std::uint8_t** silence = nullptr;
  if (av_samples_alloc_array_and_samples(&silence, nullptr, enc_->ch_layout.nb_channels, kChunk, enc_->sample_fmt,
                                         0) < 0) {
    *why = "not enough memory for the audio";
    return false;
  }
  av_samples_set_silence(silence, 0, kChunk, enc_->ch_layout.nb_channels, enc_->sample_fmt);
  bool ok = true;
  while (ok && gap > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(gap, kChunk));
    ok = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(silence), n) == n;
    if (!ok) *why = "not enough memory for the audio";
    ok = ok && Encode(false, write, why);
    gap -= n;
  }
  // The sample buffer is freed first, then the array of plane pointers that held it.
  av_freep(&silence[0]);
  av_freep(&silence);
  return ok;
}

// room is the most samples the resampler can give for this input, so the buffer never overflows.
// With null data and nothing held, room is 0 and nothing is done.
bool AudioRecoder::Convert(std::uint8_t** data, int samples, std::string* why) {
  const int room = swr_get_out_samples(swr_, samples);
  if (room <= 0) return true;
  std::uint8_t** converted = nullptr;
  if (av_samples_alloc_array_and_samples(&converted, nullptr, enc_->ch_layout.nb_channels, room, enc_->sample_fmt, 0) <
      0) {
    *why = "not enough memory for the audio";
    return false;
  }
  const int made = swr_convert(swr_, converted, room, const_cast<const std::uint8_t**>(data), samples);
  const bool ok = made >= 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), made) == made;
  av_freep(&converted[0]);
  av_freep(&converted);
  if (!ok) *why = made < 0 ? "the audio cannot be resampled: " + Error(made) : "not enough memory for the audio";
  return ok;
}

// Takes frame_size samples at a time, or 1024 for encoders that accept any size. Timestamps count
// samples on from next_, so the output sound has no gaps. A flush also sends the last short frame
// and then drains the encoder with a null frame.
bool AudioRecoder::Encode(bool flush, const std::function<bool(AVPacket*)>& write, std::string* why) {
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

// Sends a frame, or null to drain, and passes every packet the encoder has ready to write.
// AVERROR_EOF is tolerated so a second drain is harmless.
bool AudioRecoder::Send(const AVFrame* frame, const std::function<bool(AVPacket*)>& write, std::string* why) {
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
    // A failed write stops encoding; the writer has already set why.
    if (!write(packet_)) return false;
  }
}

// A relaxed store: only the value itself is shared, and no other data is ordered with it.
void VideoReader::SetOthersShift(std::int64_t shift) { s_->showShift.store(shift, std::memory_order_relaxed); }

// following is set even when the first reader has nothing to hand on. Otherwise this reader takes
// the first's packet queue and kept flags. It also records the type and codec of each of the
// first's streams, so its own streams can be compared with them.
void VideoReader::FollowOn(const VideoReader& first) {
  const State& f = *first.s_;
  // Nothing of the first's to follow: its sound is not missed.
  s_->following = true;
  // On this early return, any followed queue, flags and layout set before are left as they were.
  if (!f.fmt || !f.others || std::none_of(f.kept.begin(), f.kept.end(), [](bool k) { return k; })) return;
  s_->followed = f.others;
  s_->followedKept = f.kept;
  s_->followedLayout.clear();
  for (unsigned i = 0; i < f.fmt->nb_streams; ++i) {
    const AVCodecParameters* par = f.fmt->streams[i]->codecpar;
    s_->followedLayout.emplace_back(par->codec_type, par->codec_id);
  }
}

bool VideoReader::followsOn() const { return s_->following; }

// One flag per input stream, true only for audio, subtitle and data streams that are not the
// chosen video, not a cover picture and not discarded.
void VideoReader::State::KeepOtherStreams() {
  kept.assign(fmt->nb_streams, false);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* other = fmt->streams[i];
    const AVMediaType type = other->codecpar->codec_type;
    // A QuickTime chapter track is read as the chapters, and not as a stream.
    kept[i] = static_cast<int>(i) != stream && !(other->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
              other->discard != AVDISCARD_ALL &&
              (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA);
  }
}

void VideoWriter::State::KeepInputMetadata(const VideoReader::State& in) {
  // What the input says of itself and of its video: title, dates, language,
  // chapters, and the side data that tells a player how to show it.
  av_dict_copy(&fmt->metadata, in.fmt->metadata, 0);
  const AVStream* video = in.fmt->streams[in.stream];
  av_dict_copy(&stream->metadata, video->metadata, 0);
  stream->disposition = video->disposition;
  for (const AVPacketSideDataType type : kPictureSideData) {
    // Pictures turned upright are shown as they are.
    if (type == AV_PKT_DATA_DISPLAYMATRIX && in.upright) continue;
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(video, type, &size);
    // Side data the input lacks, or whose allocation fails, is left out without an error.
    std::uint8_t* copy = data ? av_stream_new_side_data(stream, type, size) : nullptr;
    if (copy) std::memcpy(copy, data, size);
  }
  for (unsigned c = 0; c < in.fmt->nb_chapters; ++c) {
    const AVChapter* from = in.fmt->chapters[c];
    // av_mallocz zeroes every chapter field not copied here. Each chapter is appended to the
    // output's chapter array.
    auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!to) break;
    to->id = from->id;
    to->time_base = from->time_base;
    to->start = from->start;
    to->end = from->end;
    av_dict_copy(&to->metadata, from->metadata, 0);
    av_dynarray_add(&fmt->chapters, reinterpret_cast<int*>(&fmt->nb_chapters), to);
  }
}

// Builds three per-input-stream tables. otherOut holds the output index, or -1 when left out;
// otherBase holds the input time base; recoders holds audio to encode again. Leave-outs go through
// note, and only a failure of something asked for returns false. When nothing is mapped, the
// shared queue is released so the reader stops filling it.
bool VideoWriter::State::AddOtherStreams(const VideoReader::State& in, const OutputOptions& options,
                                         const std::function<void(const std::string&)>& note, std::string* why) {
  // Every other stream the container takes is copied packet for packet.
  others = in.others;
  otherOut.assign(in.fmt->nb_streams, -1);
  otherBase.assign(in.fmt->nb_streams, AVRational{1, 1});
  for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
    const AVStream* from = in.fmt->streams[i];
    otherBase[i] = from->time_base;
    if (from->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
      if (!options.videoOnly && !AddAttachment(from, i, note, why)) return false;
      continue;
    }
    if (!in.kept[i]) continue;
    const AVCodecParameters* par = from->codecpar;
    const char* codecName = avcodec_get_name(par->codec_id);
    // These are left out on request, so no note is given.
    if (options.videoOnly || (options.audio == OutputOptions::Audio::None && par->codec_type == AVMEDIA_TYPE_AUDIO)) {
      continue;
    }
    const std::string what =
        "the input's " + KindOf(par->codec_type) + " stream " + std::to_string(i) + " (" + codecName + ")";
    if (options.liveInput && par->codec_type != AVMEDIA_TYPE_AUDIO) {
      note(what + " is left out: only the sound of a live input is kept");
      continue;
    }
    const bool fits = Takes(par, from->metadata);
    // Audio is encoded again when the container refuses it, when the user asks for it, or when the
    // input is live. A failure then counts as an error only if the stream would have fit as it is.
    const bool recode = par->codec_type == AVMEDIA_TYPE_AUDIO &&
                        (!fits || options.audio == OutputOptions::Audio::Encode || options.liveInput);
    if (!fits && !recode) {
      note(what + " cannot go into " + ContainerNames() + " output; it is left out");
      continue;
    }
    std::unique_ptr<AudioRecoder> recoder;
    if (recode) {
      recoder = std::make_unique<AudioRecoder>();
      std::string problem;
      // Live sound follows the input's timestamps, so gaps in the feed become silence.
      if (options.liveInput) recoder->FollowTimestamps();
      if (options.live || options.liveInput) recoder->PreferAac();
      if (!recoder->Open(par, fmt, containers, &problem)) {
        if (fits) {  // asked for, so not passed over
          *why = what + " cannot be encoded again: " + problem;
          return false;
        }
        note(what + " cannot go into " + ContainerNames() + " output, nor be encoded again (" + problem +
             "); it is left out");
        continue;
      }
      std::string how = recoder->encoder();
      if (recoder->channelsOut() != recoder->channelsIn()) {
        how += ", " + std::to_string(recoder->channelsIn()) + " channels mixed to " +
               std::to_string(recoder->channelsOut());
      }
      if (!fits) {
        note(what + " cannot go into " + ContainerNames() + " output; it is encoded again as " + how);
      } else if (recoder->channelsOut() != recoder->channelsIn()) {
        note(what + " is encoded as " + how);
      }
    }
    AVStream* to = avformat_new_stream(fmt, nullptr);
    const bool described = to && (recoder ? recoder->Describe(to) : avcodec_parameters_copy(to->codecpar, par) >= 0);
    if (!described) {
      *why = "cannot add the input's stream " + std::to_string(i);
      return false;
    }
    if (recoder) {
      // recoders is sized to the input's stream count when first needed, so slot i lines up with
      // input stream i.
      recoders.resize(in.fmt->nb_streams);
      recoders[i] = std::move(recoder);
    } else {
      // Copied streams drop the input's codec tag, as in MuxerTakes, and keep the input time base.
      to->codecpar->codec_tag = 0;
      to->time_base = from->time_base;
    }
    to->disposition = from->disposition;
    av_dict_copy(&to->metadata, from->metadata, 0);
    otherOut[i] = to->index;
  }
  if (std::all_of(otherOut.begin(), otherOut.end(), [](int out) { return out < 0; })) {
    // Both reader and writer point at the same queue: Release empties it and stops Add, and reset
    // drops this writer's pointer.
    in.others->Release();
    others.reset();
  }
  return true;
}

// Attachments get no entry in otherOut, since they carry no packets. A refusal by the container is
// a note, not an error.
bool VideoWriter::State::AddAttachment(const AVStream* from, unsigned index,
                                       const std::function<void(const std::string&)>& note, std::string* why) {
  // Attachments (an ASS track's fonts) are whole in the header: no packets.
  const AVDictionaryEntry* file = av_dict_get(from->metadata, "filename", nullptr, 0);
  const AVDictionaryEntry* mime = av_dict_get(from->metadata, "mimetype", nullptr, 0);
  const AVCodecID id = from->codecpar->codec_id;
  // A stream counts as a font by its TTF or OTF codec, or by a mimetype containing "font".
  const bool font = id == AV_CODEC_ID_TTF || id == AV_CODEC_ID_OTF || (mime && std::strstr(mime->value, "font"));
  const std::string what = std::string("the input's ") + (font ? "font " : "") + "attachment " +
                           (file ? "'" + std::string(file->value) + "'" : std::to_string(index));
  if (!Takes(from->codecpar, from->metadata)) {
    note(what + " cannot go into " + ContainerNames() + " output; it is left out");
    return true;
  }
  AVStream* to = avformat_new_stream(fmt, nullptr);
  if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) {
    *why = "cannot add " + what;
    return false;
  }
  to->codecpar->codec_tag = 0;
  to->time_base = from->time_base;
  to->disposition = from->disposition;
  av_dict_copy(&to->metadata, from->metadata, 0);
  return true;
}

// Pops queued packets in order and stops at the first one past limit, unless all is set. The lock
// is held only to pop, so the reader can go on queuing while packets are written. Packets of
// unmapped streams are freed unwritten.
bool VideoWriter::State::WriteOthers(std::int64_t limit, bool all, std::string* why) {
  if (!others) return true;
  for (;;) {
    AVPacket* p = nullptr;
    {
      std::lock_guard lock(others->mutex);
      if (others->packets.empty()) return true;
      AVPacket* front = others->packets.front();
      const auto index = static_cast<std::size_t>(front->stream_index);
      // A packet whose stream index is out of range skips the limit test and is then dropped
      // below.
      if (!all && index < otherBase.size() && PacketAfter(front, otherBase[index], limit)) return true;
      others->packets.pop_front();
      others->bytes -= static_cast<std::size_t>(front->size);
      p = front;
    }
    const auto index = static_cast<std::size_t>(p->stream_index);
    const int out = index < otherOut.size() ? otherOut[index] : -1;
    // When not writing all and no limit is given, queued packets are dropped rather than written.
    if (out < 0 || (!all && limit == AV_NOPTS_VALUE)) {
      av_packet_free(&p);
      continue;
    }
    if (index < recoders.size() && recoders[index]) {
      // Recoded audio goes through its recoder, which writes its own packets in the encoder's time
      // base.
      const bool ok = recoders[index]->Add(p, otherBase[index], Writer(out, recoders[index]->timeBase(), why), why);
      av_packet_free(&p);
      if (!ok) return false;
      continue;
    }
    av_packet_rescale_ts(p, otherBase[index], fmt->streams[out]->time_base);
    p->stream_index = out;
    // The input's byte position has no meaning in the output, so it is cleared.
    p->pos = -1;
    const int rc = av_interleaved_write_frame(fmt, p);
    av_packet_free(&p);
    if (rc < 0) {
      *why = "writing failed: " + Error(rc);
      return false;
    }
    Boundary();
  }
}

// The closure holds this, so it must not outlive the State. It rescales from the given base to the
// output stream's, and sets why when writing fails.
std::function<bool(AVPacket*)> VideoWriter::State::Writer(int out, AVRational from, std::string* why) {
  return [this, out, from, why](AVPacket* packet) {
    AVStream* st = fmt->streams[out];
    av_packet_rescale_ts(packet, from, st->time_base);
    packet->stream_index = out;
    const int rc = av_interleaved_write_frame(fmt, packet);
    if (rc < 0) *why = "writing failed: " + Error(rc);
    if (rc >= 0) Boundary();
    return rc >= 0;
  };
}

// A null packet drains each recoder in turn; the first failure stops the rest.
bool VideoWriter::State::FlushRecoders(std::string* why) {
  for (std::size_t i = 0; i < recoders.size(); ++i) {
    if (recoders[i] &&
        !recoders[i]->Add(nullptr, otherBase[i], Writer(otherOut[i], recoders[i]->timeBase(), why), why)) {
      return false;
    }
  }
  return true;
}

// time and lag are in 100 ns units. For example, time 50,000,000 with lag 10,000,000 is 4 s, which
// is 4000 in a 1/1000 input base; the recoder pads its sound up to there.
bool VideoWriter::State::PadLiveSound(std::int64_t time, std::int64_t lag, std::string* why) {
  for (std::size_t i = 0; i < recoders.size(); ++i) {
    if (!recoders[i] || time == AV_NOPTS_VALUE) continue;
    const std::int64_t until = av_rescale_q(time - lag, AVRational{1, 10000000}, otherBase[i]);
    if (!recoders[i]->PadTo(until, otherBase[i], Writer(otherOut[i], recoders[i]->timeBase(), why), why)) return false;
  }
  return true;
}

// Writes what is queued up to the video's end (everything for a whole input), pads and flushes the
// recoders, and checks for overflow last. So all that was queued is written before a cut-short
// queue is reported; shifting by 20 turns bytes into MiB.
bool VideoWriter::State::FinishOthers(bool wholeInput, std::string* why) {
  if (!WriteOthers(videoEnd, wholeInput, why)) return false;
  // A live show stopped while its feed was lost ends its sound with the video.
  if (!PadLiveSound(videoEnd, 0, why) || !FlushRecoders(why)) return false;
  if (others) {
    std::lock_guard lock(others->mutex);
    if (others->overflowed) {
      *why = "the input's other streams ran more than " +
             (others->tooMany ? std::to_string(OtherPackets::kMaxPackets) + " packets"
                              : std::to_string(OtherPackets::kMaxBytes >> 20) + " MiB") +
             " ahead of its video, and were cut short";
      return false;
    }
  }
  return true;
}

}  // namespace vordic::host
