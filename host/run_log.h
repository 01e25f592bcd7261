#pragma once
// FFmpeg's messages on standard error as lines of the program's own
// ("tavrin: [h264] error while decoding MB 3 2"), and how much the run says:
// the level chosen with --loglevel.

#include <cstdarg>
#include <string>
#include <string_view>

namespace vordic::host {

enum class LogLevel { Quiet, Error, Warning, Info, Debug };

// quiet, error, warning, info or debug; false for anything else.
bool ParseLogLevel(std::string_view text, LogLevel* level);
const char* LogLevelName(LogLevel level);

// From now on FFmpeg's messages above level are left out, and the rest go to
// standard error as the program's own lines. Until it is called: errors only.
void SetLogLevel(LogLevel level);
LogLevel CurrentLogLevel();
// Whether the run's own notes (what is written where, damage, the summary)
// are said: from warning, the run's default, up.
bool NotesShown();

// While a progress line is redrawn on a terminal: a message clears it first,
// rather than being written over its end.
void SetProgressLineShown(bool shown);

// Seen before a message is written, and able to hold it back (false): how
// the reader counts its decoders' errors and hushes a thread of its own.
using LogObserver = bool (*)(void* avcl, int level, const char* format, va_list args);
// Installs the program's log callback in FFmpeg, once, with observer as the
// one observer (null for none).
void InstallFfmpegLog(LogObserver observer);

// One piece of FFmpeg's message as the text of a line, for the given context:
// "[h264] " before it when it starts a line (a context with a parent:
// "[mp4] [libx264] "), with no address, control characters as '?'.
std::string FfmpegLogText(void* avcl, const char* format, va_list args, bool startsLine);

}  // namespace vordic::host
