/*
 * Turns the overlay's output frames into a slow stream of small JPEGs for the console without ever
 * making the streaming thread wait. Start builds an MJPEG encoder and a scaler for the sizes fixed
 * in the constructor, then starts a thread running Encode. Offer, on the streaming thread, copies
 * at most one frame per interval into pending_, and only when it gets the lock at once and no
 * frame is waiting. Encode swaps that buffer out under the lock, then scales and encodes outside
 * it. Latest hands out the newest JPEG under the same lock, and the destructor runs Stop so the
 * thread is joined before codec_ is freed.
 */
#include "host/program_monitor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>

namespace vordic::host {
namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Rounds down to an even size of at least 2, since 4:2:0 chroma halves each side: 641 gives 640, 1
// gives 2.
int Even(int v) { return std::max(2, v & ~1); }

}  // namespace

struct CProgramMonitor::Codec {
  AVCodecContext* context = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~Codec() {
    avcodec_free_context(&context);
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// Keeps the aspect ratio: 1920x1080 with maxWidth 640 gives 640 x 1080*640/1920 = 360. At 8 fps
// the interval is 125 ms, and rates under 0.1 count as 0.1, so zero never divides.
CProgramMonitor::CProgramMonitor(int width, int height, double framesPerSecond, int maxWidth)
    : width_(width),
      height_(height),
      outWidth_(Even(std::min(width, maxWidth))),
      outHeight_(
          Even(static_cast<int>(static_cast<long long>(height) * std::min(width, maxWidth) / std::max(width, 1)))),
      intervalNs_(static_cast<std::int64_t>(1e9 / std::max(framesPerSecond, 0.1))) {}

CProgramMonitor::~CProgramMonitor() { Stop(); }

bool CProgramMonitor::Start(std::string* why) {
  // Resetting codec_ makes Offer ignore every frame after a failed start, and no encoding thread
  // is started.
  auto fail = [&](const char* text) {
    if (why) *why = text;
    codec_.reset();
    return false;
  };
  if (width_ < 2 || height_ < 2) return fail("the video has no size");
  codec_ = std::make_unique<Codec>();
  const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!mjpeg) return fail("this FFmpeg has no JPEG encoder");
  Codec& c = *codec_;
  c.context = avcodec_alloc_context3(mjpeg);
  c.frame = av_frame_alloc();
  c.packet = av_packet_alloc();
  if (!c.context || !c.frame || !c.packet) return fail("not enough memory for the monitor");
  c.context->width = outWidth_;
  c.context->height = outHeight_;
  c.context->pix_fmt = AV_PIX_FMT_YUVJ420P;
  c.context->time_base = {1, 25};
  // A fixed quantizer of 5, in lambda units, rather than a bitrate.
  c.context->flags |= AV_CODEC_FLAG_QSCALE;
  c.context->global_quality = FF_QP2LAMBDA * 5;
  if (avcodec_open2(c.context, mjpeg, nullptr) < 0) return fail("the JPEG encoder would not open");
  c.frame->format = AV_PIX_FMT_YUVJ420P;
  c.frame->width = outWidth_;
  c.frame->height = outHeight_;
  // In fixed-quantizer mode the encoder reads the quality from each frame, so the frame carries
  // the same value.
  c.frame->quality = c.context->global_quality;
  if (av_frame_get_buffer(c.frame, 0) < 0) return fail("not enough memory for the monitor");
  // Limited-range video to the full range JPEG expects, scaled down.
  c.scaler = sws_getContext(width_, height_, AV_PIX_FMT_YUV420P, outWidth_, outHeight_, AV_PIX_FMT_YUVJ420P,
                            SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!c.scaler) return fail("the monitor's scaler would not start");
  // Room for one full I420 frame, allocated once so that Offer never allocates: 1920x1080 needs
  // 2,073,600 luma bytes plus 2 x 518,400 chroma bytes, 3,110,400 in all.
  pending_.assign(static_cast<std::size_t>(width_) * height_ * 3 / 2, 0);
  stopping_ = false;
  thread_ = std::thread([this] { Encode(); });
  return true;
}

// The flag is set under the lock so that Encode cannot miss it between checking its predicate and
// sleeping. A second Stop does nothing, because the thread is no longer joinable.
void CProgramMonitor::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CProgramMonitor::Offer(const std::uint8_t* frame, bool yv12) {
  if (!codec_ || !frame) return;
  const std::int64_t now = NowNs();
  std::unique_lock lock(mutex_, std::try_to_lock);
  // The encoder holds the lock only to swap buffers; a busy one skips a frame.
  if (!lock.owns_lock() || havePending_ || now - lastOffer_ < intervalNs_) return;
  // Kept as I420, the order the encoder takes.
  const std::size_t luma = pending_.size() / 6 * 4, chroma = luma / 4;
  std::copy(frame, frame + luma, pending_.begin());
  const std::uint8_t* u = frame + luma + (yv12 ? chroma : 0);
  const std::uint8_t* v = frame + luma + (yv12 ? 0 : chroma);
  std::copy(u, u + chroma, pending_.begin() + static_cast<std::ptrdiff_t>(luma));
  std::copy(v, v + chroma, pending_.begin() + static_cast<std::ptrdiff_t>(luma + chroma));
  havePending_ = true;
  lastOffer_ = now;
  // The capture time travels to latestTaken_, so the age that Latest reports counts from the
  // moment the frame was taken, not from when it was encoded.
  pendingTaken_ = now;
  lock.unlock();
  wake_.notify_one();
}

bool CProgramMonitor::Latest(std::string& jpeg) const {
  std::int64_t ageMs = 0;
  return Latest(jpeg, ageMs);
}

bool CProgramMonitor::Latest(std::string& jpeg, std::int64_t& ageMs) const {
  std::lock_guard lock(mutex_);
  if (latest_.empty()) return false;
  jpeg = latest_;
  ageMs = std::max<std::int64_t>(0, (NowNs() - latestTaken_) / 1000000);
  return true;
}

long CProgramMonitor::encoded() const {
  std::lock_guard lock(mutex_);
  return encoded_;
}

void CProgramMonitor::Encode() {
  Codec& c = *codec_;
  // The buffer is the same size as pending_, so after the swap both stay full size, and Offer's
  // next copy reuses the buffer just encoded.
  std::vector<std::uint8_t> frame(pending_.size());
  for (;;) {
    std::int64_t taken = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || havePending_; });
      // Stopping takes priority over a waiting frame, which is then dropped.
      if (stopping_) return;
      frame.swap(pending_);
      havePending_ = false;
      taken = pendingTaken_;
    }
    const std::size_t n = static_cast<std::size_t>(width_) * height_;
    const std::uint8_t* planes[3] = {frame.data(), frame.data() + n, frame.data() + n + n / 4};
    // The strides assume rows packed with no padding.
    const int strides[3] = {width_, width_ / 2, width_ / 2};
    // This copies the frame's buffers if the encoder still holds them; on failure the frame is
    // skipped.
    if (av_frame_make_writable(c.frame) < 0) continue;
    sws_scale(c.scaler, planes, strides, 0, height_, c.frame->data, c.frame->linesize);
    c.frame->pts = encoded_;
    std::string jpeg;
    if (avcodec_send_frame(c.context, c.frame) == 0) {
      // MJPEG gives one packet per frame; if there were more, only the last would be kept.
      while (avcodec_receive_packet(c.context, c.packet) == 0) {
        jpeg.assign(reinterpret_cast<const char*>(c.packet->data), static_cast<std::size_t>(c.packet->size));
        av_packet_unref(c.packet);
      }
    }
    // A frame that produced no JPEG leaves latest_ and the count unchanged.
    if (jpeg.empty()) continue;
    std::lock_guard lock(mutex_);
    latest_ = std::move(jpeg);
    latestTaken_ = taken;
    ++encoded_;
  }
}

}  // namespace vordic::host
