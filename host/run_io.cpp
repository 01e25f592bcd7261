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

// The file a name stands for as FFmpeg reads it; empty for standard input or
// output and for anything a protocol opens ("rtmp://...", "pipe:1").
std::string PlainPath(const std::string& name) {
  if (name.empty() || name == "-") return {};
  if (name.rfind("file:", 0) == 0) return name.substr(5);
  const std::size_t end = name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  if (end != std::string::npos && name[end] == ':') return {};
  return name;
}

// Where a file output ends up: a link is followed to the file it names, so
// that the link still leads to the recording, and the path made absolute, so
// that no part of it reads as a protocol.
fs::path Destination(const std::string& path) {
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path absolute = fs::absolute(p, ec);
  if (ec) return p;
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : resolved;
}

// An empty file beside final, named for it and hidden: ".NAME.tavrin-XXXXXX.part".
bool CreatePartial(const fs::path& final, std::string& partial, std::string* why) {
  constexpr std::size_t kMaxName = 255;
  const std::string tail = ".tavrin-XXXXXX.part";
  std::string base = final.filename().string();
  if (1 + base.size() + tail.size() > kMaxName) base.resize(kMaxName - 1 - tail.size());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + base + tail;
    for (std::size_t i = name.size() - 11; i < name.size() - 5; ++i) name[i] = kLetters[letter(pick)];
    const fs::path path = final.parent_path() / name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      partial = path.string();
      return true;
    }
    if (errno != EEXIST) {
      *why = std::strerror(errno);  // as opening the file itself would say
      return false;
    }
  }
  *why = "cannot find a free name beside it for the file being written";
  return false;
}

// rename, failing with EEXIST rather than replacing a file that is there.
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without it: a hard link is refused just the same.
  if (link(from, to) == 0) {
    unlink(from);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
  struct stat there {};
  if (lstat(to, &there) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

// The muxer the output goes through, as RunOutput::Open chooses it; empty
// when the name says none.
std::string OutputFormat(const RunOptions& o) {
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
    if (!reader_.Open(o.input, o.raw, &why)) {
      std::fprintf(stderr, "tavrin: cannot open input '%s': %s\n", o.input.c_str(), why.c_str());
      return false;
    }
    // A player turns the pictures as the display matrix says; where the
    // output cannot say so, they are turned here.
    if (reader_.rotation() != 0 || reader_.mirrored()) {
      const std::string format = OutputFormat(o);
      if (!CarriesDisplayMatrix(format)) {
        reader_.TurnUpright();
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
  AM_MEDIA_TYPE mt = MakeVideoType(subtype, paddedWidth_, paddedHeight_, frameTime_);
  // The picture within the padded frame, where the overlay places titles.
  if (paddedWidth_ != width_ || paddedHeight_ != height_) mt.VideoInfo()->rcSource = {0, 0, width_, height_};
  return mt;
}

bool RunOutput::Prepare(const RunOptions& o) {
  name_ = o.output.empty() ? DefaultOutput() : o.output;
  final_.clear();
  const std::string path = PlainPath(name_);
  if (path.empty()) return true;
  struct stat out {};
  if (stat(path.c_str(), &out) == 0) {
    if (S_ISDIR(out.st_mode)) {
      std::fprintf(stderr, "tavrin: cannot write '%s': it is a folder\n", name_.c_str());
      return false;
    }
    // A device, a named pipe or a socket is written as it is.
    if (!S_ISREG(out.st_mode)) return true;
    std::vector<std::pair<const char*, std::string>> reads = {{"input", o.input}, {"session", o.session}};
    for (const std::string& t : o.titles) reads.emplace_back("title", t);
    for (const Cue& c : o.cues) {
      if (c.kind == Cue::Apply) reads.emplace_back("title", c.title);
    }
    for (const auto& [what, name] : reads) {
      const std::string read = PlainPath(name);
      struct stat in {};
      if (!read.empty() && stat(read.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        std::fprintf(stderr, "tavrin: the output '%s' is the same file as the %s '%s'; give another output\n",
                     name_.c_str(), what, name.c_str());
        return false;
      }
    }
    if (o.overwrite != 1) {
      std::fprintf(stderr, "tavrin: the output '%s' exists; give -y/--overwrite to replace it\n", name_.c_str());
      return false;
    }
    replace_ = true;
    replacedMode_ = static_cast<int>(out.st_mode & 07777);
  }
  final_ = Destination(path).string();
  return true;
}

int RunOutput::Open(const RunOptions& o, const RunInput& input) {
  frameTime_ = input.frameTime();
  yv12_ = input.direct();
  width_ = input.paddedWidth();
  height_ = input.paddedHeight();
  std::string why;
  std::string format = !o.outputContainer.empty() ? o.outputContainer
                       : o.output == "-"           ? (o.format.empty() ? "yuv4mpegpipe" : o.format)
                                                   : "";
  std::string target = name_;
  // A file is written under a name of its own and takes its name only once
  // finished, so that until then whatever had the name is still whole. The
  // container is named, since the name written to says none; an image
  // sequence, a playlist with its segments or a name FFmpeg knows no
  // container for goes as it is.
  if (!final_.empty()) {
    const std::string named = o.outputContainer.empty() ? SingleFileFormat(final_) : o.outputContainer;
    if (!named.empty() && WritesOneFile(named)) {
      format = named;
      if (!CreatePartial(final_, partial_, &why)) {
        std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", name_.c_str(), why.c_str());
        return 1;
      }
      target = partial_;
    }
  }
  std::vector<std::string> notes;
  bool usage = false;
  if (!writer_.Open(target, format, input.width(), input.height(), input.rate(), o.encoding, input.reader(), &notes,
                    &usage, &why)) {
    RemovePartial();
    std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", name_.c_str(), why.c_str());
    return usage ? 2 : 1;
  }
  for (const std::string& n : notes) std::fprintf(stderr, "tavrin: %s\n", n.c_str());
  if (!o.quiet && name_ != "-") std::fprintf(stderr, "tavrin: writing %s\n", name_.c_str());
  return 0;
}

RunOutput::~RunOutput() {
  Drain();
  // Never closed: the run stopped before its first frame.
  RemovePartial();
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
  const bool closed = writer_.Close(why, wholeInput);
  if (partial_.empty()) return closed;
  if (closed) return PutInPlace(why);
  if (written_ == 0) {
    RemovePartial();
  } else {
    // Unfinished, it may not play; but it is all there is of the recording.
    *why += "; what was written is kept in '" + std::exchange(partial_, {}) + "'";
  }
  return false;
}

bool RunOutput::PutInPlace(std::string* why) {
  const std::string partial = std::exchange(partial_, {});
  // On the disk before it takes the name, so that a crash cannot leave the
  // name with nothing behind it where a whole file was.
  if (const int fd = open(partial.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    fsync(fd);
    close(fd);
  }
  if (replacedMode_ >= 0) chmod(partial.c_str(), static_cast<mode_t>(replacedMode_));
  // Without -y a file that took the name meanwhile is kept too.
  const int rc = replace_ ? rename(partial.c_str(), final_.c_str()) : RenameNoReplace(partial.c_str(), final_.c_str());
  if (rc != 0) {
    const int error = errno;
    *why = (error == EEXIST ? "'" + final_ + "' appeared while the run wrote"
                            : "cannot name it '" + final_ + "': " + std::strerror(error)) +
           "; the recording is kept in '" + partial + "'";
    return false;
  }
  if (const int dir = open(fs::path(final_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

void RunOutput::RemovePartial() {
  if (!partial_.empty()) unlink(partial_.c_str());
  partial_.clear();
}

}  // namespace vordic::host
