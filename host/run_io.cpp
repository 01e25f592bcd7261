#include "host/run_io.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "host/test_pattern.h"
#include "platform/dshow/media_type.h"

namespace vordic::host {
namespace {

constexpr int kPatternWidth = 1280, kPatternHeight = 720;
constexpr long kPatternFrames = 300;

std::string DefaultOutput() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  return std::string("tavrin-") + stamp + ".mp4";
}

}  // namespace

bool RunInput::Open(const RunOptions& o) {
  pattern_ = o.input.empty();
  converters_ = o.converters;
  width_ = kPatternWidth;
  height_ = kPatternHeight;
  if (!pattern_) {
    std::string why;
    if (!reader_.Open(o.input, o.raw, &why)) {
      std::fprintf(stderr, "tavrin: cannot open input '%s': %s\n", o.input.c_str(), why.c_str());
      return false;
    }
    width_ = reader_.width();
    height_ = reader_.height();
    rate_ = reader_.rate();
    planar_ = reader_.planar420();
  }
  if (width_ % 8 != 0 || height_ % 2 != 0) {
    std::fprintf(stderr,
                 "tavrin: the overlay needs a width divisible by 8 and an even height; '%s' is %dx%d.\n"
                 "Scale it first, for example: ffmpeg -i INPUT -vf scale=%d:%d ...\n",
                 o.input.c_str(), width_, height_, std::max(8, width_ / 8 * 8), std::max(2, height_ / 2 * 2));
    return false;
  }
  // Watched in the console, the pattern plays until it is stopped.
  limit_ = pattern_ && o.frames < 0 ? (o.consolePort >= 0 ? -1 : kPatternFrames) : o.frames;
  if (limit_ >= 0 && !o.cues.empty() && o.cues.back().frame >= limit_) {
    std::fprintf(stderr, "tavrin: cue '%s' is past the end of the video (%ld frames)\n", o.cues.back().text.c_str(),
                 limit_);
    return false;
  }
  frameTime_ = static_cast<REFERENCE_TIME>(10000000LL * rate_.den / rate_.num);
  return true;
}

bool RunInput::Produce(long index, std::uint8_t* out, std::int64_t* start, std::string* why) {
  if (pattern_) {
    DrawTestPattern(index, width_, height_, out, direct());
    *start = index * frameTime_;
    return true;
  }
  return reader_.Next(out, start, why, direct());
}

AM_MEDIA_TYPE RunInput::MediaType() const {
  const GUID subtype = !planar_ ? MEDIASUBTYPE_RGB32 : direct() ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_I420;
  return MakeVideoType(subtype, width_, height_, frameTime_);
}

int RunOutput::Open(const RunOptions& o, const RunInput& input) {
  name_ = o.output.empty() ? DefaultOutput() : o.output;
  frameTime_ = input.frameTime();
  yv12_ = input.direct();
  width_ = input.width();
  height_ = input.height();
  std::string why;
  const std::string format = o.output == "-" && o.format.empty() ? "yuv4mpegpipe" : (o.output == "-" ? o.format : "");
  std::vector<std::string> notes;
  bool usage = false;
  if (!writer_.Open(name_, format, input.width(), input.height(), input.rate(), o.encoding, input.reader(), &notes,
                    &usage, &why)) {
    std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", name_.c_str(), why.c_str());
    return usage ? 2 : 1;
  }
  for (const std::string& n : notes) std::fprintf(stderr, "tavrin: %s\n", n.c_str());
  if (!o.quiet && name_ != "-") std::fprintf(stderr, "tavrin: writing %s\n", name_.c_str());
  return 0;
}

RunOutput::~RunOutput() { Drain(); }

HRESULT RunOutput::WriteFrame(long index, const std::uint8_t* data, IMediaSample* sample) {
  if (failed_) return E_FAIL;
  REFERENCE_TIME start = 0, stop = 0;
  if (sample->GetTime(&start, &stop) != S_OK) start = index * frameTime_;
  sample->AddRef();
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { WriteQueued(); });
    queue_.push_back({sample, data, start});
  }
  changed_.notify_all();
  return S_OK;
}

void RunOutput::WriteQueued() {
  for (;;) {
    Queued q;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      q = queue_.front();
      queue_.pop_front();
    }
    // After a failure the rest are let go unwritten.
    if (!failed_) {
      bool ok;
      if (!yv12_) {
        ok = writer_.Write(q.data, q.start, &writeError_);
      } else {
        // The overlay's own sample, written in the output's plane order without a copy.
        const std::size_t luma = static_cast<std::size_t>(width_) * height_;
        ok = writer_.Write(q.data, q.data + luma + luma / 4, q.data + luma, q.start, &writeError_);
      }
      if (!ok) failed_ = true;
    }
    q.sample->Release();
  }
}

void RunOutput::Drain() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool RunOutput::Close(std::string* why, bool wholeInput) {
  Drain();
  return writer_.Close(why, wholeInput);
}

}  // namespace vordic::host
