/*
 * Parses and checks the times and cue texts given to a run, from the command line or a cue-list
 * file, and turns those times into output frame numbers. ParseMediaTime sorts a time text into a
 * frame number, seconds, a clock time or a timecode without knowing the rate. ResolveFrame later
 * converts it using the input's frame rate and, for timecodes, its starting timecode. SplitCue
 * splits TIME:ACTION[:ARG] texts, and ReadCueList reads a file of them, one per line or as a JSON
 * array, checking each through the same parsers so messages name the file and the line. Failures
 * are usage errors that end with the accepted forms.
 */
#include "host/cue_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/options.h"

namespace vordic::host {
namespace {

constexpr const char* kForms =
    "a time is a frame number (120), seconds (5s, 1.5s), a clock time (00:01:05.250) or a timecode "
    "(01:00:05:12, drop-frame 01:00:05;12)";

// Longer than any time can be; keeps messages short on hostile text.
constexpr std::size_t kMaxTimeText = 64;
// Whole seconds allowed in an "Ns" time; with nine decimals, the numerator 999999999 * 10^9 +
// 999999999 still fits a long long.
constexpr long long kMaxWholeSeconds = 999'999'999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Wholly decimal digits, minLen to maxLen of them, at most max in value.
bool Digits(std::string_view s, std::size_t minLen, std::size_t maxLen, long long max, long long* out) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  long long v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    // The test runs before multiplying: v*10+d stays at or below max exactly when v is at most
    // (max-d)/10. With max 99, v 9 and d 9 pass to give 99, while v 10 and d 0 are refused, since
    // 99/10 is 9.
    if (v > (max - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

[[noreturn]] void NotATime(std::string_view text, std::string_view what, std::string_view reason = {}) {
  std::string shown(text.substr(0, kMaxTimeText));
  if (text.size() > kMaxTimeText) shown += "...";
  std::string message = std::string(what) + ": '" + shown + "' is not a time";
  if (!reason.empty()) message += " (" + std::string(reason) + ")";
  FailUsage(message + "; " + kForms);
}

// Digits then an optional '.' and 1 to 9 digits, as num/den seconds.
bool DecimalSeconds(std::string_view s, long long maxWhole, long long* num, long long* den) {
  // "1.5" gives whole 1, frac 5 and scale 10, so 15/10; "2" gives 2/1. The fraction keeps every
  // digit written, so "1.50" becomes 150/100.
  const auto dot = s.find('.');
  long long whole = 0, frac = 0, scale = 1;
  if (!Digits(s.substr(0, dot), 1, 18, maxWhole, &whole)) return false;
  if (dot != std::string_view::npos) {
    const std::string_view f = s.substr(dot + 1);
    if (!Digits(f, 1, 9, 999'999'999, &frac)) return false;
    for (std::size_t i = 0; i < f.size(); ++i) scale *= 10;
  }
  *num = whole * scale + frac;
  *den = scale;
  return true;
}

// HH:MM:SS:FF with ':' throughout, ';' before FF, or ';' throughout.
// Reason set when the shape is right but a field is out of range.
bool TimecodeFields(std::string_view text, Timecode* tc, std::string* reason) {
  std::string_view field[4];
  char sep[3] = {};
  std::size_t pos = 0;
  // The first three fields each end at a ':' or ';', and the fourth must run to the end, so a
  // timecode has exactly three separators.
  for (int i = 0; i < 4; ++i) {
    const auto at = text.find_first_of(":;", pos);
    if (i < 3) {
      if (at == std::string_view::npos) return false;
      sep[i] = text[at];
      field[i] = text.substr(pos, at - pos);
      pos = at + 1;
    } else {
      if (at != std::string_view::npos) return false;
      field[i] = text.substr(pos);
    }
  }
  bool drop = false;
  // "01:00:05;12" and "01;00;05;12" are drop-frame and "01:00:05:12" is not; mixes such as
  // "01;00:05:12" are not a timecode shape.
  if (sep[0] == ':' && sep[1] == ':') {
    drop = sep[2] == ';';
  } else if (sep[0] == ';' && sep[1] == ';' && sep[2] == ';') {
    drop = true;
  } else {
    return false;
  }
  long long h = 0, m = 0, s = 0, f = 0;
  // Hours take one or two digits, minutes and seconds exactly two, and frames two or three; the
  // frame's range is left to TimecodeFrames, which knows the rate.
  if (!Digits(field[0], 1, 2, 99, &h) || !Digits(field[1], 2, 2, 99, &m) || !Digits(field[2], 2, 2, 99, &s) ||
      !Digits(field[3], 2, 3, 999, &f)) {
    return false;
  }
  // Only this case sets reason, so the caller can tell a timecode with a bad field from text of
  // another shape.
  if (m > 59 || s > 59) {
    *reason = "minutes and seconds go from 00 to 59";
    return false;
  }
  *tc = Timecode{static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(f), drop};
  return true;
}

std::string RateText(FrameRate rate) {
  if (rate.den == 1) return std::to_string(rate.num);
  // Rounded to the nearest hundredth: 30000/1001 gives 2997, shown as 29.97, and 5/2 gives 250,
  // shown as 2.5 once the trailing zero is dropped.
  const long long hundredths =
      static_cast<long long>((static_cast<__int128>(rate.num) * 100 + rate.den / 2) / rate.den);
  std::string out = std::to_string(hundredths / 100);
  const long long frac = hundredths % 100;
  if (frac != 0) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02lld", frac);
    out += ".";
    out += buf[1] == '0' ? std::string(1, buf[0]) : std::string(buf);
  }
  return out;
}

std::string TimecodeText(const Timecode& tc) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%c%02d", tc.h, tc.m, tc.s, tc.dropFrame ? ';' : ':', tc.f);
  return buf;
}

bool RateOk(FrameRate rate, std::string* why) {
  constexpr long long kMax = 1LL << 31;
  // Both parts run from 1 to 2^31, so no later division is by zero and the products taken in 128
  // bits stay in range.
  if (rate.num < 1 || rate.den < 1 || rate.num > kMax || rate.den > kMax) {
    *why = "the frame rate " + std::to_string(rate.num) + "/" + std::to_string(rate.den) + " is not a usable rate";
    return false;
  }
  return true;
}

// The frame number a timecode label counts to from 00:00:00:00 at rate.
bool TimecodeFrames(const Timecode& tc, FrameRate rate, long long* frames, std::string* why) {
  // Labels count whole frames a second at the rate rounded to nearest: 30000/1001 gives
  // 61001/2002, which is 30, and 24000/1001 gives 24.
  const long long nominal = static_cast<long long>((static_cast<__int128>(rate.num) * 2 + rate.den) / (2 * rate.den));
  const std::string label = TimecodeText(tc);
  if (nominal < 1) {
    *why = "timecode " + label + " cannot be counted at " + RateText(rate) + " fps, under one frame a second";
    return false;
  }
  if (tc.f >= nominal) {
    *why = "timecode " + label + " has frame " + std::to_string(tc.f) + ", but at " + RateText(rate) +
           " fps the frames of a second go from 00 to " + std::to_string(nominal - 1);
    return false;
  }
  long long drops = 0;
  if (tc.dropFrame) {
    // Compared by cross-multiplying, so only ratios equal to 30000/1001 or 60000/1001 count as
    // 29.97 or 59.94.
    if (rate.num * 1001 == rate.den * 30000) {
      drops = 2;
    } else if (rate.num * 1001 == rate.den * 60000) {
      drops = 4;
    } else {
      *why = "timecode " + label + " is drop-frame (';'), which is only for 29.97 and 59.94 fps; this input runs at " +
             RateText(rate) + " fps: write its frames after ':'";
      return false;
    }
    // At 29.97, the first label of minute 1 is 00:01:00;02, since ;00 and ;01 are skipped.
    if (tc.s == 0 && tc.m % 10 != 0 && tc.f < drops) {
      *why = "there is no drop-frame label " + label + ": at " + RateText(rate) + " fps the first " +
             std::to_string(drops) + " frame numbers of each minute are skipped, except every tenth minute";
      return false;
    }
  }
  const long long minutes = tc.h * 60LL + tc.m;
  *frames = (minutes * 60 + tc.s) * nominal + tc.f - drops * (minutes - minutes / 10);
  return true;
}

// First byte at or after which text is not valid UTF-8 or holds a NUL; npos when none.
std::size_t FirstBadByte(std::string_view s, bool* isNul) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) {
      *isNul = true;
      return i;
    }
    *isNul = false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    // Lead bytes C0, C1 and F5 to FF are never valid. The narrowed second-byte bounds refuse
    // overlong forms after E0 and F0, surrogates after ED, and code points above U+10FFFF after
    // F4.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte.
    if (s.size() - i < static_cast<std::size_t>(len)) return i;
    for (int k = 1; k < len; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

int LineAt(std::string_view s, std::size_t offset) {
  int line = 1;
  // Counts the newlines before offset, so an offset past the end counts the whole text.
  for (std::size_t i = 0; i < offset && i < s.size(); ++i) line += s[i] == '\n';
  return line;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A cue text's bounds, bytes, action and time; the reason otherwise.
bool CheckCue(const std::string& text, std::string* reason) {
  // Cheapest check first: the byte bound, then the encoding, then parsing. A UsageError thrown by
  // the parsers becomes reason, so the caller can put the file and the line in front of it.
  if (text.size() > static_cast<std::size_t>(kMaxCueTextBytes)) {
    *reason =
        "a cue is at most " + std::to_string(kMaxCueTextBytes) + " bytes, this one is " + std::to_string(text.size());
    return false;
  }
  bool nul = false;
  if (FirstBadByte(text, &nul) != std::string_view::npos) {
    *reason = nul ? "the cue holds a NUL byte" : "the cue is not valid UTF-8";
    return false;
  }
  try {
    const std::string what = "cue " + text;
    const CueText cue = SplitCue(text, what);
    ParseMediaTime(cue.time, what);
  } catch (const UsageError& e) {
    *reason = e.message;
    return false;
  }
  return true;
}

// Whole file, regular and at most kMaxCueListBytes, read without waiting on
// FIFOs or devices.
bool ReadSmallFile(const std::string& path, std::string* content, std::string* why) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and the regular-file test
  // below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = path + ": cannot be opened: " + std::strerror(errno);
    return false;
  }
  // Closes the descriptor on every return that follows.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = path + ": not a regular file; a cue list is a file of cues";
    return false;
  }
  const std::string tooLarge = path + ": a cue list is at most " + std::to_string(kMaxCueListBytes) + " bytes";
  if (st.st_size > kMaxCueListBytes) {
    *why = tooLarge + ", this one is " + std::to_string(static_cast<long long>(st.st_size));
    return false;
  }
  // One byte more than allowed tells a file that grew since fstat.
  content->assign(static_cast<std::size_t>(kMaxCueListBytes) + 1, '\0');
  std::size_t got = 0;
  // Reads until the buffer is full or the file ends; interrupted reads are retried.
  while (got < content->size()) {
    const ssize_t n = ::read(fd, content->data() + got, content->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = path + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > static_cast<std::size_t>(kMaxCueListBytes)) {
    *why = tooLarge;
    return false;
  }
  content->resize(got);
  return true;
}

bool LineCues(const std::string& path, std::string_view content, std::vector<CueLine>* cues, std::string* why) {
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos < content.size()) {
    // lineNo counts every line, blank and comment lines included, so messages match an editor's
    // line numbers.
    ++lineNo;
    const auto end = content.find('\n', pos);
    std::string_view line = content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? content.size() : end + 1;
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // A '#' starts a trailing comment only after a space or tab, so "5s:apply:take#2.png" keeps
    // its '#'.
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
        line = line.substr(0, i);
        break;
      }
    }
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    const std::string where = path + ":" + std::to_string(lineNo) + ": ";
    // Checked before each cue is added, so a list of exactly kMaxCueListCues cues passes, and one
    // cue more fails on its own line.
    if (cues->size() >= static_cast<std::size_t>(kMaxCueListCues)) {
      *why = where + "a cue list holds at most " + std::to_string(kMaxCueListCues) + " cues";
      return false;
    }
    std::string text(line), reason;
    if (!CheckCue(text, &reason)) {
      *why = where + reason;
      return false;
    }
    cues->push_back({lineNo, std::move(text)});
  }
  return true;
}

// Refuses nesting deeper than maxDepth without recursing, and notes the line
// each top-level array item starts on.
bool ScanJson(std::string_view s, int maxDepth, std::vector<int>* itemLines, int* badLine) {
  int depth = 0, line = 1;
  bool inString = false, escape = false, expectItem = false;
  // Quotes and backslash escapes are tracked so that brackets inside strings, as in "a[b", leave
  // depth unchanged.
  for (char c : s) {
    if (c == '\n') ++line;
    if (inString) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (IsSpace(c)) continue;
    // The first non-space byte after the opening '[' or a top-level ',' marks an item's start; a
    // ']' there means no item, as in [] or a trailing comma.
    if (depth == 1 && expectItem && c != ']') {
      itemLines->push_back(line);
      expectItem = false;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Refused here before the recursive parse ever sees the text; an array of flat objects needs
      // only two levels.
      if (++depth > maxDepth) {
        *badLine = line;
        return false;
      }
      if (depth == 1) expectItem = true;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 1) {
      expectItem = true;
    }
  }
  return true;
}

// An object item as the --cue text it stands for.
bool ObjectCue(const nlohmann::json& item, std::string* text, std::string* reason) {
  const nlohmann::json *at = nullptr, *action = nullptr, *title = nullptr, *seconds = nullptr;
  // Every key must be one of the four; an unknown one stops the item and is cut to 64 bytes in the
  // message.
  for (auto it = item.begin(); it != item.end(); ++it) {
    const std::string& key = it.key();
    if (key == "at") {
      at = &it.value();
    } else if (key == "action") {
      action = &it.value();
    } else if (key == "title") {
      title = &it.value();
    } else if (key == "seconds") {
      seconds = &it.value();
    } else {
      *reason =
          "unknown key \"" + key.substr(0, 64) + "\"; a cue object has \"at\", \"action\", \"title\" and \"seconds\"";
      return false;
    }
  }
  std::string when;
  if (at && at->is_string()) {
    when = at->get<std::string>();
  } else if (at && at->is_number_unsigned()) {
    when = std::to_string(at->get<unsigned long long>());
  } else {
    *reason = "\"at\" is the cue's time, a string such as \"00:01:05.250\" or a frame number";
    return false;
  }
  if (!action || !action->is_string() || (*action != "apply" && *action != "fadeout" && *action != "remove")) {
    *reason = "\"action\" is \"apply\", \"fadeout\" or \"remove\"";
    return false;
  }
  const std::string verb = action->get<std::string>();
  try {
    // Parsed here so the message names "at"; CheckCue parses the assembled text again.
    ParseMediaTime(when, "\"at\"");
  } catch (const UsageError& e) {
    *reason = e.message;
    return false;
  }
  *text = when + ":" + verb;
  if (verb == "apply") {
    if (seconds) {
      *reason = "\"seconds\" goes with fadeout and remove, not apply";
      return false;
    }
    if (title && title->is_string()) {
      *text += ":" + title->get<std::string>();
    } else if (title && title->is_number_unsigned()) {
      *text += ":" + std::to_string(title->get<unsigned long long>());
    } else {
      *reason = "apply needs \"title\", a file name or the number of a --title";
      return false;
    }
    return true;
  }
  if (title) {
    *reason = "\"title\" goes with apply, not " + verb;
    return false;
  }
  if (seconds && seconds->is_string()) {
    *text += ":" + seconds->get<std::string>();
  } else if (seconds && seconds->is_number()) {
    const double v = seconds->get<double>();
    if (!std::isfinite(v) || v < 0) {
      *reason = "\"seconds\" is a number of seconds from 0";
      return false;
    }
    char buf[64];
    // to_chars gives the shortest text that reads back as the same double, so 1.5 stays "1.5".
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    *text += ":" + std::string(buf, r.ptr);
  } else if (seconds) {
    *reason = "\"seconds\" is a number of seconds from 0";
    return false;
  }
  return true;
}

bool JsonCues(const std::string& path, std::string_view content, std::vector<CueLine>* cues, std::string* why) {
  constexpr int kMaxDepth = 4;
  std::vector<int> itemLines;
  int badLine = 0;
  // Runs first so the depth limit holds before the recursive parse; it also gathers each item's
  // starting line for messages.
  if (!ScanJson(content, kMaxDepth, &itemLines, &badLine)) {
    *why = path + ":" + std::to_string(badLine) + ": nested deeper than " + std::to_string(kMaxDepth) +
           " levels; a cue list is an array of strings or of flat objects";
    return false;
  }
  nlohmann::json list;
  try {
    list = nlohmann::json::parse(content.begin(), content.end());
  } catch (const nlohmann::json::parse_error& e) {
    // Only the text after the bracketed prefix is kept, cut to 200 bytes.
    std::string what = e.what();
    const auto bracket = what.find("] ");
    if (bracket != std::string::npos) what = what.substr(bracket + 2);
    if (what.size() > 200) what = what.substr(0, 200) + "...";
    // The parser's byte position is stepped back one, but never below 0, before its line is
    // counted.
    const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
    *why = path + ":" + std::to_string(LineAt(content, at)) + ": not a valid JSON cue list: " + what;
    return false;
  } catch (const nlohmann::json::exception& e) {
    *why = path + ": not a valid JSON cue list: " + std::string(e.what()).substr(0, 200);
    return false;
  }
  if (!list.is_array()) {
    *why = path + ": a JSON cue list is an array";
    return false;
  }
  // Checked before any item is converted.
  if (list.size() > static_cast<std::size_t>(kMaxCueListCues)) {
    *why = path + ": a cue list holds at most " + std::to_string(kMaxCueListCues) + " cues, this one " +
           std::to_string(list.size());
    return false;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const nlohmann::json& item = list[i];
    const std::string where = path + ": item " + std::to_string(i + 1) + ": ";
    std::string text, reason;
    if (item.is_string()) {
      text = item.get<std::string>();
    } else if (item.is_object()) {
      if (!ObjectCue(item, &text, &reason)) {
        *why = where + reason;
        return false;
      }
    } else {
      *why = where + "a cue is a string such as \"5s:apply:title.png\" or an object with \"at\" and \"action\"";
      return false;
    }
    if (!CheckCue(text, &reason)) {
      *why = where + reason;
      return false;
    }
    cues->push_back({i < itemLines.size() ? itemLines[i] : 0, std::move(text)});
  }
  return true;
}

}  // namespace

MediaTime ParseMediaTime(std::string_view text, std::string_view what) {
  MediaTime t;
  // Kept cut to kMaxTimeText bytes; the next test refuses longer text, so a time that parses
  // always keeps its whole text.
  t.text = std::string(text.substr(0, kMaxTimeText));
  if (text.empty() || text.size() > kMaxTimeText) NotATime(text, what);
  // Any ':' or ';' means a timecode or a clock time, and the four-field timecode is tried first.
  if (text.find_first_of(":;") != std::string_view::npos) {
    std::string reason;
    if (TimecodeFields(text, &t.timecode, &reason)) {
      t.kind = MediaTime::Kind::Timecode;
      return t;
    }
    // A timecode shape with a bad field is reported with its reason instead of being retried as a
    // clock time.
    if (!reason.empty()) NotATime(text, what, reason);
    // H:MM:SS[.fff]
    const auto c1 = text.find(':');
    const auto c2 = text.find(':', c1 + 1);
    long long h = 0, m = 0, s = 0, den = 1;
    // A clock time has exactly two ':' and no ';'.
    if (c2 == std::string_view::npos || text.find(';') != std::string_view::npos ||
        text.find(':', c2 + 1) != std::string_view::npos || !Digits(text.substr(0, c1), 1, 2, 99, &h) ||
        !Digits(text.substr(c1 + 1, c2 - c1 - 1), 2, 2, 99, &m)) {
      NotATime(text, what);
    }
    const std::string_view sec = text.substr(c2 + 1);
    const auto dot = sec.find('.');
    // The first test only requires two whole-second digits, and DecimalSeconds then reads them
    // with the fraction. "00:01:05.250" gives s 5250 and den 1000, so num is (0 + 60) * 1000 +
    // 5250 = 65250 over 1000, which is 65.25 seconds.
    if (!Digits(sec.substr(0, dot), 2, 2, 99, &s) || !DecimalSeconds(sec, 99, &s, &den)) NotATime(text, what);
    // s/den is the whole seconds, so 59.999 passes and 60.0 fails.
    if (m > 59 || s / den > 59) NotATime(text, what, "minutes and seconds go from 00 to 59");
    t.kind = MediaTime::Kind::Seconds;
    t.num = (h * 3600 + m * 60) * den + s;
    t.den = den;
    return t;
  }
  if (text.back() == 's') {
    const std::string_view body = text.substr(0, text.size() - 1);
    if (!DecimalSeconds(body, kMaxWholeSeconds, &t.num, &t.den)) {
      // Digits, maybe a '.' and digits: the right shape, out of range.
      const auto dot = body.find('.');
      const std::string_view whole = body.substr(0, dot);
      const std::string_view frac = dot == std::string_view::npos ? std::string_view("0") : body.substr(dot + 1);
      if (!whole.empty() && !frac.empty() && std::all_of(whole.begin(), whole.end(), IsDigit) &&
          std::all_of(frac.begin(), frac.end(), IsDigit)) {
        NotATime(text, what, "seconds go up to " + std::to_string(kMaxWholeSeconds) + " with at most 9 decimals");
      }
      NotATime(text, what);
    }
    t.kind = MediaTime::Kind::Seconds;
    return t;
  }
  // Otherwise the text is a plain frame number; all digits but too large gets its own reason.
  if (!Digits(text, 1, kMaxTimeText, kMaxCueFrame, &t.frame)) {
    if (std::all_of(text.begin(), text.end(), IsDigit)) {
      NotATime(text, what, "frame numbers go up to " + std::to_string(kMaxCueFrame));
    }
    NotATime(text, what);
  }
  t.kind = MediaTime::Kind::Frame;
  return t;
}

bool ResolveFrame(const MediaTime& t, FrameRate rate, const std::optional<Timecode>& start, long long* frame,
                  std::string* why) {
  // The rate is checked first, so no branch below divides by zero.
  if (!RateOk(rate, why)) return false;
  switch (t.kind) {
    case MediaTime::Kind::Frame:
      if (t.frame < 0 || t.frame > kMaxCueFrame) {
        *why = "frame " + std::to_string(t.frame) + " is outside 0 to " + std::to_string(kMaxCueFrame);
        return false;
      }
      *frame = t.frame;
      return true;
    case MediaTime::Kind::Seconds: {
      if (t.num < 0 || t.den < 1) {
        *why = "'" + t.text + "' is not a time from 0";
        return false;
      }
      const __int128 n = static_cast<__int128>(t.num) * rate.num;
      const __int128 d = static_cast<__int128>(t.den) * rate.den;
      // Rounds up to the first frame at or after the time: 1.5s at 30000/1001 is 15*30000 /
      // (10*1001), about 44.96, so frame 45.
      const __int128 f = (n + d - 1) / d;
      if (f > kMaxCueFrame) {
        *why = "'" + t.text + "' is past frame " + std::to_string(kMaxCueFrame) + " at " + RateText(rate) + " fps";
        return false;
      }
      *frame = static_cast<long long>(f);
      return true;
    }
    case MediaTime::Kind::Timecode: {
      long long at = 0, from = 0;
      if (!TimecodeFrames(t.timecode, rate, &at, why)) return false;
      // Without a starting timecode the label counts from 00:00:00:00; with one, frames count from
      // the input's first frame.
      if (start) {
        if (start->dropFrame != t.timecode.dropFrame) {
          *why = "timecode " + TimecodeText(t.timecode) + " is " + (t.timecode.dropFrame ? "drop-frame" : "non-drop") +
                 " but the input's timecode " + TimecodeText(*start) + " is " +
                 (start->dropFrame ? "drop-frame: write its frames after ';'" : "non-drop: write its frames after ':'");
          return false;
        }
        std::string startWhy;
        if (!TimecodeFrames(*start, rate, &from, &startWhy)) {
          *why = "the input's starting timecode does not fit its rate: " + startWhy;
          return false;
        }
      }
      // This can only hold when from is above 0, that is when start is set.
      if (at < from) {
        *why = "timecode " + TimecodeText(t.timecode) + " is before the input's first frame, whose timecode is " +
               TimecodeText(*start);
        return false;
      }
      *frame = at - from;
      return true;
    }
  }
  *why = "unknown kind of time";
  return false;
}

std::optional<Timecode> ParseTimecodeTag(std::string_view text) {
  Timecode tc;
  std::string reason;
  // Any failure, of shape or range, gives no timecode, and the reason is dropped.
  if (text.size() > kMaxTimeText || !TimecodeFields(text, &tc, &reason)) return std::nullopt;
  return tc;
}

std::string FrameTimeText(long long frame, FrameRate rate) {
  std::string unused;
  if (!RateOk(rate, &unused)) return "--:--:--.---";
  const bool negative = frame < 0;
  const __int128 f = negative ? -static_cast<__int128>(frame) : frame;
  // Milliseconds rounded down: frame 45 at 30000/1001 is 45*1001*1000/30000 = 1501.5, shown as
  // 00:00:01.501. Hours are not wrapped, so past 99 they take more digits.
  const __int128 wide = f * rate.den * 1000 / rate.num;
  if (wide > LLONG_MAX) return "--:--:--.---";
  const long long ms = static_cast<long long>(wide);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld.%03lld", negative ? "-" : "", ms / 3'600'000, ms / 60'000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

CueText SplitCue(std::string_view text, std::string_view what) {
  std::size_t pos = 0;
  while (true) {
    // Fields are tried left to right, and the first that names an action ends the time. A time may
    // therefore hold ':' and the arg may hold more, as when "00:01:05.250:apply:a:b.png" gives
    // time "00:01:05.250", action apply and arg "a:b.png".
    const auto colon = text.find(':', pos);
    const std::string_view field = text.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
    if (field == "apply" || field == "fadeout" || field == "remove") {
      // pos 0 or 1 means the action is the first field or follows an empty one, so there is no
      // time before it.
      if (pos <= 1) {
        FailUsage(std::string(what) + ": the cue needs a time before " + std::string(field) +
                  " (TIME:apply:TITLE, TIME:fadeout[:S] or TIME:remove[:S])");
      }
      CueText cue;
      // pos - 1 leaves out the ':' before the action.
      cue.time = std::string(text.substr(0, pos - 1));
      cue.action = std::string(field);
      // A ':' right after the action still sets hasArg, with an empty arg.
      if (colon != std::string_view::npos) {
        cue.hasArg = true;
        cue.arg = std::string(text.substr(colon + 1));
      }
      return cue;
    }
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  FailUsage(std::string(what) +
            ": the action is apply, fadeout or remove (TIME:apply:TITLE, TIME:fadeout[:S] or TIME:remove[:S])");
}

bool ReadCueList(const std::string& path, std::vector<CueLine>* cues, std::string* why) {
  std::string content;
  if (!ReadSmallFile(path, &content, why)) return false;
  std::string_view body = content;
  // A byte-order mark from editors that write one.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  bool nul = false;
  // The whole body is checked once so the message can give a line; each cue is checked again on
  // its own later.
  const std::size_t bad = FirstBadByte(body, &nul);
  if (bad != std::string_view::npos) {
    *why = path + ":" + std::to_string(LineAt(body, bad)) + ": " +
           (nul ? "a NUL byte; a cue list is text" : "not valid UTF-8; a cue list is UTF-8 text");
    return false;
  }
  std::vector<CueLine> read;
  std::size_t first = 0;
  while (first < body.size() && IsSpace(body[first])) ++first;
  // A body whose first non-space byte is '[' is a JSON array; anything else is the line form, and
  // an empty file reads as no cues.
  const bool ok =
      first < body.size() && body[first] == '[' ? JsonCues(path, body, &read, why) : LineCues(path, body, &read, why);
  if (!ok) return false;
  *cues = std::move(read);
  return true;
}

}  // namespace vordic::host
