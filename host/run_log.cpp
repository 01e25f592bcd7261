#include "host/run_log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace vordic::host {
namespace {

std::atomic<LogLevel> g_level{LogLevel::Error};
std::atomic<LogObserver> g_observer{nullptr};
std::atomic<bool> g_lineShown{false};

// A line longer than this is cut: the log is for people, and its text may
// come from the input.
constexpr std::size_t kLongestLine = 1024;

// The line this thread has begun and not yet ended; FFmpeg logs some lines
// in pieces.
thread_local std::string t_pending;

int MostVerbose(LogLevel level) {
  switch (level) {
    case LogLevel::Quiet:
      return AV_LOG_QUIET;
    case LogLevel::Error:
      return AV_LOG_ERROR;
    case LogLevel::Warning:
      return AV_LOG_WARNING;
    case LogLevel::Info:
      return AV_LOG_INFO;
    case LogLevel::Debug:
      return AV_LOG_DEBUG;
  }
  return AV_LOG_ERROR;
}

const char* NameOf(void* ctx) {
  if (!ctx) return nullptr;
  const AVClass* c = *static_cast<const AVClass* const*>(ctx);
  if (!c) return nullptr;
  const char* name = c->item_name ? c->item_name(ctx) : c->class_name;
  return name ? name : c->class_name;
}

void WriteWhole(const std::string& line) {
  // One write a line: lines from several threads never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void OnFfmpegLog(void* avcl, int level, const char* format, va_list args) {
  if (const LogObserver observer = g_observer.load()) {
    va_list copy;
    va_copy(copy, args);
    const bool say = observer(avcl, level, format, copy);
    va_end(copy);
    if (!say) return;
  }
  // A trial the program makes hushes the whole log for its length.
  if (level > MostVerbose(g_level.load()) || av_log_get_level() == AV_LOG_QUIET) return;
  t_pending += FfmpegLogText(avcl, format, args, t_pending.empty());
  const bool ended = !t_pending.empty() && t_pending.back() == '\n';
  if (!ended && t_pending.size() < kLongestLine) return;
  std::string line = std::string(g_lineShown.load() ? "\r\033[K" : "") + "tavrin: " + std::move(t_pending);
  t_pending.clear();
  if (line.size() > kLongestLine + 16) line.resize(kLongestLine + 16);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  line += '\n';
  WriteWhole(line);
}

}  // namespace

bool ParseLogLevel(std::string_view text, LogLevel* level) {
  for (const LogLevel l : {LogLevel::Quiet, LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug}) {
    if (text == LogLevelName(l)) {
      *level = l;
      return true;
    }
  }
  return false;
}

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Quiet:
      return "quiet";
    case LogLevel::Error:
      return "error";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
  }
  return "error";
}

void SetLogLevel(LogLevel level) {
  g_level = level;
  InstallFfmpegLog(g_observer.load());
}

LogLevel CurrentLogLevel() { return g_level.load(); }

void SetProgressLineShown(bool shown) { g_lineShown = shown; }

bool NotesShown() { return g_level.load() >= LogLevel::Warning; }

void InstallFfmpegLog(LogObserver observer) {
  g_observer = observer;
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(OnFfmpegLog); });
}

std::string FfmpegLogText(void* avcl, const char* format, va_list args, bool startsLine) {
  std::string text;
  if (startsLine && avcl) {
    // As FFmpeg prefixes its lines, less the contexts' addresses, which mean
    // nothing to the reader.
    const AVClass* c = *static_cast<const AVClass* const*>(avcl);
    if (c && c->parent_log_context_offset) {
      void* const* parent = reinterpret_cast<void* const*>(static_cast<char*>(avcl) + c->parent_log_context_offset);
      if (const char* name = NameOf(*parent)) text += std::string("[") + name + "] ";
    }
    if (const char* name = NameOf(avcl)) text += std::string("[") + name + "] ";
  }
  char body[kLongestLine + 1];
  const int n = std::vsnprintf(body, sizeof body, format ? format : "", args);
  if (n > 0) text.append(body, std::min(static_cast<std::size_t>(n), kLongestLine));
  for (char& ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 && ch != '\n' && ch != '\t') ch = '?';
    if (u == 0x7f) ch = '?';
  }
  // Only a last newline ends the line; one inside it would start a line with
  // no name of the program before it.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\n') text[i] = ' ';
  }
  return text;
}

}  // namespace vordic::host
