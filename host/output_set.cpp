#include "host/output_set.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "host/output_target.h"
#include "host/run_log.h"
#include "platform/fs/atomic_file.h"

namespace vordic::host {
namespace {

namespace fs = std::filesystem;

std::string AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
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
fs::path FinalPath(const std::string& path) {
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

// Whether the muxer opens what it writes itself (a playlist and its segments,
// a device), so that no context is opened for it by name.
bool OpensItsOwn(const std::string& format) {
  const AVOutputFormat* f = format.empty() ? nullptr : av_guess_format(format.c_str(), nullptr, nullptr);
  return f && (f->flags & AVFMT_NOFILE);
}

std::string Joined(const std::vector<std::string>& items, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
  }
  return text;
}

}  // namespace

struct OutputSet::Destination {
  std::string name;       // as given
  std::string container;  // as the command line settled it; may be empty for a file
  std::string format;     // the muxer the writer is given
  std::string target;     // what that muxer opens: the partial name, or the output
  // A file output: where it ends up (links followed), and where it is
  // written until then; both empty otherwise.
  std::string final, partial;
  bool replace = false;
  int replacedMode = -1;  // the permissions of the file replaced
  bool linked = false;    // a live stream sent through link
  bool ownOpen = false;   // its muxer opens its files itself
  std::unique_ptr<OutputLink> link;
  AVIOContext* pb = nullptr;       // what its muxer writes to, while open
  std::vector<std::string> taken;  // the --output-option keys its protocol took
  enum class Is { Waiting, Writing, Failed, Done } is = Is::Waiting;
  std::string error;
};

OutputSet::OutputSet() = default;

OutputSet::~OutputSet() {
  // Left open by a writer that never finished (a tee frees its outputs'
  // contexts without closing them).
  for (auto& d : outputs_) {
    if (!d->pb) continue;
    if (d->link) {
      FreeLinkContext(&d->pb);
    } else {
      avio_closep(&d->pb);
    }
  }
  for (auto& d : outputs_) d->link.reset();
}

void OutputSet::OnEvent(std::function<void(const std::string&)> event) {
  // Waits for a call under way, so that whoever unhooks may go.
  std::lock_guard lock(eventMutex_);
  event_ = std::move(event);
}

void OutputSet::Say(const std::string& text) {
  std::fprintf(stderr, "tavrin: %s\n", text.c_str());
  std::fflush(stderr);
  std::lock_guard lock(eventMutex_);
  if (event_) event_(text);
}

bool OutputSet::Prepare(const RunOptions& o, const std::string& fallback) {
  outputs_.clear();
  std::vector<std::string> names = o.outputs;
  if (names.empty()) names.push_back(o.output.empty() ? fallback : o.output);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto d = std::make_unique<Destination>();
    d->name = names[i];
    d->container = i < o.outputContainers.size() ? o.outputContainers[i] : i == 0 ? o.outputContainer : "";
    if (!PrepareOne(o, *d)) return false;
    outputs_.push_back(std::move(d));
  }
  if (names.size() > 1) {
    for (std::string& n : names) {
      if (n == "-") n = "standard output";
    }
  }
  names_ = Joined(names, " and ");
  return true;
}

bool OutputSet::PrepareOne(const RunOptions& o, Destination& d) {
  const std::string path = PlainPath(d.name);
  if (path.empty()) return true;
  struct stat out {};
  if (stat(path.c_str(), &out) == 0) {
    if (S_ISDIR(out.st_mode)) {
      std::fprintf(stderr, "tavrin: cannot write '%s': it is a folder\n", d.name.c_str());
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
                     d.name.c_str(), what, name.c_str());
        return false;
      }
    }
    if (o.overwrite != 1) {
      std::fprintf(stderr, "tavrin: the output '%s' exists; give -y/--overwrite to replace it\n", d.name.c_str());
      return false;
    }
    d.replace = true;
    d.replacedMode = static_cast<int>(out.st_mode & 07777);
  }
  d.final = FinalPath(path).string();
  return true;
}

int OutputSet::Begin(const RunOptions& o, const std::atomic<bool>* stop, std::vector<MuxTarget>* targets,
                     OutputHooks** hooks) {
  stop_ = stop;
  options_ = o.encoding.outputOptions;
  const bool several = outputs_.size() > 1;
  for (auto& dp : outputs_) {
    Destination& d = *dp;
    d.format = !d.container.empty() ? d.container : d.name == "-" ? (o.format.empty() ? "yuv4mpegpipe" : o.format) : "";
    d.target = d.name;
    // A file is written under a name of its own and takes its name only once
    // finished, so that until then whatever had the name is still whole. The
    // container is named, since the name written to says none; an image
    // sequence, a playlist with its segments or a name FFmpeg knows no
    // container for goes as it is.
    if (!d.final.empty()) {
      const std::string named = d.container.empty() ? SingleFileFormat(d.final) : d.container;
      if (!named.empty() && WritesOneFile(named)) {
        d.format = named;
        std::string why;
        if (!CreatePartial(d.final, d.partial, &why)) {
          std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", d.name.c_str(), why.c_str());
          if (!several) return 1;
          std::lock_guard lock(mutex_);
          d.is = Destination::Is::Failed;
          d.error = why;
          continue;
        }
        d.target = d.partial;
      }
    }
    d.linked = Reconnects(d.name, d.format);
    d.ownOpen = OpensItsOwn(d.format);
  }
  hooked_ = several || std::any_of(outputs_.begin(), outputs_.end(), [](const auto& d) { return d->linked; });
  // A pipe whose reader goes fails as that output alone, rather than ending
  // the process and the others with it.
  if (several && std::any_of(outputs_.begin(), outputs_.end(),
                             [](const auto& d) { return d->name == "-" || OutputScheme(d->name) == "pipe"; })) {
    signal(SIGPIPE, SIG_IGN);
  }
  targets->clear();
  for (auto& d : outputs_) {
    if (d->is == Destination::Is::Failed) continue;
    if (hooked_ && d->target == "-") d->target = "pipe:1";
    MuxTarget t{d->target, d->format, {}};
    if (hooked_) {
      for (const auto& [key, value] : options_) {
        if (MuxerHasOption(d->format, key)) t.options.emplace_back(key, value);
      }
    }
    targets->push_back(std::move(t));
  }
  if (targets->empty()) {
    std::fprintf(stderr, "tavrin: none of the outputs can be written\n");
    return 1;
  }
  *hooks = hooked_ ? this : nullptr;
  return 0;
}

int OutputSet::Open(const char* url, int flags, AVIOContext** pb, AVDictionary** options) {
  const auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& d) {
    return !d->ownOpen && d->is == Destination::Is::Waiting && d->target == url;
  });
  if (found == outputs_.end()) {
    // A file the muxer names itself, such as a playlist's segment.
    return avio_open2(pb, url, flags, nullptr, options);
  }
  Destination& d = **found;
  if (d.linked) {
    auto link = std::make_unique<OutputLink>(
        d.name, ConnectTo(d.target, options_, [&d](std::vector<std::string> keys) { d.taken = std::move(keys); }),
        [this](const std::string& text) { Say(text); }, stop_);
    std::string why;
    const bool started = link->Start(&why);
    {
      std::lock_guard lock(mutex_);
      d.link = std::move(link);
    }
    if (!started) {
      Fail(d, why);
      return AVERROR(EIO);
    }
    *pb = NewLinkContext(*d.link);
    if (!*pb) {
      Fail(d, "not enough memory");
      return AVERROR(ENOMEM);
    }
  } else {
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : options_) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    const int rc = avio_open2(pb, url, flags, nullptr, &dict);
    if (rc >= 0) {
      for (const auto& [key, value] : options_) {
        if (!av_dict_get(dict, key.c_str(), nullptr, 0)) d.taken.push_back(key);
      }
    }
    av_dict_free(&dict);
    if (rc < 0) {
      Fail(d, AvError(rc));
      return rc;
    }
  }
  std::lock_guard lock(mutex_);
  d.pb = *pb;
  d.is = Destination::Is::Writing;
  return 0;
}

int OutputSet::Close(AVIOContext* pb) {
  const auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& d) { return d->pb == pb; });
  if (!pb || found == outputs_.end()) {
    avio_close(pb);
    return 0;
  }
  Destination& d = **found;
  d.pb = nullptr;
  std::string reason;
  if (d.link) {
    avio_flush(pb);
    d.link->Boundary();
    const OutputState state = d.link->State();
    if (state.failed) reason = state.error;
    FreeLinkContext(&pb);
    d.link->Shutdown();
  } else {
    avio_flush(pb);
    const int error = pb->error;
    const int rc = avio_close(pb);
    if (error < 0) {
      reason = AvError(error);
    } else if (rc < 0) {
      reason = AvError(rc);
    }
  }
  // Closed before the end: its muxer failed and was left behind.
  if (reason.empty() && !finishing_) reason = "its muxer failed";
  if (!reason.empty()) {
    Fail(d, reason);
    return AVERROR(EIO);
  }
  std::lock_guard lock(mutex_);
  d.is = Destination::Is::Done;
  return 0;
}

void OutputSet::Boundary() {
  for (auto& d : outputs_) {
    if (!d->link || !d->pb) continue;
    avio_flush(d->pb);
    d->link->Boundary();
  }
}

void OutputSet::Fail(Destination& d, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (d.is == Destination::Is::Failed) return;
    d.is = Destination::Is::Failed;
    d.error = reason;
  }
  if (outputs_.size() < 2 || abandoned_) return;  // one output: the run says why as it stops
  if (!opened_) {
    Say("cannot write '" + d.name + "': " + reason);
    return;
  }
  const bool others =
      std::any_of(outputs_.begin(), outputs_.end(), [](const auto& o) { return o->is == Destination::Is::Writing; });
  Say("output '" + d.name + "' failed: " + reason + (others && !finishing_ ? "; the other outputs go on" : ""));
}

std::string OutputSet::Reason(const std::string& why) const {
  std::lock_guard lock(mutex_);
  if (outputs_.size() == 1 && outputs_.front()->is == Destination::Is::Failed && !outputs_.front()->error.empty()) {
    return outputs_.front()->error;
  }
  return why;
}

int OutputSet::Opened(const RunOptions& o) {
  opened_ = true;
  for (auto& d : outputs_) {
    // The header is all in the link's hands once its context is flushed.
    if (d->link && d->pb) {
      avio_flush(d->pb);
      d->link->HeaderWritten();
      d->link->Boundary();
    }
    std::lock_guard lock(mutex_);
    if (d->is == Destination::Is::Waiting && (!hooked_ || d->ownOpen)) d->is = Destination::Is::Writing;
  }
  if (hooked_) {
    // Each output took the options it knows; one that none knows is a
    // mistake worth stopping for.
    for (const auto& option : options_) {
      const std::string& key = option.first;
      const bool used = std::any_of(outputs_.begin(), outputs_.end(), [&](const auto& d) {
        return MuxerHasOption(d->format, key) || ProtocolHasOption(d->name, key) ||
               std::find(d->taken.begin(), d->taken.end(), key) != d->taken.end();
      });
      if (used) continue;
      if (outputs_.size() == 1) {
        std::fprintf(stderr, "tavrin: cannot write '%s': the %s output takes no option '%s'\n",
                     outputs_.front()->name.c_str(), outputs_.front()->format.c_str(), key.c_str());
      } else {
        std::fprintf(stderr, "tavrin: no output takes the option '%s' (--output-option)\n", key.c_str());
      }
      return 2;
    }
  }
  if (NotesShown()) {
    for (const auto& d : outputs_) {
      if (d->is == Destination::Is::Writing && d->name != "-") {
        std::fprintf(stderr, "tavrin: writing %s\n", d->name.c_str());
      }
    }
  }
  return 0;
}

void OutputSet::Finishing() { finishing_ = true; }

bool OutputSet::PutInPlace(Destination& d, std::string* why) {
  const std::string partial = std::exchange(d.partial, {});
  // On the disk before it takes the name, so that a crash cannot leave the
  // name with nothing behind it where a whole file was.
  if (const int fd = open(partial.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    fsync(fd);
    close(fd);
  }
  if (d.replacedMode >= 0) chmod(partial.c_str(), static_cast<mode_t>(d.replacedMode));
  // Without -y a file that took the name meanwhile is kept too.
  const int rc =
      d.replace ? rename(partial.c_str(), d.final.c_str())
                : vordic::fs::RenameNoReplace(partial.c_str(), d.final.c_str());
  if (rc != 0) {
    const int error = errno;
    *why = (error == EEXIST ? "'" + d.final + "' appeared while the run wrote"
                            : "cannot name it '" + d.final + "': " + std::strerror(error)) +
           "; the recording is kept in '" + partial + "'";
    return false;
  }
  if (const int dir = open(fs::path(d.final).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool OutputSet::Finish(bool closed, bool wrote, std::string* why) {
  if (!hooked_) {
    Destination& d = *outputs_.front();
    {
      std::lock_guard lock(mutex_);
      d.is = closed ? Destination::Is::Done : Destination::Is::Failed;
      if (!closed) d.error = *why;
    }
    if (d.partial.empty()) return closed;
    if (closed) return PutInPlace(d, why);
    if (!wrote) {
      unlink(d.partial.c_str());
      d.partial.clear();
    } else {
      // Unfinished, it may not play; but it is all there is of the recording.
      *why += "; what was written is kept in '" + std::exchange(d.partial, {}) + "'";
    }
    return false;
  }
  std::vector<std::string> problems;
  for (auto& dp : outputs_) {
    Destination& d = *dp;
    if (d.is == Destination::Is::Writing && (closed || d.ownOpen)) {
      std::lock_guard lock(mutex_);
      d.is = closed ? Destination::Is::Done : Destination::Is::Failed;
      if (!closed) d.error = "it was not finished";
    }
    if (d.is == Destination::Is::Done) {
      std::string problem;
      if (!d.partial.empty() && !PutInPlace(d, &problem)) problems.push_back("the output '" + d.name + "': " + problem);
    } else if (!d.partial.empty()) {
      struct stat st {};
      const bool kept = wrote && stat(d.partial.c_str(), &st) == 0 && st.st_size > 0;
      if (!kept) unlink(d.partial.c_str());
      if (d.is == Destination::Is::Failed || kept) {
        problems.push_back("the output '" + d.name +
                           "' failed: " + (d.error.empty() ? "it was not finished" : d.error) +
                           (kept ? "; what was written is kept in '" + d.partial + "'" : ""));
      }
      d.partial.clear();
    } else if (d.is == Destination::Is::Failed) {
      problems.push_back("the output '" + d.name + "' failed: " + d.error);
    }
    if (d.link && !d.link->State().failed) {
      const OutputState s = d.link->State();
      const std::string dropped = std::to_string(s.bytesDropped) + " bytes were dropped while it was lost";
      if (s.reconnects > 0) {
        Say("output '" + d.name + "' came back " + std::to_string(s.reconnects) +
            (s.reconnects == 1 ? " time; " : " times; ") + dropped);
      } else if (s.bytesDropped > 0) {
        Say("output '" + d.name + "' was lost and did not come back; " + dropped);
      }
    }
  }
  if (problems.empty()) return closed;
  const std::string text = Joined(problems, "; ");
  *why = why->empty() ? text : *why + "; " + text;
  return false;
}

void OutputSet::Abandon() {
  abandoned_ = true;
  for (auto& d : outputs_) {
    if (!d->partial.empty()) unlink(d->partial.c_str());
    d->partial.clear();
  }
}

std::string OutputSet::CompleteNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (outputs_.size() < 2) return {};
  for (const auto& d : outputs_) {
    if (d->is == Destination::Is::Done) names.push_back(d->name == "-" ? "standard output" : d->name);
  }
  return Joined(names, " and ");
}

std::vector<OutputState> OutputSet::States() const {
  std::lock_guard lock(mutex_);
  std::vector<OutputState> states;
  for (const auto& d : outputs_) {
    OutputState s;
    if (d->link) s = d->link->State();
    s.name = d->name;
    s.live = d->linked;
    if (!d->link) s.connected = d->is == Destination::Is::Writing;
    if (d->is == Destination::Is::Failed) {
      s.failed = true;
      s.connected = false;
      s.error = d->error;
    }
    if (d->is == Destination::Is::Done) s.connected = false;
    states.push_back(std::move(s));
  }
  return states;
}

}  // namespace vordic::host
