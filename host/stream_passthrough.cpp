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

namespace vordic::host {
namespace {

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

}  // namespace

void OtherPackets::Release() {
  wanted = false;
  std::lock_guard lock(mutex);
  for (AVPacket*& p : packets) av_packet_free(&p);
  packets.clear();
  bytes = 0;
}

void OtherPackets::Add(const AVPacket* packet) {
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

AudioRecoder::~AudioRecoder() {
  avcodec_free_context(&dec_);
  avcodec_free_context(&enc_);
  swr_free(&swr_);
  if (fifo_) av_audio_fifo_free(fifo_);
  av_frame_free(&in_);
  av_frame_free(&out_);
  av_packet_free(&packet_);
}

bool AudioRecoder::Open(const AVCodecParameters* par, const AVOutputFormat* container, AVStream* to, std::string* why) {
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

bool AudioRecoder::Add(const AVPacket* packet, AVRational inBase, const std::function<bool(AVPacket*)>& write,
                       std::string* why) {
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
  const bool ok = made < 0 || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted), made) == made;
  av_freep(&converted[0]);
  av_freep(&converted);
  if (!ok) *why = "not enough memory for the audio";
  return ok;
}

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
    if (!write(packet_)) return false;
  }
}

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
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(video, type, &size);
    std::uint8_t* copy = data ? av_stream_new_side_data(stream, type, size) : nullptr;
    if (copy) std::memcpy(copy, data, size);
  }
  for (unsigned c = 0; c < in.fmt->nb_chapters; ++c) {
    const AVChapter* from = in.fmt->chapters[c];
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

bool VideoWriter::State::AddOtherStreams(const VideoReader::State& in, const OutputOptions& options,
                                         const std::function<void(const std::string&)>& note, bool* usage,
                                         std::string* why) {
  // Every other stream the container takes is copied packet for packet.
  others = in.others;
  otherOut.assign(in.fmt->nb_streams, -1);
  otherBase.assign(in.fmt->nb_streams, AVRational{1, 1});
  for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
    const AVStream* from = in.fmt->streams[i];
    otherBase[i] = from->time_base;
    if (!in.kept[i]) continue;
    const AVCodecParameters* par = from->codecpar;
    const char* codecName = avcodec_get_name(par->codec_id);
    if (options.videoOnly || (options.audio == OutputOptions::Audio::None && par->codec_type == AVMEDIA_TYPE_AUDIO)) {
      continue;
    }
    const std::string what =
        "the input's " + KindOf(par->codec_type) + " stream " + std::to_string(i) + " (" + codecName + ")";
    const bool fits = avformat_query_codec(fmt->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1;
    const bool recode =
        par->codec_type == AVMEDIA_TYPE_AUDIO && (!fits || options.audio == OutputOptions::Audio::Encode);
    if (!fits && !recode) {
      note(what + " cannot go into " + fmt->oformat->name + " output; it is left out");
      continue;
    }
    AVStream* to = avformat_new_stream(fmt, nullptr);
    if (!to) {
      *why = "cannot add the input's stream " + std::to_string(i);
      return false;
    }
    if (recode) {
      auto recoder = std::make_unique<AudioRecoder>();
      std::string problem;
      if (!recoder->Open(par, fmt->oformat, to, &problem)) {
        // The stream made for it stays empty: muxers refuse that, so say why.
        *why = what + " cannot go into " + fmt->oformat->name + " output, and cannot be encoded again: " + problem;
        *usage = false;
        return false;
      }
      if (!fits) {
        note(what + " cannot go into " + fmt->oformat->name + " output; it is encoded again as " + recoder->encoder());
      }
      recoders.resize(in.fmt->nb_streams);
      recoders[i] = std::move(recoder);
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
    otherOut[i] = to->index;
  }
  if (std::all_of(otherOut.begin(), otherOut.end(), [](int out) { return out < 0; })) {
    in.others->Release();
    others.reset();
  }
  return true;
}

bool VideoWriter::State::WriteOthers(std::int64_t limit, bool all, std::string* why) {
  if (!others) return true;
  for (;;) {
    AVPacket* p = nullptr;
    {
      std::lock_guard lock(others->mutex);
      if (others->packets.empty()) return true;
      AVPacket* front = others->packets.front();
      const auto index = static_cast<std::size_t>(front->stream_index);
      if (!all && index < otherBase.size() && PacketAfter(front, otherBase[index], limit)) return true;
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

std::function<bool(AVPacket*)> VideoWriter::State::Writer(int out, AVRational from, std::string* why) {
  return [this, out, from, why](AVPacket* packet) {
    AVStream* st = fmt->streams[out];
    av_packet_rescale_ts(packet, from, st->time_base);
    packet->stream_index = out;
    const int rc = av_interleaved_write_frame(fmt, packet);
    if (rc < 0) *why = "writing failed: " + Error(rc);
    return rc >= 0;
  };
}

bool VideoWriter::State::FlushRecoders(std::string* why) {
  for (std::size_t i = 0; i < recoders.size(); ++i) {
    if (recoders[i] &&
        !recoders[i]->Add(nullptr, otherBase[i], Writer(otherOut[i], recoders[i]->timeBase(), why), why)) {
      return false;
    }
  }
  return true;
}

bool VideoWriter::State::FinishOthers(bool wholeInput, std::string* why) {
  if (!WriteOthers(videoEnd, wholeInput, why) || !FlushRecoders(why)) return false;
  if (others) {
    std::lock_guard lock(others->mutex);
    if (others->overflowed) {
      *why = "the input's other streams ran more than " + std::to_string(OtherPackets::kMaxBytes >> 20) +
             " MiB ahead of its video, and were cut short";
      return false;
    }
  }
  return true;
}

}  // namespace vordic::host
