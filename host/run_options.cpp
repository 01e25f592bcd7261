/*
 * Turns the command line of "tavrin run" into a RunOptions and settles what depends on several
 * flags together. RunFlags builds, once, a table of flags, each with its help text and a lambda
 * that checks one value and stores it. ParseRunOptions hands that table to ParseFlags, then
 * cross-checks the results: the two tokens, every output's container and destination, the progress
 * destination, live encoding and --start. SettleTitlesAndCues runs later: it reads the session
 * into o.record, fills template titles, turns cue indexes into paths, and picks session folders
 * and a first cue. ResolveCues turns each cue's time into a frame once the rate, timecode and
 * start are known.
 */
#include "host/run_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "host/flag_table.h"
#include "host/options.h"
#include "host/live_input.h"
#include "host/output_target.h"
#include "host/register_command.h"
#include "host/session_command.h"
#include "host/title_fields.h"
#include "overlay/title_image.h"
#include "platform/com/fixed_string.h"
#include "session/session_file.h"
#include "session/session_files.h"
#include "session/session_folders.h"
#include "session/title_properties.h"

namespace vordic::host {

std::string RunUsage() {
  // The usage line lists the flags in this order: input flags first, then the title property
  // flags, then the rest, following the groups of the flag table.
  std::vector<std::string> items = {"[--input FILE|URL|-]",
                                    "[--output FILE|URL|-]...",
                                    "[--format FMT]",
                                    "[--size WxH]",
                                    "[--rate N/D]",
                                    "[--pixel-format PIXFMT]",
                                    "[--frames N]",
                                    "[--start TIME]",
                                    "[--duration TIME]",
                                    "[--input-option KEY=VALUE]...",
                                    "[--slate FILE]",
                                    "[--title FILE]...",
                                    "[--session FILE.qxs]"};
  // The title property flags go between --session and --cue, matching where AddTitlePropertyFlags
  // appends them to the table.
  for (std::string& item : TitlePropertyUsage(true)) items.push_back(std::move(item));
  for (const char* item :
       {"[--cue TIME:apply:TITLE]", "[--cue TIME:fadeout[:S]]", "[--cue TIME:remove[:S]]", "[--cues FILE]...",
        "[--image-alpha keep|opaque]", "[--console [ADDRESS:]PORT]", "[--api [ADDRESS:]PORT]", "[--token-file F]",
        "[--viewer-token-file F]", "[--session-dir DIR]...", "[--realtime|--no-realtime]",
        "[--graph direct|converters]", "[--codec NAME]", "[--quality N]", "[--bitrate RATE]", "[--preset NAME]",
        "[--encoder-option KEY=VALUE]...", "[--audio copy|encode|none]", "[--output-format FMT]",
        "[--output-option KEY=VALUE]...", "[--streams all|video]", "[--strict]",
        "[-y|--overwrite|-n|--no-overwrite]", "[--no-store]", "[--quiet]", "[--progress FILE|-]",
        "[--loglevel quiet|error|warning|info|debug]"}) {
    items.emplace_back(item);
  }
  return Usage("usage: tavrin run", items);
}

namespace {

// KEY=VALUE of --input-option and --output-option, the count so far given.
std::pair<std::string, std::string> OptionFlag(std::string_view flag, std::string_view v, std::size_t count) {
  // Each flag takes at most 64 pairs. count is the number already stored, so the 65th is refused.
  // Each pair is at most 1024 characters.
  constexpr std::size_t kMost = 64, kLongest = 1024;
  if (count >= kMost) FailUsage("at most " + std::to_string(kMost) + " " + std::string(flag) + " may be given");
  const auto eq = v.find('=');
  // eq == 0 is an empty key, so "=1" is refused, while "a=" is taken with an empty value. find
  // stops at the first '=', so "a=b=c" gives {"a", "b=c"}.
  if (eq == 0 || eq == std::string_view::npos || v.size() > kLongest) {
    FailUsage(std::string(flag) + " takes KEY=VALUE of at most " + std::to_string(kLongest) + " characters, not '" +
              std::string(v.substr(0, 64)) + (v.size() > 64 ? "...'" : "'"));
  }
  return {std::string(v.substr(0, eq)), std::string(v.substr(eq + 1))};
}

// Where an output goes, to tell two of them apart: a file by its absolute
// path, anything else by its text.
std::string DestinationKey(const std::string& output) {
  // "-" and "pipe:1" are the same standard output, so both map to one key and are caught as
  // duplicates.
  if (output == "-") return "pipe:1";
  if (OutputScheme(output) == "pipe") {
    // As FFmpeg reads it: the number after "pipe:", else standard output.
    const std::string rest = output.substr(5);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    // Leading zeros are dropped, so "pipe:01" becomes "pipe:1". "pipe:x" falls back to "pipe:1".
    // The nine-digit limit keeps stoi within int.
    const bool number = digits != 0 && digits == std::string::npos && rest.size() <= 9;
    return "pipe:" + (number ? std::to_string(std::stoi(rest)) : std::string("1"));
  }
  std::string path;
  // "file:" is stripped, and a name with no scheme is a path. Any other scheme, such as an rtmp
  // URL, is compared by its text alone.
  if (output.rfind("file:", 0) == 0) {
    path = output.substr(5);
  } else if (OutputScheme(output).empty()) {
    path = output;
  } else {
    return output;
  }
  std::error_code ec;
  // Making the path absolute and then weakly canonical lets "out.ts", "./out.ts" and "file:out.ts"
  // meet as one key. Links and ".." are resolved in the parts that exist. On an error, the
  // absolute path or the raw path stands instead.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return "file:" + path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return "file:" + (ec ? absolute : resolved).string();
}

// Several outputs: each one's container from its scheme or extension, none
// twice, and none the input.
void SettleOutputs(RunOptions& o) {
  // --output-format names one container, so it is refused as soon as there is more than one
  // output.
  if (!o.outputFormat.empty()) {
    FailUsage("--output-format names the container of a single output; with " + std::to_string(o.outputs.size()) +
              " outputs each one's container comes from its URL's scheme or its name's extension (such as .ts, "
              ".flv or .mkv); standard output's from --format, or name it pipe:1.ts (or .mkv, .flv, ...)");
  }
  // The list is cleared first, so outputContainers holds exactly one entry per output, in the
  // order of o.outputs.
  o.outputContainers.clear();
  std::vector<std::string> keys;
  // The input's key is computed once. An empty input is the test pattern and clashes with nothing.
  const std::string input = o.input.empty() ? std::string() : DestinationKey(o.input);
  for (const std::string& out : o.outputs) {
    std::string container, why;
    // No forced format is passed, so the container comes from the output's scheme or extension. An
    // empty result with no error means neither says it.
    if (!ResolveOutputFormat(out, "", &container, &why)) FailUsage(why);
    if (container.empty()) {
      if (out == "-") {
        // Standard output needs no extension: it takes --format, else Y4M.
        container = o.format.empty() ? "yuv4mpegpipe" : o.format;
      } else {
        FailUsage("the output '" + out + "' does not say its container: give a name with an extension such as .mp4, "
                  ".mkv or .ts");
      }
    }
    const std::string key = DestinationKey(out);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      FailUsage("the output '" + out + "' is given twice; give each output once");
    }
    // Output "-" is exempt because input "-" is standard input. Both map to "pipe:1", yet reading
    // one while writing the other is no clash.
    if (!input.empty() && key == input && out != "-") {
      FailUsage("the output '" + out + "' is the input; give another output");
    }
    keys.push_back(key);
    o.outputContainers.push_back(container);
  }
  // Only called with two or more outputs, so front() exists.
  o.outputContainer = o.outputContainers.front();
}

// A negative was means neither flag has been seen yet. Repeating the same flag is accepted, and
// only the opposite one is refused.
int OverwriteFlag(int was, int now) {
  if (was >= 0 && was != now) FailUsage("-y/--overwrite and -n/--no-overwrite say opposite things; give one of them");
  return now;
}

}  // namespace

bool ReadTokenFile(const std::string& path, std::string& token, std::string* why) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // status follows links and refuses a missing or non-regular file before anything is opened. The
  // check is repeated on the descriptor below.
  if (ec || !std::filesystem::is_regular_file(status)) {
    *why = ec ? ec.message() : "not a regular file";
    return false;
  }
  // Checked on the descriptor read from, so nothing can swap the file
  // between the check and the read; O_NONBLOCK keeps a swapped-in pipe from
  // holding the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  std::string problem;
  if (!stated || !S_ISREG(st.st_mode)) {
    problem = stated ? "not a regular file" : std::strerror(errno);
  } else if (st.st_mode & 077) {
    // As ssh with a private key: a secret others can read is no secret, and
    // one others can write lets them choose it.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem =
        std::string("other users can read or change it (mode ") + mode + "); keep it to yourself: chmod 600 " + path;
  } else if (st.st_size > 1024) {
    problem = "a token file holds one line of at most 1024 bytes";
  }
  // The buffer is zeroed and holds 1024 bytes plus one. A single read of up to 1024 bytes takes
  // the whole file, retried only on EINTR.
  char buffer[1025] = {};
  ssize_t n = 0;
  if (problem.empty()) {
    do {
      n = ::read(fd, buffer, 1024);
    } while (n < 0 && errno == EINTR);
    if (n < 0) problem = std::strerror(errno);
  }
  ::close(fd);
  if (!problem.empty()) {
    *why = problem;
    return false;
  }
  token.assign(buffer, static_cast<std::size_t>(n));
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  // Printable here excludes space, every control character and byte 127 and up. An inner space,
  // tab or non-ASCII byte therefore refuses the token.
  const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
  if (token.size() < 16 || !printable) {
    *why = "the token must be at least 16 printable characters with no spaces";
    return false;
  }
  return true;
}

namespace {

bool IsDigits(std::string_view s) {
  // An empty string is not digits, so an empty cue title is never taken as an index.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ParseConsoleAddress(std::string_view text, std::string& address, int& port) {
  const std::string shown = "--console takes [ADDRESS:]PORT with PORT from 0 to 65535, not '" + std::string(text) + "'";
  // The last colon splits host from port, so "[::1]:8080" gives host "::1" and port 8080. With no
  // colon, the whole text is the port and address keeps the value the caller gave it.
  const auto colon = text.rfind(':');
  const std::string_view portText = colon == std::string_view::npos ? text : text.substr(colon + 1);
  long long p = 0;
  // Port 0 is accepted, and the help describes it as a free port.
  if (!ParseInt(portText, 0, 65535, p)) FailUsage(shown);
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Only letters, digits, dots, hyphens and colons are allowed, up to 253 characters. This
    // covers names and IPv4 and IPv6 literals, whose brackets were stripped just above.
    const bool ok = !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == ':';
    });
    if (!ok) FailUsage(shown);
    address = host;
  }
  port = static_cast<int>(p);
}

Cue ParseCue(std::string_view text, std::string origin) {
  // The default origin starts with "--cue ". ResolveCues relies on that prefix to tell a
  // command-line cue from one read from a file.
  if (origin.empty()) origin = "--cue " + std::string(text);
  const CueText parts = SplitCue(text, origin);
  // frame stays -1 until ResolveCues sets it. text keeps the cue as given, for messages.
  Cue cue{-1, Cue::Apply, {}, false, 0, std::string(text), ParseMediaTime(parts.time, origin), origin};
  if (parts.action == "apply") {
    if (parts.arg.empty()) FailUsage(origin + ": apply needs a title");
    cue.title = parts.arg;
  } else {
    // Any action that is not apply or fadeout is stored as Remove.
    cue.kind = parts.action == "fadeout" ? Cue::FadeOut : Cue::Remove;
    if (parts.hasArg) {
      // hasSeconds records that S was given. Without it, seconds stays 0 and hasSeconds false.
      cue.hasSeconds = true;
      cue.seconds = SecondsFlag(origin, parts.arg);
    }
  }
  return cue;
}

bool ResolveCues(std::vector<Cue>& cues, FrameRate rate, const std::string& timecode, long long startFrame,
                 long long knownFrames, std::string* why) {
  // The input's timecode tag is parsed once and used for every cue.
  const std::optional<Timecode> own = ParseTimecodeTag(timecode);
  for (Cue& c : cues) {
    long long frame = 0;
    if (!ResolveFrame(c.at, rate, own, &frame, why)) {
      *why = c.origin + ": " + *why;
      return false;
    }
    // Frame numbers and times count from where reading starts; a timecode
    // names a frame of the input itself.
    if (c.at.kind == MediaTime::Kind::Timecode) {
      // Example: with --start at input frame 100, a timecode that names input frame 250 becomes
      // frame 150. One that names frame 50 would be -50 and is refused.
      frame -= startFrame;
      if (frame < 0) {
        *why = c.origin + ": the timecode comes before --start";
        return false;
      }
    }
    c.frame = static_cast<long>(frame);
  }
  // Cues keep the order given among those for the same frame.
  std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
  // After sorting, the last cue has the highest frame, so checking it alone covers every cue. A
  // negative knownFrames means the length is unknown and skips the check. With 300 frames, frames
  // 0 to 299 exist, so a cue at 300 fails.
  if (knownFrames >= 0 && !cues.empty() && cues.back().frame >= knownFrames) {
    const Cue& c = cues.back();
    // A cue from a list has an origin of "FILE:LINE", and that origin leads the message. A --cue's
    // own text is already quoted.
    const bool listed = !c.origin.starts_with("--cue ");
    *why = (listed ? c.origin + ": " : std::string()) + "cue '" + c.text + "' is past the end of the video (" +
           std::to_string(knownFrames) + " frames): it comes at frame " + std::to_string(c.frame) + ", " +
           FrameTimeText(c.frame, rate);
    return false;
  }
  return true;
}

const std::vector<Flag<RunOptions>>& RunFlags() {
  using O = RunOptions;
  using V = std::string_view;
  // The table is built on the first call and kept in a function-local static. Later calls return
  // the same vector.
  static const std::vector<Flag<RunOptions>> flags = [] {
    const char* in = "input";
    const char* out = "output";
    const char* titles = "titles and cues";
    const char* remote = "console and API";
    const char* run = "running";
    // --console and --api start the one server, with the page or without.
    const auto server = [](O& o, V flag, V v) {
      // A port of 0 or more marks a server already asked for. Giving --console twice, or both
      // --console and --api, is refused.
      if (o.consolePort >= 0) FailUsage("--console and --api each start the one server; give one of them");
      ParseConsoleAddress(v, o.consoleAddress, o.consolePort);
      // The flag's own name picks whether the page is served.
      o.apiOnly = flag == "--api";
    };
    const auto tokenFile = [](O& o, V flag, V v) {
      std::string why;
      // One lambda serves both token flags. The flag name chooses which token and file-name fields
      // are filled, and the file is read and checked while the flags are parsed.
      const bool op = flag == "--token-file";
      if (!ReadTokenFile(std::string(v), op ? o.operatorToken : o.viewerToken, &why)) {
        FailUsage(std::string(flag) + " " + std::string(v) + ": " + why);
      }
      (op ? o.operatorTokenFile : o.viewerTokenFile) = v;
    };
    // Each entry is a description (name, value name, help group, help, default text, allowed
    // values and, where given, a short alias such as -y) followed by the setter called with the
    // value.
    std::vector<Flag<RunOptions>> f = {
        {{"--input",
          "FILE|URL|-",
          in,
          "The video: a file, a stream, a camera such as /dev/video0, or Y4M on standard input (-).",
          "a test pattern, 1280x720 at 30 fps, 300 frames",
          {},
          true},
         [](O& o, V, V v) { o.input = v; }},
        {{"--format",
          "FMT",
          in,
          "FFmpeg's name for the input's format (yuv4mpegpipe, rawvideo, v4l2, lavfi); for "
          "output to standard output, the output's.",
          "found from the input; Y4M on standard output",
          {}},
         [](O& o, V, V v) { o.format = o.raw.format = v; }},
        {{"--size", "WxH", in, "The frame size of raw input.", "what the input says; raw video needs it", {}},
         [](O& o, V, V v) {
           if (!ParseSize(v, o.raw.width, o.raw.height)) FailUsage("--size takes WxH, not '" + std::string(v) + "'");
         }},
        {{"--rate", "N/D", in, "The frame rate of raw input, in frames per second.", "25, or what the input says", {}},
         [](O& o, V, V v) {
           // Example: "30000/1001" gives 30000/1001. "25" has no slash, so substr takes the whole
           // text and d stays 1, giving 25/1. Each part must be from 1 to 1000000.
           const auto slash = v.find('/');
           long long n = 0, d = 1;
           if (!ParseInt(v.substr(0, slash), 1, 1000000, n) ||
               (slash != V::npos && !ParseInt(v.substr(slash + 1), 1, 1000000, d))) {
             FailUsage("--rate takes N/D frames per second, not '" + std::string(v) + "'");
           }
           o.raw.rate = {static_cast<int>(n), static_cast<int>(d)};
         }},
        {{"--pixel-format",
          "PIXFMT",
          in,
          "FFmpeg's name for the pixel format of raw input, such as yuv420p.",
          "what the input says; yuv420p for raw video",
          {}},
         [](O& o, V, V v) { o.raw.pixelFormat = v; }},
        {{"--frames", "N", in, "Stop after N frames.", "all the input has", {}},
         [](O& o, V flag, V v) { o.frames = static_cast<long>(IntFlag(flag, v, 1, 1L << 40)); }},
        {{"--start",
          "TIME",
          in,
          "Start at this frame of the input, found exactly: a frame number, seconds (90s), HH:MM:SS[.mmm] or "
          "the input's own timecode HH:MM:SS:FF.",
          "its first frame",
          {}},
         [](O& o, V flag, V v) { o.start = ParseMediaTime(v, flag); }},
        {{"--duration",
          "TIME",
          in,
          "Stop after this long: frames, seconds, HH:MM:SS[.mmm] or a timecode's length HH:MM:SS:FF.",
          "all the input has",
          {}},
         [](O& o, V flag, V v) {
           o.duration = ParseMediaTime(v, flag);
           // Only a duration of zero frames is refused here.
           if (o.duration->kind == MediaTime::Kind::Frame && o.duration->frame == 0) {
             FailUsage(std::string(flag) + " must be longer than nothing");
           }
         }},
        {{"--input-option",
          "KEY=VALUE",
          in,
          "An option for the input's protocol or format, such as listen=1 for an RTMP input that waits to be sent "
          "to, or latency=200000; give it again for more.",
          nullptr,
          {}},
         [](O& o, V flag, V v) { o.raw.options.push_back(OptionFlag(flag, v, o.raw.options.size())); }},
        {{"--slate",
          "FILE",
          in,
          "A picture shown, with silence, while a live input is lost, until it is back.",
          "the input's last frame",
          {},
          true},
         [](O& o, V, V v) { o.slate = v; }},
        {{"--output",
          "FILE|URL|-",
          out,
          "Where the video goes: a file or stream in its container's default codec, or I420 Y4M on standard "
          "output (-). Give it again, up to 8 times, for the same video in each, every one's container from its "
          "scheme or extension (standard output's from --format, or named as pipe:1.ts): one that fails leaves "
          "the others going, and a live stream that is lost is reconnected.",
          "tavrin-DATE-TIME.mp4 in the current folder",
          {},
          true},
         [](O& o, V flag, V v) {
           // The cap is checked before the value is added, so the last allowed --output is still
           // taken.
           if (o.outputs.size() >= kMaxOutputs) {
             FailUsage(std::string(flag) + " is given more than " + std::to_string(kMaxOutputs) + " times");
           }
           if (v.empty()) FailUsage(std::string(flag) + " needs a file, a URL or -");
           o.outputs.emplace_back(v);
           // o.output always mirrors the first output, for the code that handles a single output.
           o.output = o.outputs.front();
         }},
        {{"--output-format",
          "FMT",
          out,
          "FFmpeg's name for the output's container, such as mpegts, flv or hls; with one --output only.",
          "found from the URL's scheme (FLV for rtmp://, MPEG-TS for srt://, udp:// and rist://) or the "
          "name's extension",
          {}},
         [](O& o, V flag, V v) {
           // A container name must be 1 to 64 characters. Whether FFmpeg knows it is not checked
           // here.
           if (v.empty() || v.size() > 64) FailUsage(std::string(flag) + " takes the name of an FFmpeg output format");
           o.outputFormat = v;
         }},
        {{"--output-option",
          "KEY=VALUE",
          out,
          "An option for the output's protocol or container, such as hls_time=2 or latency=200000; give it again "
          "for more. With several outputs, each takes those it knows; one that none takes is refused.",
          nullptr,
          {}},
         [](O& o, V flag, V v) { o.encoding.outputOptions.push_back(OptionFlag(flag, v, o.encoding.outputOptions.size())); }},
        {{"--overwrite",
          nullptr,
          out,
          "Replace an output file that exists; it is replaced only once the new one is finished.",
          nullptr,
          {},
          false,
          "-y"},
         [](O& o, V, V) { o.overwrite = OverwriteFlag(o.overwrite, 1); }},
        {{"--no-overwrite", nullptr, out, "Refuse an output file that exists.", "refused", {}, false, "-n"},
         [](O& o, V, V) { o.overwrite = OverwriteFlag(o.overwrite, 0); }},
        {{"--codec", "NAME", out, "Any FFmpeg video encoder the container takes.", "the container's own", {}},
         [](O& o, V, V v) {
           if (v.empty() || v.size() > 64) FailUsage("--codec takes the name of an FFmpeg encoder");
           o.encoding.codec = v;
         }},
        {{"--quality",
          "N",
          out,
          "The encoder's constant quality: CRF for x264, x265 and VP9, q for others.",
          "the encoder's",
          {}},
         [](O& o, V flag, V v) { o.encoding.quality = static_cast<int>(IntFlag(flag, v, 0, 100)); }},
        {{"--bitrate", "RATE", out, "Bits per second, such as 2M or 800k.", "the encoder's", {}},
         [](O& o, V, V v) {
           // Only the characters and the length are checked. The value itself goes to the encoder
           // as given.
           const bool ok = !v.empty() && v.size() <= 16 && std::all_of(v.begin(), v.end(), [](char c) {
             return (c >= '0' && c <= '9') || c == '.' || c == 'k' || c == 'K' || c == 'M' || c == 'G';
           });
           if (!ok) FailUsage("--bitrate takes bits per second such as 2M or 800k, not '" + std::string(v) + "'");
           o.encoding.bitrate = v;
         }},
        {{"--preset", "NAME", out, "One of the encoder's presets, such as veryfast.", "the encoder's", {}},
         [](O& o, V, V v) {
           if (v.empty() || v.size() > 64) FailUsage("--preset takes the name of one of the encoder's presets");
           o.encoding.preset = v;
         }},
        {{"--encoder-option", "KEY=VALUE", out, "An option for the encoder; give it again for more.", nullptr, {}},
         [](O& o, V, V v) {
           // This takes the same KEY=VALUE shape as OptionFlag, splitting at the first '='.
           const auto eq = v.find('=');
           if (eq == 0 || eq == V::npos || v.size() > 1024) {
             FailUsage("--encoder-option takes KEY=VALUE, not '" + std::string(v) + "'");
           }
           o.encoding.encoderOptions.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         }},
        {{"--audio",
          "copy|encode|none",
          out,
          "Audio copied where the container takes it (else encoded again), always encoded again, or left out.",
          "copy",
          {"copy", "encode", "none"}},
         [](O& o, V, V v) {
           if (v != "copy" && v != "encode" && v != "none") {
             FailUsage("--audio takes copy, encode or none, not '" + std::string(v) + "'");
           }
           // The three accepted words map one-to-one onto the audio modes.
           o.encoding.audio = v == "copy"     ? OutputOptions::Audio::Copy
                              : v == "encode" ? OutputOptions::Audio::Encode
                                              : OutputOptions::Audio::None;
         }},
        {{"--streams",
          "all|video",
          out,
          "Keep the input's other streams (audio, subtitles, data), or only the video.",
          "all",
          {"all", "video"}},
         [](O& o, V, V v) {
           if (v != "all" && v != "video") FailUsage("--streams takes all or video, not '" + std::string(v) + "'");
           o.encoding.videoOnly = v == "video";
         }},
        {{"--title", "FILE", titles, "A title picture; give it again for more titles.", "the sample title", {}, true},
         [](O& o, V, V v) {
           RecordPath("--title", v);
           o.titles.emplace_back(v);
         }},
        {{"--field",
          "NAME=VALUE",
          titles,
          "Fill a field of the template titles (SVG files): the text element with that id, or {{NAME}} in text. "
          "Give it again for more fields.",
          "the template's own text",
          {}},
         [](O& o, V, V v) { ParseFieldFlag(v, o.fields); }},
        {{"--session",
          "FILE.qxs",
          titles,
          "Take the titles and properties of a session file; the property flags override them.",
          nullptr,
          {},
          true},
         [](O& o, V, V v) { o.session = v; }},
        {{"--cue",
          "TIME:ACTION",
          titles,
          "Right before the frame at TIME: apply:TITLE puts a title on air (a path or a --title's index), "
          "fadeout[:S] fades it out, remove[:S] takes it off. TIME is a frame number from 0, seconds (5s, 1.5s), "
          "HH:MM:SS[.mmm], or a timecode HH:MM:SS:FF (HH:MM:SS;FF drop-frame) against the input's own; all but "
          "a timecode count from --start. Give it again for more.",
          "the first title on air at frame 0",
          {}},
         [](O& o, V, V v) { o.cues.push_back(ParseCue(v)); }},
        {{"--cues",
          "FILE",
          titles,
          "Read cues from a file: one TIME:ACTION a line as --cue takes them, with # comments, or a JSON array of "
          "them. Give it again for more.",
          nullptr,
          {},
          true},
         [](O& o, V flag, V v) {
           std::vector<CueLine> lines;
           std::string why;
           if (!ReadCueList(std::string(v), &lines, &why)) FailUsage(std::string(flag) + " " + why);
           // The limit counts the cues already given, from --cue or earlier --cues, together with
           // this file's.
           if (o.cues.size() + lines.size() > static_cast<std::size_t>(kMaxCueListCues)) {
             FailUsage(std::string(flag) + " " + std::string(v) + ": at most " + std::to_string(kMaxCueListCues) +
                       " cues may be given in all");
           }
           for (const CueLine& l : lines) {
             // Each cue's origin is "FILE:LINE", so a later error names the line it came from.
             o.cues.push_back(ParseCue(l.text, std::string(v) + ":" + std::to_string(l.line)));
           }
         }},
        {{"--image-alpha",
          "keep|opaque",
          titles,
          "Whether a picture's own transparency counts (Targa always keeps it).",
          "as installed",
          {"keep", "opaque"}},
         [](O& o, V, V v) { o.imageAlpha = ImageAlphaFlag(v) == ImageAlpha::Keep ? 1 : 0; }},
        {{"--no-store", nullptr, titles, "Start from the default session, not from the stored one.", nullptr, {}},
         [](O& o, V, V) { o.noStore = true; }},
        {{"--console",
          "[ADDRESS:]PORT",
          remote,
          "Serve the operator console and the API at this address (0: a free port).",
          "this machine only",
          {}},
         server},
        {{"--api", "[ADDRESS:]PORT", remote, "Serve the API alone, with no page.", nullptr, {}}, server},
        {{"--token-file",
          "FILE",
          remote,
          "The operator's token for the API, from a file.",
          "the console's own, printed with its address",
          {},
          true},
         tokenFile},
        {{"--viewer-token-file",
          "FILE",
          remote,
          "A token that may only read status, session and events.",
          "none",
          {},
          true},
         tokenFile},
        {{"--session-dir",
          "DIR",
          remote,
          "A folder the API opens and saves sessions in, and the console's file chooser shows; give it again for "
          "more. Nothing outside these folders, or through a symbolic link out of them, is opened or saved.",
          "the folder of the session the show starts with, and the installation folder",
          {},
          true},
         [](O& o, V flag, V v) {
           std::string canonical, why;
           if (!CanonicalFolder(std::string(v), canonical, &why)) {
             FailUsage(std::string(flag) + " " + std::string(v) + ": " + why);
           }
           // Folders are compared in canonical form, so the same folder named two ways is kept
           // once.
           if (std::find(o.sessionDirs.begin(), o.sessionDirs.end(), canonical) == o.sessionDirs.end()) {
             o.sessionDirs.push_back(canonical);
           }
         }},
        {{"--realtime", nullptr, run, "Send frames at the input's rate.", "on with --console or --api", {}},
         [](O& o, V, V) { o.realtime = 1; }},
        {{"--no-realtime", nullptr, run, "Send frames as fast as they come.", "without --console or --api", {}},
         [](O& o, V, V) { o.realtime = 0; }},
        {{"--graph",
          "direct|converters",
          run,
          "4:2:0 video straight to the overlay, or through the YUV converter on each side (the same output).",
          "direct",
          {"direct", "converters"}},
         [](O& o, V, V v) {
           if (v != "direct" && v != "converters")
             FailUsage("--graph takes direct or converters, not '" + std::string(v) + "'");
           // Any value other than "converters" has already been refused above, so this is true
           // only for converters.
           o.converters = v == "converters";
         }},
        {{"--quiet",
          nullptr,
          run,
          "No progress or summary on standard error, and --loglevel error unless it is given; errors are still "
          "shown.",
          nullptr,
          {}},
         [](O& o, V, V) {
           o.quiet = true;
           // The order of flags matters here. "--loglevel info --quiet" keeps info because
           // logLevelGiven is already set. "--quiet --loglevel info" also ends at info, since
           // --loglevel overwrites the level afterwards.
           if (!o.logLevelGiven) o.logLevel = LogLevel::Error;
         }},
        {{"--progress",
          "FILE|-",
          run,
          "Progress for programs, as FFmpeg's -progress writes it: every half second and once at the end, a block "
          "of key=value lines (frame, fps, out_time_us, out_time, speed, dropped_frames, total_frames, percent, "
          "state) ending with progress=continue, the last with progress=end. To a file (emptied first), a FIFO "
          "that is being read, or standard output (-) when the video does not go there. A reader that goes ends "
          "the progress, not the run.",
          "none; a line on standard error when it is a terminal",
          {},
          true},
         [](O& o, V flag, V v) {
           if (v.empty() || v.size() > 4096) FailUsage(std::string(flag) + " takes a file name or -");
           o.progress = v;
         }},
        {{"--loglevel",
          "quiet|error|warning|info|debug",
          run,
          "How much goes to standard error: quiet, only the error that ends the run; error, errors; warning, "
          "warnings as well, and the run's notes and summary; info, FFmpeg's information too (such as the "
          "encoder's statistics); debug, FFmpeg's debugging.",
          "warning",
          {"quiet", "error", "warning", "info", "debug"}},
         [](O& o, V flag, V v) {
           if (!ParseLogLevel(v, &o.logLevel)) {
             FailUsage(std::string(flag) + " takes quiet, error, warning, info or debug, not '" +
                       std::string(v.substr(0, 64)) + "'");
           }
           // This flag tells a later --quiet not to lower the level.
           o.logLevelGiven = true;
         }},
        {{"--strict",
          nullptr,
          run,
          "Stop at the first video packet that fails to decode, rather than concealing it and going on.",
          nullptr,
          {}},
         [](O& o, V, V) { o.raw.strict = true; }},
    };
    // The title property flags are appended after the table. Each one stores an override under the
    // property its flag name finds.
    AddTitlePropertyFlags<O>(f, true, [](O& o, V flag, V v) {
      std::string why;
      if (!o.overrides.Set(*FindTitlePropertyFlag(flag), v, &why)) FailUsage(why);
    });
    return f;
  }();
  return flags;
}

RunOptions ParseRunOptions(int argc, char** argv) {
  RunOptions o;
  const auto& flags = RunFlags();
  ParseFlags(flags, o, argc, argv);
  // The same file, or the same text, as both tokens would make every viewer an operator.
  if (!o.operatorToken.empty() && o.operatorToken == o.viewerToken) {
    // Both tokens were read while the flags were parsed, so their text can be compared here.
    FailUsage("--token-file " + o.operatorTokenFile + " and --viewer-token-file " + o.viewerTokenFile +
        " hold the same token; the viewer would be an operator. Give the viewer a token of its own");
  }
  // A stream's container, and whether its URL can be sent to, are settled
  // before anything is opened.
  if (o.outputs.size() > 1) {
    SettleOutputs(o);
  } else {
    // With a single output, the container is settled now only if --output-format or a URL scheme
    // is given. A plain file name is left for later.
    if (!o.outputFormat.empty() || !OutputScheme(o.output).empty()) {
      std::string why;
      if (!ResolveOutputFormat(o.output, o.outputFormat, &o.outputContainer, &why)) FailUsage(why);
    }
    // outputContainers always has one entry, even when the single output and its container are
    // still empty.
    o.outputContainers = {o.outputContainer};
  }
  if (!o.progress.empty()) {
    // Progress on the video's own way out, or over a file the run reads or
    // writes, would spoil it.
    const std::string key = DestinationKey(o.progress);
    // With no --output, the default o.output is checked. An empty output is skipped.
    for (const std::string& out : o.outputs.empty() ? std::vector<std::string>{o.output} : o.outputs) {
      // For example, "--progress -" with output "-" gives "pipe:1" for both and is refused.
      if (!out.empty() && DestinationKey(out) == key) {
        FailUsage(o.progress == "-" ? "--progress - writes standard output, where the video goes; give a file"
                                    : "--progress " + o.progress + " is the output; give another file");
      }
    }
    // Input "-" is standard input and progress "-" is standard output, so those two never clash.
    if (!o.input.empty() && o.input != "-" && o.progress != "-" && DestinationKey(o.input) == key) {
      FailUsage("--progress " + o.progress + " is the input; give another file");
    }
  }
  // A live input or output is encoded to keep up with the clock.
  o.encoding.live =
      std::any_of(o.outputs.begin(), o.outputs.end(), [](const std::string& out) { return IsLiveOutput(out); }) ||
      (o.realtime != 0 && IsLiveInput(o.input, o.raw.format));
  // A live input cannot be sought, and with no --input there is nothing to seek.
  if (o.start && o.input.empty()) FailUsage("--start needs an --input to seek in");
  if (o.start && IsLiveInput(o.input, o.raw.format)) FailUsage("--start cannot seek in a live input");
  return o;
}

bool SettleTitlesAndCues(RunOptions& o) {
  // Taken before the session can fill o.titles, so it records only titles given with --title.
  const bool titlesGiven = !o.titles.empty();
  if (!o.session.empty()) {
    // The session's titles are the ones cues name by index, and its
    // properties the defaults of the flags.
    std::string why;
    // On an unreadable session, a message is printed and false is returned. This is the only way
    // this function returns false.
    if (!ReadSessionFile(o.session, *o.record, &why)) {
      std::fprintf(stderr, "tavrin: cannot read session '%s': %s\n", o.session.c_str(), why.c_str());
      return false;
    }
    ReportUnknownValues("session '" + o.session + "'", *o.record);
    if (o.titles.empty()) {
      // Titles from --title win over the session's own list, which is used only when none were
      // given.
      for (int i = 0; i < o.record->count; ++i) o.titles.push_back(ToUtf8(o.record->paths[i]));
    }
  }
  // The flag overrides are applied after the session is read, so flags win over its properties.
  o.overrides.ApplyTo(*o.record);
  if (o.titles.empty()) {
    // The sample title is found relative to the program's folder, in the share folder beside it.
    o.titles.push_back((std::filesystem::path(ProgramDirectory()) / ".." / "share" / "tavrin" / "sample-title.tga")
                           .lexically_normal()
                           .string());
  }
  // Template titles filled with --field, in the list, the session and the
  // cues that name them by path.
  FieldsTaken taken;
  std::map<std::string, std::string> filledOf;
  // A template path is filled once. Later uses of the same path reuse the filled result recorded
  // in filledOf, and the path is replaced by it.
  const auto fill = [&](std::string& path) {
    if (!IsTemplatePath(FromUtf8(path))) return;
    auto [it, fresh] = filledOf.emplace(path, std::string());
    if (fresh) it->second = FillTitleFields(path, o.fields, taken);
    path = it->second;
  };
  for (std::string& t : o.titles) fill(t);
  // At most kMaxTitles of the session's paths are filled, and each is written back into the
  // record.
  for (int i = 0; i < o.record->count && i < kMaxTitles; ++i) {
    std::string path = ToUtf8(o.record->paths[i]);
    fill(path);
    CopyFixed(o.record->paths[i], FromUtf8(path));
  }
  // A cue may name a title by its place among the --title flags.
  for (Cue& c : o.cues) {
    if (c.kind != Cue::Apply) continue;
    std::error_code ec;
    // A number that is not an existing file is read as an index into o.titles: with three titles,
    // "2" is the third. A file named "2" is taken as a path instead.
    if (IsDigits(c.title) && !std::filesystem::exists(c.title, ec)) {
      long long i = 0;
      // o.titles is never empty here because of the sample title default, so the upper bound is at
      // least 0.
      if (!ParseInt(c.title, 0, static_cast<long long>(o.titles.size()) - 1, i)) {
        const std::size_t n = o.titles.size();
        FailUsage(c.origin + ": there is no title " + c.title + " (" + std::to_string(n) +
            (n == 1 ? " title)" : " titles)"));
      }
      c.title = o.titles[static_cast<std::size_t>(i)];
    }
    RecordPath(c.origin + ": title", c.title);
    fill(c.title);
  }
  // This runs after the titles, the session and the cues have all been filled, so taken covers
  // every use.
  CheckFieldsUsed(o.fields, taken);
  if (o.sessionDirs.empty()) {
    // Where the show's own sessions are: beside the one it started with, and
    // the installation folder with the store.
    std::vector<std::string> candidates;
    if (!o.session.empty()) {
      std::error_code ec;
      // The session's own folder comes first, then the installation folder.
      candidates.push_back(std::filesystem::absolute(o.session, ec).parent_path().string());
    }
    candidates.push_back(ToUtf8(InstallFolder()));
    for (const std::string& dir : candidates) {
      std::string canonical;
      // A candidate that cannot be made canonical is skipped silently, since no error text is
      // asked for.
      if (!dir.empty() && CanonicalFolder(dir, canonical, nullptr) &&
          std::find(o.sessionDirs.begin(), o.sessionDirs.end(), canonical) == o.sessionDirs.end()) {
        o.sessionDirs.push_back(canonical);
      }
    }
  }
  if (o.cues.empty()) {
    // The session's title on air, else the first. An operator at the console
    // puts titles on air: there, only a title asked for on the command line
    // starts on air.
    const int onAir = o.record->program_file;
    // The session's title on air is used only when it names one of o.titles. A negative or
    // out-of-range index falls back to the first title.
    const bool fromSession = !o.session.empty() && onAir >= 0 && onAir < static_cast<int>(o.titles.size());
    // Without a console, there is always a first cue. With one, a cue is made only for titles
    // given on the command line or named by the session.
    if (o.consolePort < 0 || titlesGiven || fromSession) {
      // The cue is at frame 0. Its origin, "--cue 0:apply", starts with "--cue ", like a cue typed
      // on the command line.
      o.cues.push_back({0, Cue::Apply, o.titles[fromSession ? onAir : 0], false, 0, "0:apply", {}, "--cue 0:apply"});
    }
  }
  return true;
}

}  // namespace vordic::host
