#include "host/run_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "host/output_target.h"
#include "host/run_progress.h"
#include "host/slate.h"
#include "host/test_pattern.h"
#include "platform/dshow/media_type.h"

namespace vordic::host {
namespace {

namespace fs = std::filesystem;

constexpr int kPatternWidth = 1280, kPatternHeight = 720;
constexpr long kPatternFrames = 300;

std::string DefaultOutput() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  return std::string("tavrin-") + stamp + ".mp4";
}

// The muxer the output goes through, as RunOutput::Open chooses it; empty
// when the name says none. Of several, the first that cannot carry the
// clip's rotation, so that every output shows the pictures alike.
std::string OutputFormat(const RunOptions& o) {
  if (o.outputContainers.size() > 1) {
    for (const std::string& c : o.outputContainers) {
      if (!CarriesDisplayMatrix(c)) return c;
    }
    return o.outputContainers.front();
  }
  if (!o.outputContainer.empty()) return o.outputContainer;
  if (o.output == "-") return o.format.empty() ? "yuv4mpegpipe" : o.format;
  return SingleFileFormat(o.output.empty() ? DefaultOutput() : o.output);
}

}  // namespace

bool RunInput::Open(const RunOptions& o) {
  pattern_ = o.input.empty();
  converters_ = o.converters;
  width_ = kPatternWidth;
  height_ = kPatternHeight;
  if (!pattern_) {
    std::string why;
    InputOptions raw = o.raw;
    if (o.start) {
      raw.startFrame = [this, &o](Rational rate, const std::string& timecode, std::int64_t* frame, std::string* why) {
        long long at = 0;
        if (!ResolveFrame(*o.start, {rate.num, rate.den}, ParseTimecodeTag(timecode), &at, why)) {
          *why = "--start " + o.start->text + ": " + *why;
          return false;
        }
        *frame = startFrame_ = at;
        return true;
      };
    }
    if (!reader_.Open(o.input, raw, &why)) {
      std::fprintf(stderr, "tavrin: cannot open input '%s': %s\n", o.input.c_str(), why.c_str());
      return false;
    }
    // A player turns the pictures as the display matrix says; where the
    // output cannot say so, they are turned here.
    if (reader_.rotation() != 0 || reader_.mirrored()) {
      const std::string format = OutputFormat(o);
      if (!CarriesDisplayMatrix(format)) {
        reader_.TurnUpright();
        upright_ = true;
        std::fprintf(stderr, "tavrin: the %s output cannot carry the clip's rotation; its pictures are turned upright\n",
                     format.empty() ? "chosen" : format.c_str());
      } else {
        viewTurn_ = reader_.turn();
      }
    }
    width_ = reader_.width();
    height_ = reader_.height();
    rate_ = reader_.rate();
    planar_ = reader_.planar420();
  }
  // The overlay takes widths in eighths and even heights: other frames go
  // through it padded, and are cropped back as they are written.
  paddedWidth_ = (width_ + 7) / 8 * 8;
  paddedHeight_ = (height_ + 1) / 2 * 2;
  if (!pattern_) reader_.PadTo(paddedWidth_, paddedHeight_);
  // Watched in the console, the pattern plays until it is stopped.
  limit_ = pattern_ && o.frames < 0 ? (o.consolePort >= 0 ? -1 : kPatternFrames) : o.frames;
  if (o.duration) {
    long long frames = 0;
    std::string why;
    if (!ResolveFrame(*o.duration, {rate_.num, rate_.den}, std::nullopt, &frames, &why)) {
      std::fprintf(stderr, "tavrin: --duration %s: %s\n", o.duration->text.c_str(), why.c_str());
      return false;
    }
    // A time shorter than a frame still asks for one.
    frames = std::max(frames, 1LL);
    if (limit_ < 0 || frames < limit_) limit_ = static_cast<long>(frames);
  }
  // As long as the input says it is, to the limit.
  const long long stated = pattern_ || IsLiveInput(o.input, o.raw.format) ? -1 : reader_.knownFrames();
  knownFrames_ = limit_ < 0 ? stated : stated < 0 ? limit_ : std::min<long long>(stated, limit_);
  frameTime_ = static_cast<REFERENCE_TIME>(10000000LL * rate_.den / rate_.num);
  if (!pattern_ && o.realtime != 0 && IsLiveInput(o.input, o.raw.format)) return OpenFeed(o);
  if (!o.slate.empty()) {
    std::fprintf(stderr, "tavrin: the slate '%s' is shown only while a live input is lost; '%s' is not live\n",
                 o.slate.c_str(), o.input.empty() ? "the test pattern" : o.input.c_str());
    return false;
  }
  return true;
}

bool RunInput::OpenFeed(const RunOptions& o) {
  const int shownWidth = width_, shownHeight = height_;
  const bool turned = upright_;
  const bool planar = planar_;
  const int paddedWidth = paddedWidth_, paddedHeight = paddedHeight_;
  const std::string url = o.input;
  const InputOptions raw = o.raw;
  // The same input again, laid out as the show's frames are; a feed that comes
  // back at another size waits until it is back at the show's.
  auto reopen = [=](VideoReader& r, std::string* why) {
    if (!r.Open(url, raw, why)) return false;
    if (turned) r.TurnUpright();
    if (r.width() != shownWidth || r.height() != shownHeight || r.planar420() != planar) {
      *why = "it came back at " + std::to_string(r.width()) + "x" + std::to_string(r.height()) +
             ", and the show is " + std::to_string(shownWidth) + "x" + std::to_string(shownHeight);
      return false;
    }
    r.PadTo(paddedWidth, paddedHeight);
    return true;
  };
  auto notice = [this, url](const std::string& event, const std::string& text) {
    std::fprintf(stderr, "tavrin: input '%s': %s\n", url.c_str(), text.c_str());
    std::fflush(stderr);
    std::lock_guard lock(noticeMutex_);
    if (notice_) notice_(event, text);
  };
  feed_ = std::make_unique<LiveFeed>(reader_, reader_.frameBytes(), direct(), reopen, notice);
  if (!o.slate.empty()) {
    std::vector<std::uint8_t> slate;
    std::string why;
    if (!LoadSlate(o.slate, width_, height_, paddedWidth_, paddedHeight_, planar_, direct(), &slate, &why)) {
      std::fprintf(stderr, "tavrin: %s\n", why.c_str());
      return false;
    }
    feed_->SetSlate(std::move(slate));
  }
  // Read from now on, so that the sender is never kept waiting.
  feed_->Start();
  return true;
}

void RunInput::Interrupt() {
  if (feed_) feed_->Stop();
  reader_.Interrupt();
}

void RunInput::OnFeedEvent(LiveFeed::Notice notice) {
  std::lock_guard lock(noticeMutex_);
  notice_ = std::move(notice);
}

std::optional<FeedReading> RunInput::feedReading() const {
  if (!feed_) return std::nullopt;
  return feed_->Read();
}

bool RunInput::Produce(long index, std::uint8_t* out, std::int64_t* start, std::string* why) {
  if (pattern_) {
    DrawTestPattern(index, width_, height_, out, direct());
    *start = index * frameTime_;
    return true;
  }
  if (feed_) {
    // On the show's own clock, whatever the feed's times: continuous across
    // a loss and a return.
    *start = index * frameTime_;
    feed_->Take(out, *start);
    return true;
  }
  return reader_.Next(out, start, why, direct());
}

AM_MEDIA_TYPE RunInput::MediaType() const {
  const GUID subtype = !planar_ ? MEDIASUBTYPE_RGB32 : direct() ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_I420;
  AM_MEDIA_TYPE mt = MakeVideoType(subtype, paddedWidth_, paddedHeight_, frameTime_);
  // The picture within the padded frame, where the overlay places titles.
  if (paddedWidth_ != width_ || paddedHeight_ != height_) mt.VideoInfo()->rcSource = {0, 0, width_, height_};
  return mt;
}

bool RunOutput::Prepare(const RunOptions& o) { return outputs_.Prepare(o, DefaultOutput()); }

int RunOutput::Open(const RunOptions& o, const RunInput& input) {
  frameTime_ = input.frameTime();
  yv12_ = input.direct();
  width_ = input.paddedWidth();
  height_ = input.paddedHeight();
  std::vector<MuxTarget> targets;
  OutputHooks* hooks = nullptr;
  if (const int status = outputs_.Begin(o, &InterruptFlag(), &targets, &hooks); status != 0) return status;
  std::vector<std::string> notes;
  bool usage = false;
  std::string why;
  // A live input's sound follows the show's clock.
  OutputOptions encoding = o.encoding;
  encoding.liveInput = input.live();
  if (!writer_.Open(targets, hooks, input.width(), input.height(), input.rate(), encoding, input.reader(), &notes,
                    &usage, &why)) {
    outputs_.Abandon();
    std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", name().c_str(), outputs_.Reason(why).c_str());
    return usage ? 2 : 1;
  }
  for (const std::string& n : notes) std::fprintf(stderr, "tavrin: %s\n", n.c_str());
  const int status = outputs_.Opened(o);
  if (status != 0) outputs_.Abandon();
  return status;
}

RunOutput::~RunOutput() {
  Drain();
  // Never closed: the run stopped before its first frame.
  outputs_.Abandon();
}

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
      // The sample, padded or not, written without a copy: in the output's
      // plane order, and at the picture's own size.
      const std::size_t luma = static_cast<std::size_t>(width_) * height_, chroma = luma / 4;
      const std::uint8_t* u = q.data + luma + (yv12_ ? chroma : 0);
      const std::uint8_t* v = q.data + luma + (yv12_ ? 0 : chroma);
      const bool ok = writer_.Write(q.data, u, v, width_, width_ / 2, q.start, &writeError_);
      if (!ok) failed_ = true;
      if (ok) ++written_;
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
  outputs_.Finishing();
  const bool closed = writer_.Close(why, wholeInput);
  return outputs_.Finish(closed, written_ > 0, why);
}

}  // namespace vordic::host
