// Where the video's frame times are decided: the rate the input is taken at,
// each frame's start in 100-ns units as read, the encoder's time stamps as
// written, and how far the other streams may run ahead. Not the streams' own
// rescaling at the muxer, nor the re-encoded audio's sample count
// (stream_passthrough.cpp).

#include "host/video_io_internal.h"

namespace vordic::host {
namespace {

constexpr AVRational kHundredNs = {1, 10000000};

}  // namespace

Rational FrameRate(const AVStream* st, AVRational fallback, Rational given) {
  AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : fallback;
  if (given.num > 0) r = {given.num, given.den};
  if (r.num <= 0 || r.den <= 0) r = {25, 1};
  return {r.num, r.den};
}

// As the demuxers number them: frame n at n of the stream's time base.
std::int64_t DirectFrameStart(std::int64_t index, AVRational timeBase) {
  return av_rescale_q(index, timeBase, kHundredNs);
}

std::int64_t DecodedFrameStart(std::int64_t ts, AVRational timeBase, std::int64_t index, Rational rate) {
  return ts == AV_NOPTS_VALUE ? index * 10000000LL * rate.den / rate.num : av_rescale_q(ts, timeBase, kHundredNs);
}

std::int64_t FrameTime(Rational rate) { return rate.num > 0 ? 10000000LL * rate.den / rate.num : 0; }

// Time stamps carry through; a repeated or backward one is nudged forward.
std::int64_t EncoderPts(std::int64_t start, AVRational timeBase, std::int64_t* lastPts) {
  std::int64_t pts = av_rescale_q(start, kHundredNs, timeBase);
  if (*lastPts != AV_NOPTS_VALUE && pts <= *lastPts) pts = *lastPts + 1;
  *lastPts = pts;
  return pts;
}

bool PacketAfter(const AVPacket* packet, AVRational timeBase, std::int64_t limit) {
  const std::int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  return t != AV_NOPTS_VALUE && av_rescale_q(t, timeBase, kHundredNs) > limit;
}

}  // namespace vordic::host
