/*
 * Decides how an output name is written. OutputScheme pulls a URL's scheme (empty for a plain file
 * or "file:"), IsLiveOutput marks network schemes, and ResolveOutputFormat checks a name and
 * settles its muxer: from the format given, the file's extension, a fixed container per streaming
 * scheme, or the URL path's extension. WritesOneFile, MuxerHasOption and ProtocolHasOption ask
 * FFmpeg's tables whether a muxer writes one file and which option keys a muxer or a protocol
 * stack accepts. WritesOneFile, MuxerHasOption and ResolveOutputFormat call InitOnce before
 * looking anything up.
 */
#include "host/output_target.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "host/video_io_internal.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace vordic::host {
namespace {

// URLs this long are no one's output.
constexpr std::size_t kMaxUrl = 4096;

// A row per streaming scheme: the container to fall back on, and which parts its URL must carry.
struct StreamScheme {
  std::string_view scheme;
  std::string_view format;  // the container a live service takes on it
  bool needsPort;           // no default port: the URL must say it
  bool needsPath;           // RTMP names an application and a stream key
};
constexpr StreamScheme kStreamSchemes[] = {
    {"rtmp", "flv", false, true},   {"rtmps", "flv", false, true},  {"rtmpt", "flv", false, true},
    {"rtmpts", "flv", false, true}, {"rtmpe", "flv", false, true},  {"rtmpte", "flv", false, true},
    {"srt", "mpegts", true, false}, {"udp", "mpegts", true, false}, {"rist", "mpegts", true, false},
};

// Walks FFmpeg's output protocols (the 1 asks for output ones) through the opaque cursor; the
// match is exact, so callers pass the already lowercased scheme.
bool SendsTo(std::string_view scheme) {
  void* opaque = nullptr;
  while (const char* name = avio_enum_protocols(&opaque, 1)) {
    if (scheme == name) return true;
  }
  return false;
}

bool KnownMuxer(const std::string& name) {
  if (av_guess_format(name.c_str(), nullptr, nullptr)) return true;
  // Device muxers are found only after LoadDevices registers them, so a miss is retried once it
  // succeeds.
  return LoadDevices() && av_guess_format(name.c_str(), nullptr, nullptr);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Host and port of "scheme://[user@]host[:port][/path][?query]"; false when
// the text after the scheme is not of that shape.
bool SplitAuthority(std::string_view rest, std::string_view* host, std::string_view* port, std::string_view* path) {
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  *path = end == std::string_view::npos || rest[end] != '/' ? std::string_view() : rest.substr(end);
  // User info is dropped up to the last '@': "u:p@h:1935" leaves "h:1935".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  *port = {};
  // A bracketed address such as "[::1]:9000" gives host "::1" and port "9000"; anything after ']'
  // other than ":port" is refused.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    *host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      *port = after.substr(1);
    }
    return true;
  }
  // Otherwise the last colon splits host from port; with no colon the whole authority is the host.
  const std::size_t colon = authority.rfind(':');
  *host = authority.substr(0, colon);
  if (colon != std::string_view::npos) *port = authority.substr(colon + 1);
  return true;
}

bool ValidPort(std::string_view port) {
  // At most five digits keeps value far from overflow; "0" and "70000" fail, "08080" passes as
  // 8080.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

std::string OutputScheme(const std::string& output) {
  const std::size_t end =
      output.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  // The scheme is the leading run of letters, digits, '+', '-' and '.', and it must be followed by
  // ':'; a name starting with ':' or holding no such run has none.
  if (end == 0 || end == std::string::npos || output[end] != ':') return {};
  std::string scheme = Lower(output.substr(0, end));
  return scheme == "file" ? std::string() : scheme;
}

bool IsLiveOutput(const std::string& output) {
  static constexpr std::string_view kNetwork[] = {"tcp", "http", "https", "tls", "rtp", "srtp", "rtsp", "icecast"};
  const std::string scheme = OutputScheme(output);
  if (scheme.empty()) return false;
  // Live means a streaming scheme from the table or one of kNetwork; "pipe" and any other scheme
  // are not.
  return std::any_of(std::begin(kStreamSchemes), std::end(kStreamSchemes),
                     [&](const StreamScheme& s) { return s.scheme == scheme; }) ||
         std::find(std::begin(kNetwork), std::end(kNetwork), scheme) != std::end(kNetwork);
}

bool WritesOneFile(const std::string& format) {
  InitOnce();
  const AVOutputFormat* f = av_guess_format(format.c_str(), nullptr, nullptr);
  // False for an unknown name and for a muxer flagged AVFMT_NOFILE, which opens what it writes
  // itself.
  return f && !(f->flags & AVFMT_NOFILE);
}

namespace {

bool ClassHas(const AVClass* c, const std::string& key) {
  // AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find search a class without an instance, given the address
  // of the class pointer; a null class has no options.
  return c && av_opt_find(&c, key.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

bool MuxerHasOption(const std::string& format, const std::string& key) {
  InitOnce();
  const AVOutputFormat* f = av_guess_format(format.c_str(), nullptr, nullptr);
  // A key counts when it is one of the options every muxer shares or one of this muxer's private
  // ones.
  return f && (ClassHas(avformat_get_class(), key) || ClassHas(f->priv_class, key));
}

bool ProtocolHasOption(const std::string& output, const std::string& key) {
  // Every protocol's own, as FFmpeg's URL layer takes them.
  if (key == "rw_timeout" || key == "protocol_whitelist" || key == "protocol_blacklist") return true;
  std::string scheme = OutputScheme(output);
  // With no scheme, "-" is written through pipe and any other name through file.
  if (scheme.empty()) scheme = output == "-" ? "pipe" : "file";
  // Each scheme is checked with the protocols it runs over, so for "rtmps" the classes of rtmps,
  // tls and tcp are all searched.
  static const std::pair<std::string_view, std::string_view> kCarriedOn[] = {
      {"rtmp", "tcp"},          {"rtmps", "tls,tcp"},    {"rtmpt", "http,tcp"}, {"rtmpts", "https,http,tls,tcp"},
      {"rtmpe", "tcp"},         {"rtmpte", "http,tcp"},  {"http", "tcp"},       {"https", "http,tls,tcp"},
      {"tls", "tcp"},           {"icecast", "http,tcp"}, {"rtsp", "tcp,udp"},   {"rtp", "udp"},
  };
  std::string layers = scheme;
  for (const auto& [name, under] : kCarriedOn) {
    if (name == scheme) layers += "," + std::string(under);
  }
  std::size_t at = 0;
  // Splits layers on commas; when no comma is left, comma becomes the size and at moves past it,
  // ending the loop after the last name.
  while (at <= layers.size()) {
    const std::size_t comma = std::min(layers.find(',', at), layers.size());
    if (ClassHas(avio_protocol_get_class(layers.substr(at, comma - at).c_str()), key)) return true;
    at = comma + 1;
  }
  return false;
}

bool ResolveOutputFormat(const std::string& output, const std::string& given, std::string* format, std::string* why) {
  InitOnce();
  // Checks run in order: length, control characters, a given format FFmpeg knows, then the scheme.
  format->clear();
  if (output.size() > kMaxUrl) {
    *why = "the output is longer than " + std::to_string(kMaxUrl) + " characters";
    return false;
  }
  if (std::any_of(output.begin(), output.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    *why = "the output holds a control character";
    return false;
  }
  if (!given.empty() && !KnownMuxer(given)) {
    *why = "FFmpeg knows no output format '" + given + "'";
    return false;
  }
  const std::string scheme = OutputScheme(output);
  // For a file with no format given and no known extension, and for "-", format stays empty and
  // the call still succeeds.
  if (scheme.empty()) {
    // A file, or standard output: named by the format given or the name's extension.
    if (!given.empty()) {
      *format = given;
    } else if (const AVOutputFormat* f = output == "-" ? nullptr : av_guess_format(nullptr, output.c_str(), nullptr)) {
      *format = f->name;
    }
    return true;
  }
  if (!SendsTo(scheme)) {
    *why = "FFmpeg cannot send to '" + scheme + ":' URLs (the output '" + output + "')";
    return false;
  }
  // rest follows "scheme:", so a well-formed URL has it begin with "//".
  const std::string_view rest = std::string_view(output).substr(scheme.size() + 1);
  const auto known = std::find_if(std::begin(kStreamSchemes), std::end(kStreamSchemes),
                                  [&](const StreamScheme& s) { return s.scheme == scheme; });
  if (known != std::end(kStreamSchemes)) {
    const std::string shape = scheme + (known->needsPath ? "://HOST[:PORT]/APP/KEY" : "://HOST:PORT");
    std::string_view host, port, path;
    if (rest.substr(0, 2) != "//" || !SplitAuthority(rest.substr(2), &host, &port, &path)) {
      *why = "the output '" + output + "' is not a " + scheme + " URL; give " + shape;
      return false;
    }
    // An SRT or UDP listener may leave the host out: it takes any address.
    const bool listener = rest.find("mode=listener") != std::string_view::npos;
    if (host.empty() && !listener) {
      *why = "the output '" + output + "' names no host; give " + shape;
      return false;
    }
    if ((known->needsPort || !port.empty()) && !ValidPort(port)) {
      *why = "the output '" + output + "' names no port from 1 to 65535; give " + shape;
      return false;
    }
    // A path of slashes only, or none, names no application.
    if (known->needsPath && path.find_first_not_of('/') == std::string_view::npos) {
      *why = "the output '" + output + "' names no application; give " + shape;
      return false;
    }
    *format = given.empty() ? std::string(known->format) : given;
    return true;
  }
  if (!given.empty()) {
    *format = given;
    return true;
  }
  // Other protocols (http, tcp, pipe, ...): the container is the path's.
  std::string path(rest.substr(0, rest.find_first_of("?#")));
  if (const AVOutputFormat* f = av_guess_format(nullptr, path.c_str(), nullptr);
      f && path.find('.') != std::string::npos) {
    *format = f->name;
    return true;
  }
  *why = "the output '" + output + "' does not say its container; give --output-format FMT (such as mpegts or flv)";
  return false;
}

}  // namespace vordic::host
