/*
 * Turns a still picture file into one raw video frame. LoadSlate checks the requested layout and
 * the file on disk. DecodeFirst then opens the file through FFmpeg and decodes its first picture,
 * while CheckedBuffer refuses an oversized picture before its pixels are allocated. ScaleToRgba
 * fits the picture to the frame as RGBA composited on black, and LoadSlate writes it either as
 * 4:2:0 planes through Matrix or as bottom-up BGRA rows. A SideCheck on LoadSlate's stack reaches
 * the buffer callback through the codec context's opaque pointer, so the decode loop can tell a
 * refused size from any other decode error.
 */
#include "host/slate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/video_io.h"
#include "host/video_io_internal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vordic::host {
namespace {

// What the decoder was refused, set by the buffer callback below.
struct SideCheck {
  // Set only together with tooBig: the size the decoder reported for the refused picture, kept for
  // the message.
  int width = 0, height = 0;
  bool tooBig = false;
};

// The decoder asks for its picture's buffer once it has read the header and
// before any pixel: pictures larger than the limit end there.
int CheckedBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  // DecodeFirst points opaque at its SideCheck in the same step that installs this callback.
  auto* check = static_cast<SideCheck*>(ctx->opaque);
  if (frame->width > kMaxVideoSide || frame->height > kMaxVideoSide) {
    check->width = frame->width;
    check->height = frame->height;
    check->tooBig = true;
    // An error from get_buffer2 fails the decode call, and the receive loop then sees tooBig and
    // reports the size instead of ERANGE.
    return AVERROR(ERANGE);
  }
  // Within the limit, the decoder's own allocation is used unchanged.
  return avcodec_default_get_buffer2(ctx, frame, flags);
}

// Owns the FFmpeg state for one decode. The packet and both frames are allocated on construction
// and can be null, which LoadSlate checks. The FFmpeg free functions accept null, so a partly set
// up Decoded is torn down by the destructor whichever step failed.
struct Decoded {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* rgba = av_frame_alloc();
  SwsContext* sws = nullptr;
  ~Decoded() {
    sws_freeContext(sws);
    av_frame_free(&rgba);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
};

// For example 9000 and 600 give "9000x600".
std::string SizeText(long long w, long long h) { return std::to_string(w) + "x" + std::to_string(h); }

// The first picture of the file's video, or false with why.
bool DecodeFirst(const std::string& path, Decoded* d, SideCheck* check, std::string* why) {
  AVDictionary* options = nullptr;
  // Local files only, and a name with % read as itself, not as a sequence.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "pattern_type", "none", 0);
  // The file: prefix sends the path through the file protocol even when it holds a colon that
  // would otherwise be read as a protocol name.
  const std::string url = "file:" + path;
  int rc = avformat_open_input(&d->fmt, url.c_str(), nullptr, &options);
  // avformat_open_input leaves the entries it did not use in options, so the dictionary is freed
  // whether or not the open succeeded.
  av_dict_free(&options);
  if (rc < 0) {
    *why = "cannot be read: " + Error(rc);
    return false;
  }
  const AVCodec* codec = nullptr;
  // Chooses the video stream FFmpeg ranks best, together with its decoder. A file with no video
  // stream or no decoder fails here.
  const int stream = av_find_best_stream(d->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    *why = "cannot be read: it holds no picture FFmpeg decodes";
    return false;
  }
  const AVCodecParameters* par = d->fmt->streams[stream]->codecpar;
  // The container's stated size is refused before any decoder is opened. The frame's own size is
  // checked again after decoding.
  if (par->width > kMaxVideoSide || par->height > kMaxVideoSide) {
    *why = "is " + SizeText(par->width, par->height) + ", larger than " + std::to_string(kMaxVideoSide);
    return false;
  }
  d->dec = avcodec_alloc_context3(codec);
  if (!d->dec || avcodec_parameters_to_context(d->dec, par) < 0) {
    *why = "cannot be read: out of memory";
    return false;
  }
  d->dec->thread_count = 1;
  d->dec->opaque = check;
  d->dec->get_buffer2 = CheckedBuffer;
  // max_pixels has the decoder itself refuse a picture whose area is over kMaxVideoSide squared,
  // in addition to the per-side check in CheckedBuffer.
  d->dec->max_pixels = static_cast<std::int64_t>(kMaxVideoSide) * kMaxVideoSide;
  if ((rc = avcodec_open2(d->dec, codec, nullptr)) < 0) {
    *why = "cannot be read: " + Error(rc);
    return false;
  }
  // Turns a decode error into why. A picture CheckedBuffer refused is named by its size, end of
  // input without a frame as holding no picture, and any other error by FFmpeg's text. The lambda
  // always returns false, so the callers return its result directly.
  auto failed = [&](int code) {
    *why = check->tooBig ? "is " + SizeText(check->width, check->height) + ", larger than " +
                               std::to_string(kMaxVideoSide)
                         : "cannot be read: " + (code == AVERROR_EOF ? std::string("it holds no picture") : Error(code));
    return false;
  };
  // A still is one packet, a few at most: a file that is more is read no
  // further than this for its first picture.
  constexpr int kMostPackets = 256;
  bool flushed = false;
  // Each pass first tries to receive a frame, then reads one more packet and sends it if it
  // belongs to the chosen stream. After end of input, or after kMostPackets packets, a null packet
  // flushes the decoder. The next receive that yields no frame then ends the loop through failed,
  // usually with AVERROR_EOF, reported as "it holds no picture".
  for (int packets = 0;;) {
    rc = avcodec_receive_frame(d->dec, d->frame);
    if (rc == 0) break;
    if (rc != AVERROR(EAGAIN) || flushed) return failed(rc);
    // A buffer refused while sending the last packet surfaces here as EAGAIN, and failed reports
    // it by size.
    if (check->tooBig) return failed(rc);
    // Past kMostPackets packets the file is treated as ended, so a long video costs at most 256
    // reads.
    rc = packets < kMostPackets ? av_read_frame(d->fmt, d->packet) : AVERROR_EOF;
    if (rc == AVERROR_EOF) {
      avcodec_send_packet(d->dec, nullptr);
      flushed = true;
      continue;
    }
    if (rc < 0) return failed(rc);
    ++packets;
    // Packets of other streams are counted and dropped. rc then keeps av_read_frame's non-negative
    // result, which the check below passes.
    if (d->packet->stream_index == stream) rc = avcodec_send_packet(d->dec, d->packet);
    av_packet_unref(d->packet);
    // EAGAIN from the send is not treated as a failure, and the next pass receives.
    if (rc < 0 && rc != AVERROR(EAGAIN)) return failed(rc);
  }
  // A non-positive side is refused here too, so the aspect fitting in LoadSlate never divides by
  // zero.
  if (d->frame->width <= 0 || d->frame->height <= 0 || d->frame->width > kMaxVideoSide ||
      d->frame->height > kMaxVideoSide) {
    *why = "is " + SizeText(d->frame->width, d->frame->height) + ", larger than " + std::to_string(kMaxVideoSide);
    return false;
  }
  return true;
}

// The range counts as full when the frame says so, or when its format is one of the JPEG-range YUV
// formats, which carry the range in the format itself.
bool FullRangeYuv(const AVFrame* f) {
  const AVPixelFormat pf = static_cast<AVPixelFormat>(f->format);
  return f->color_range == AVCOL_RANGE_JPEG || pf == AV_PIX_FMT_YUVJ420P || pf == AV_PIX_FMT_YUVJ422P ||
         pf == AV_PIX_FMT_YUVJ444P || pf == AV_PIX_FMT_YUVJ440P || pf == AV_PIX_FMT_YUVJ411P;
}

// The decoded picture scaled to w x h as RGBA, its colours multiplied by its
// alpha (composited on black).
bool ScaleToRgba(Decoded* d, int w, int h, std::string* why) {
  const AVFrame* f = d->frame;
  // Bicubic scaling with accurate rounding and full horizontal chroma interpolation. A failed
  // context or buffer is left for Decoded's destructor to free.
  d->sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_RGBA,
                          SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  d->rgba->format = AV_PIX_FMT_RGBA;
  d->rgba->width = w;
  d->rgba->height = h;
  if (!d->sws || av_frame_get_buffer(d->rgba, 0) < 0) {
    *why = "cannot be converted from its pixel format";
    return false;
  }
  // Uses the frame's own matrix when it names one and swscale's default when it does not. The
  // output is full-range RGB, the 1 after the destination table. Brightness is 0 and contrast and
  // saturation are 1<<16, which is 1.0 in 16.16 fixed point, so the colours are not adjusted.
  const int matrix = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : f->colorspace;
  sws_setColorspaceDetails(d->sws, sws_getCoefficients(matrix), FullRangeYuv(f), sws_getCoefficients(SWS_CS_DEFAULT),
                           1, 0, 1 << 16, 1 << 16);
  sws_scale(d->sws, f->data, f->linesize, 0, f->height, d->rgba->data, d->rgba->linesize);
  // Multiplies each colour by alpha with rounding, then makes alpha opaque. For example, red 200
  // at alpha 128 gives (200*128+127)/255 = 100.
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = d->rgba->data[0] + static_cast<std::ptrdiff_t>(y) * d->rgba->linesize[0];
    for (int x = 0; x < w; ++x, p += 4) {
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
      p[3] = 255;
    }
  }
  return true;
}

// Limited-range Y'CbCr of an RGB colour, by the matrix's red and blue weights.
struct Matrix {
  // The red and blue luma weights. Green's weight is whatever remains of 1.
  double kr, kb;
  // Luma from 0..255 RGB into 16..235: white gives 16+219 = 235 and black gives 16.
  std::uint8_t Y(double r, double g, double b) const {
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    return static_cast<std::uint8_t>(std::lround(16 + 219 * y / 255));
  }
  std::uint8_t U(double r, double g, double b) const {
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    // The blue difference is scaled so its full swing spans 16..240 around 128. With the BT.601
    // weights, pure blue has y = 29.07, so it gives 128 + 224*225.93/1.772/255 = 240. The clamp
    // only catches rounding.
    return static_cast<std::uint8_t>(std::clamp(std::lround(128 + 224 * (b - y) / (2 * (1 - kb)) / 255), 16L, 240L));
  }
  std::uint8_t V(double r, double g, double b) const {
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    return static_cast<std::uint8_t>(std::clamp(std::lround(128 + 224 * (r - y) / (2 * (1 - kr)) / 255), 16L, 240L));
  }
};

}  // namespace

// The layout is checked before the file is touched, so nothing is decoded for sizes that cannot
// hold the frame. Each failure puts the file's name in why.
bool LoadSlate(const std::string& path, int width, int height, int paddedWidth, int paddedHeight, bool planar,
               bool yv12, std::vector<std::uint8_t>* frame, std::string* why) {
  InitOnce();
  const std::string name = "the slate '" + path + "' ";
  // A padded frame is at most a block or so beyond the largest video.
  constexpr int kMostPadded = kMaxVideoSide + 256;
  // Planar frames need even padded sides, as each chroma plane is half a side each way. For
  // example, 1920x1080 padded to 1920x1088 passes, while 1921x1088 does not.
  if (width <= 0 || height <= 0 || width > kMaxVideoSide || height > kMaxVideoSide || paddedWidth < width ||
      paddedHeight < height || paddedWidth > kMostPadded || paddedHeight > kMostPadded ||
      (planar && (paddedWidth % 2 || paddedHeight % 2))) {
    *why = name + "cannot be laid out in a " + SizeText(width, height) + " frame padded to " +
           SizeText(paddedWidth, paddedHeight);
    return false;
  }
  std::error_code ec;
  // With an error code, status does not throw. Either an error or a not-found status counts as no
  // such file.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    *why = name + "cannot be read: there is no such file";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *why = name + "cannot be read: it is not a file";
    return false;
  }
  // The size is read before decoding, so an over-large or empty file is refused without opening
  // it.
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    *why = name + "cannot be read: " + ec.message();
    return false;
  }
  if (bytes > kMaxSlateBytes) {
    *why = name + "is " + std::to_string(bytes) + " bytes, larger than 64 MiB";
    return false;
  }
  if (bytes == 0) {
    *why = name + "cannot be read: it is empty";
    return false;
  }

  // Declared before any return below, so its destructor frees whatever DecodeFirst set up.
  Decoded d;
  SideCheck check;
  if (!d.packet || !d.frame || !d.rgba) {
    *why = name + "cannot be read: out of memory";
    return false;
  }
  std::string problem;
  if (!DecodeFirst(path, &d, &check, &problem)) {
    *why = name + problem;
    return false;
  }

  // Fitted inside width x height, its aspect kept, centred.
  const long long sw = d.frame->width, sh = d.frame->height;
  int fitW = width, fitH = height;
  // Compares the aspect ratios by cross-multiplying in 64 bits. A relatively wider picture fills
  // the width and a taller one the height, with the other side rounded and kept at least 1. For
  // example, 4000x3000 into 1920x1080: 4000*1080 < 3000*1920, so fitW = (4320000+1500)/3000 = 1440
  // and x0 = 240.
  if (sw * height >= sh * width) {
    fitH = static_cast<int>(std::clamp<long long>((sh * width + sw / 2) / sw, 1, height));
  } else {
    fitW = static_cast<int>(std::clamp<long long>((sw * height + sh / 2) / sh, 1, width));
  }
  const int x0 = (width - fitW) / 2, y0 = (height - fitH) / 2;
  if (!ScaleToRgba(&d, fitW, fitH, &problem)) {
    *why = name + problem;
    return false;
  }
  // The composited picture's pixel at (x, y) of width x height: black outside.
  auto pixel = [&](int x, int y) -> const std::uint8_t* {
    static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
    if (x < x0 || y < y0 || x >= x0 + fitW || y >= y0 + fitH) return kBlack;
    return d.rgba->data[0] + static_cast<std::ptrdiff_t>(y - y0) * d.rgba->linesize[0] +
           static_cast<std::ptrdiff_t>(x - x0) * 4;
  };

  const std::size_t pw = static_cast<std::size_t>(paddedWidth), ph = static_cast<std::size_t>(paddedHeight);
  if (planar) {
    frame->assign(pw * ph * 3 / 2, 0);
    // The matrix is chosen by the frame's size, not by the picture's.
    const Matrix m = SlateIsHd(width, height) ? Matrix{0.2126, 0.0722} : Matrix{0.299, 0.114};
    std::uint8_t* yPlane = frame->data();
    std::uint8_t* first = yPlane + pw * ph;
    std::uint8_t* second = first + pw * ph / 4;
    // I420 stores U then V and YV12 stores V then U, so only these two pointers swap.
    std::uint8_t* uPlane = yv12 ? second : first;
    std::uint8_t* vPlane = yv12 ? first : second;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = yPlane + static_cast<std::size_t>(y) * pw;
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = pixel(x, y);
        row[x] = m.Y(p[0], p[1], p[2]);
      }
    }
    // Chroma from the mean colour of each 2x2 block, the picture's own half
    // of a block at an odd edge.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int cy = 0; cy < ch; ++cy) {
      for (int cx = 0; cx < cw; ++cx) {
        double sum[3] = {0, 0, 0};
        int n = 0;
        // The bounds stop at the picture's edge. At width 5, cw is 3 and the last block reads only
        // column 4, so n is 2 or 1 and the mean stays the picture's own.
        for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
          for (int x = 2 * cx; x < std::min(2 * cx + 2, width); ++x, ++n) {
            const std::uint8_t* p = pixel(x, y);
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
          }
        }
        // Chroma rows are pw/2 bytes apart, matching the padded chroma plane.
        const std::size_t at = static_cast<std::size_t>(cy) * (pw / 2) + static_cast<std::size_t>(cx);
        uPlane[at] = m.U(sum[0] / n, sum[1] / n, sum[2] / n);
        vPlane[at] = m.V(sum[0] / n, sum[1] / n, sum[2] / n);
      }
    }
    // Each chroma plane is padded with half the stride and half the padded height of the luma
    // plane.
    PadPlane(yPlane, pw, width, height, paddedHeight);
    PadPlane(uPlane, pw / 2, cw, ch, paddedHeight / 2);
    PadPlane(vPlane, pw / 2, cw, ch, paddedHeight / 2);
    return true;
  }
  // BGRA bottom row first: the picture's top row is the frame's last.
  frame->assign(pw * ph * 4, 0);
  const std::size_t rowBytes = pw * 4, used = static_cast<std::size_t>(width) * 4;
  // top is the buffer's last row, where the picture's first row goes. Later rows move up from
  // there.
  std::uint8_t* top = frame->data() + (ph - 1) * rowBytes;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* dst = top - static_cast<std::size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x, dst += 4) {
      const std::uint8_t* p = pixel(x, y);
      dst[0] = p[2];
      dst[1] = p[1];
      dst[2] = p[0];
      dst[3] = 255;
    }
  }
  // Rows past the picture copy the used bytes of the picture's last row, at top -
  // (height-1)*rowBytes. Every row then repeats its last pixel out to the padded width.
  for (std::size_t y = 0; y < ph; ++y) {
    std::uint8_t* dst = top - y * rowBytes;
    if (y >= static_cast<std::size_t>(height)) std::memcpy(dst, top - static_cast<std::size_t>(height - 1) * rowBytes, used);
    for (std::size_t x = used; x < rowBytes; x += 4) std::memcpy(dst + x, dst + used - 4, 4);
  }
  return true;
}

}  // namespace vordic::host
