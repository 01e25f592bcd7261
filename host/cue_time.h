#pragma once
// Times as users write them for cues and ranges (a frame number, seconds, a
// clock time, a timecode), resolved to frames exactly in integers; the
// splitting of cue texts; and cue lists read from files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vordic::host {

// HH:MM:SS:FF, or HH:MM:SS;FF counted drop-frame.
struct Timecode {
  int h = 0, m = 0, s = 0, f = 0;
  bool dropFrame = false;
};

struct MediaTime {
  enum class Kind { Frame, Seconds, Timecode };
  Kind kind = Kind::Frame;
  long long frame = 0;              // Frame
  long long num = 0, den = 1;       // Seconds: num/den exactly; a clock time becomes this
  vordic::host::Timecode timecode;  // Timecode
  std::string text;                 // as given
};

// The largest frame number a time may name or resolve to.
constexpr long long kMaxCueFrame = 1LL << 40;

// FRAME, 5s / 1.5s, H:MM:SS[.fff] or HH:MM:SS:FF / HH:MM:SS;FF (also
// HH;MM;SS;FF). A UsageError naming what and the forms otherwise.
MediaTime ParseMediaTime(std::string_view text, std::string_view what);

struct FrameRate {
  long long num = 0, den = 1;  // e.g. 30000/1001
};

// The frame a time names at rate, counting from the input's first frame.
// Seconds name the first frame starting at or after them. A timecode counts
// from start, the input's own starting timecode (00:00:00:00 without one),
// at the rate's nominal frame count (30 for 30000/1001); drop-frame only at
// 30000/1001 and 60000/1001. False with why when the time cannot be a frame
// of this input.
bool ResolveFrame(const MediaTime& t, FrameRate rate, const std::optional<Timecode>& start, long long* frame,
                  std::string* why);

// An input's "timecode" tag: "01:00:00:00", or "01:00:00;00" for drop-frame.
std::optional<Timecode> ParseTimecodeTag(std::string_view text);

// frame's start as HH:MM:SS.mmm, milliseconds rounded down.
std::string FrameTimeText(long long frame, FrameRate rate);

// TIME:ACTION[:ARG], split at the first ':'-separated field that is apply,
// fadeout or remove; everything after that action's ':' is the argument.
struct CueText {
  std::string time, action, arg;
  bool hasArg = false;
};
// A UsageError naming what when there is no action or no time before it.
CueText SplitCue(std::string_view text, std::string_view what);

// One cue of a list, as a --cue text, with the line it starts on.
struct CueLine {
  int line = 0;
  std::string text;
};

// Bounds of a cue list.
constexpr long long kMaxCueListBytes = 1 << 20;
constexpr int kMaxCueListCues = 10000;
constexpr int kMaxCueTextBytes = 4096;

// A cue list: one cue per line ('#' comments, blank lines, CRLF allowed), or,
// when it starts with '[', a JSON array of cue texts or of objects
// {"at": TIME, "action": ACTION, "title": TITLE, "seconds": S}. Each cue's
// time and action are checked here. False with why ("FILE:LINE: ...", or
// "FILE: item N: ..." for a JSON item) when the list cannot be read whole.
bool ReadCueList(const std::string& path, std::vector<CueLine>* cues, std::string* why);

}  // namespace vordic::host
