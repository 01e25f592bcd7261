#include "host/run_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/options.h"
#include "host/register_command.h"
#include "host/run_command.h"
#include "host/session_command.h"
#include "overlay/title_image.h"
#include "platform/com/fixed_string.h"
#include "session/session_file.h"
#include "session/title_properties.h"

namespace vordic::host {

// Declared in run_command.h beside the command; kept here with the flags it lists.
std::string RunUsage() {
  std::vector<std::string> items = {"[--input FILE|URL|-]", "[--output FILE|URL|-]", "[--format FMT]",
                                    "[--size WxH]",         "[--rate N/D]",          "[--pixel-format PIXFMT]",
                                    "[--frames N]",         "[--title FILE]...",     "[--session FILE.qxs]"};
  for (std::string& item : TitlePropertyUsage(true)) items.push_back(std::move(item));
  for (const char* item :
       {"[--cue FRAME:apply:TITLE]", "[--cue FRAME:fadeout[:S]]", "[--cue FRAME:remove[:S]]",
        "[--image-alpha keep|opaque]", "[--console [ADDRESS:]PORT]", "[--api [ADDRESS:]PORT]", "[--token-file F]",
        "[--viewer-token-file F]", "[--realtime|--no-realtime]", "[--graph direct|converters]", "[--codec NAME]",
        "[--quality N]", "[--bitrate RATE]", "[--preset NAME]", "[--encoder-option KEY=VALUE]...",
        "[--audio copy|encode|none]", "[--streams all|video]", "[--no-store]", "[--quiet]"}) {
    items.emplace_back(item);
  }
  return Usage("usage: tavrin run", items);
}

namespace {

[[noreturn]] void Bad(const std::string& message) { throw UsageError{message}; }

}  // namespace

bool ReadTokenFile(const std::string& path, std::string& token, std::string* why) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    *why = ec ? ec.message() : "not a regular file";
    return false;
  }
  if (std::filesystem::file_size(path, ec) > 1024 || ec) {
    *why = "a token file holds one line of at most 1024 bytes";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  char buffer[1025] = {};
  const std::size_t n = std::fread(buffer, 1, 1024, f);
  std::fclose(f);
  token.assign(buffer, n);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
  if (token.size() < 16 || !printable) {
    *why = "the token must be at least 16 printable characters with no spaces";
    return false;
  }
  return true;
}

namespace {

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ParseConsoleAddress(std::string_view text, std::string& address, int& port) {
  const std::string shown = "--console takes [ADDRESS:]PORT with PORT from 0 to 65535, not '" + std::string(text) + "'";
  const auto colon = text.rfind(':');
  const std::string_view portText = colon == std::string_view::npos ? text : text.substr(colon + 1);
  long long p = 0;
  if (!ParseInt(portText, 0, 65535, p)) Bad(shown);
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const bool ok = !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == ':';
    });
    if (!ok) Bad(shown);
    address = host;
  }
  port = static_cast<int>(p);
}

Cue ParseCue(std::string_view text) {
  const auto first = text.find(':');
  long long frame = 0;
  if (first == std::string_view::npos || !ParseInt(text.substr(0, first), 0, 1LL << 40, frame)) {
    Bad("--cue takes FRAME:apply:TITLE, FRAME:fadeout[:S] or FRAME:remove[:S], not '" + std::string(text) + "'");
  }
  Cue cue{static_cast<long>(frame), Cue::Apply, {}, false, 0, std::string(text)};
  const std::string_view rest = text.substr(first + 1);
  const auto second = rest.find(':');
  const std::string_view verb = rest.substr(0, second);
  const std::string_view arg = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  if (verb == "apply") {
    if (arg.empty()) Bad("--cue " + std::string(text) + ": apply needs a title");
    cue.title = arg;
  } else if (verb == "fadeout" || verb == "remove") {
    cue.kind = verb == "fadeout" ? Cue::FadeOut : Cue::Remove;
    if (second != std::string_view::npos) {
      cue.hasSeconds = true;
      cue.seconds = SecondsFlag("--cue " + std::string(text), arg);
    }
  } else {
    Bad("--cue " + std::string(text) + ": the action is apply, fadeout or remove");
  }
  return cue;
}

RunOptions ParseRunOptions(int argc, char** argv) {
  RunOptions o;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quiet" || arg == "--no-store") {
      (arg == "--quiet" ? o.quiet : o.noStore) = true;
      continue;
    }
    if (arg == "--realtime" || arg == "--no-realtime") {
      o.realtime = arg == "--realtime";
      continue;
    }
    if (arg.rfind("--", 0) != 0) Bad("unexpected argument '" + std::string(arg) + "'");
    if (i + 1 >= argc) Bad(std::string(arg) + " needs a value");
    const std::string_view value = argv[++i];
    if (arg == "--input") {
      o.input = value;
    } else if (arg == "--output") {
      o.output = value;
    } else if (arg == "--format") {
      o.format = o.raw.format = value;
    } else if (arg == "--size") {
      if (!ParseSize(value, o.raw.width, o.raw.height)) Bad("--size takes WxH, not '" + std::string(value) + "'");
    } else if (arg == "--rate") {
      int n = 0, d = 1;
      const auto slash = value.find('/');
      long long nn = 0, dd = 1;
      if (!ParseInt(value.substr(0, slash), 1, 1000000, nn) ||
          (slash != std::string_view::npos && !ParseInt(value.substr(slash + 1), 1, 1000000, dd))) {
        Bad("--rate takes N/D frames per second, not '" + std::string(value) + "'");
      }
      n = static_cast<int>(nn);
      d = static_cast<int>(dd);
      o.raw.rate = {n, d};
    } else if (arg == "--pixel-format") {
      o.raw.pixelFormat = value;
    } else if (arg == "--frames") {
      o.frames = static_cast<long>(IntFlag(arg, value, 1, 1L << 40));
    } else if (arg == "--title") {
      RecordPath("--title", value);
      o.titles.emplace_back(value);
    } else if (arg == "--session") {
      o.session = value;
    } else if (arg == "--graph") {
      if (value != "direct" && value != "converters") {
        Bad("--graph takes direct or converters, not '" + std::string(value) + "'");
      }
      o.converters = value == "converters";
    } else if (arg == "--image-alpha") {
      ImageAlpha alpha;
      if (!ParseImageAlpha(value, alpha)) Bad("--image-alpha takes keep or opaque, not '" + std::string(value) + "'");
      o.imageAlpha = alpha == ImageAlpha::Keep ? 1 : 0;
    } else if (arg == "--codec") {
      if (value.empty() || value.size() > 64) Bad("--codec takes the name of an FFmpeg encoder");
      o.encoding.codec = value;
    } else if (arg == "--quality") {
      o.encoding.quality = static_cast<int>(IntFlag(arg, value, 0, 100));
    } else if (arg == "--bitrate") {
      const bool ok = !value.empty() && value.size() <= 16 && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'k' || c == 'K' || c == 'M' || c == 'G';
      });
      if (!ok) Bad("--bitrate takes bits per second such as 2M or 800k, not '" + std::string(value) + "'");
      o.encoding.bitrate = value;
    } else if (arg == "--preset") {
      if (value.empty() || value.size() > 64) Bad("--preset takes the name of one of the encoder's presets");
      o.encoding.preset = value;
    } else if (arg == "--encoder-option") {
      const auto eq = value.find('=');
      if (eq == 0 || eq == std::string_view::npos || value.size() > 1024) {
        Bad("--encoder-option takes KEY=VALUE, not '" + std::string(value) + "'");
      }
      o.encoding.encoderOptions.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (arg == "--audio") {
      if (value != "copy" && value != "encode" && value != "none") {
        Bad("--audio takes copy, encode or none, not '" + std::string(value) + "'");
      }
      o.encoding.audio = value == "copy"     ? OutputOptions::Audio::Copy
                         : value == "encode" ? OutputOptions::Audio::Encode
                                             : OutputOptions::Audio::None;
    } else if (arg == "--streams") {
      if (value != "all" && value != "video") Bad("--streams takes all or video, not '" + std::string(value) + "'");
      o.encoding.videoOnly = value == "video";
    } else if (arg == "--cue") {
      o.cues.push_back(ParseCue(value));
    } else if (arg == "--console" || arg == "--api") {
      if (o.consolePort >= 0) Bad("--console and --api each start the one server; give one of them");
      ParseConsoleAddress(value, o.consoleAddress, o.consolePort);
      o.apiOnly = arg == "--api";
    } else if (arg == "--token-file" || arg == "--viewer-token-file") {
      std::string why;
      std::string& token = arg == "--token-file" ? o.operatorToken : o.viewerToken;
      if (!ReadTokenFile(std::string(value), token, &why))
        Bad(std::string(arg) + " " + std::string(value) + ": " + why);
    } else if (const TitleProperty* p = FindTitlePropertyFlag(arg)) {
      std::string why;
      if (!o.overrides.Set(*p, value, &why)) Bad(why);
    } else {
      Bad("unknown option " + std::string(arg));
    }
  }
  // Cues keep the order given among those for the same frame.
  std::stable_sort(o.cues.begin(), o.cues.end(), [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
  return o;
}

bool SettleTitlesAndCues(RunOptions& o) {
  const bool titlesGiven = !o.titles.empty();
  if (!o.session.empty()) {
    // The session's titles are the ones cues name by index, and its
    // properties the defaults of the flags.
    std::string why;
    if (!ReadSessionFile(o.session, *o.record, &why)) {
      std::fprintf(stderr, "tavrin: cannot read session '%s': %s\n", o.session.c_str(), why.c_str());
      return false;
    }
    ReportUnknownValues("session '" + o.session + "'", *o.record);
    if (o.titles.empty()) {
      for (int i = 0; i < o.record->count; ++i) o.titles.push_back(ToUtf8(o.record->paths[i]));
    }
  }
  o.overrides.ApplyTo(*o.record);
  if (o.titles.empty()) {
    o.titles.push_back((std::filesystem::path(ProgramDirectory()) / ".." / "share" / "tavrin" / "sample-title.tga")
                           .lexically_normal()
                           .string());
  }
  // A cue may name a title by its place among the --title flags.
  for (Cue& c : o.cues) {
    if (c.kind != Cue::Apply) continue;
    std::error_code ec;
    if (IsDigits(c.title) && !std::filesystem::exists(c.title, ec)) {
      long long i = 0;
      if (!ParseInt(c.title, 0, static_cast<long long>(o.titles.size()) - 1, i)) {
        const std::size_t n = o.titles.size();
        Bad("--cue " + c.text + ": there is no title " + c.title + " (" + std::to_string(n) +
            (n == 1 ? " title)" : " titles)"));
      }
      c.title = o.titles[static_cast<std::size_t>(i)];
    }
    RecordPath("--cue " + c.text + ": title", c.title);
  }
  if (o.cues.empty()) {
    // The session's title on air, else the first. An operator at the console
    // puts titles on air: there, only a title asked for on the command line
    // starts on air.
    const int onAir = o.record->program_file;
    const bool fromSession = !o.session.empty() && onAir >= 0 && onAir < static_cast<int>(o.titles.size());
    if (o.consolePort < 0 || titlesGiven || fromSession) {
      o.cues.push_back({0, Cue::Apply, o.titles[fromSession ? onAir : 0], false, 0, "0:apply"});
    }
  }
  return true;
}

}  // namespace vordic::host
