/*
 * Builds one request to a running show's API from command-line words, sends it and prints the
 * answer. RunCtl fills CtlOptions through the flag table that CtlFlags returns and checks the
 * action word and its arguments. SplitUrl then turns the console address into a base URL and a
 * bearer token. Every action except status posts a JSON body under /api/v1/; status is a GET. The
 * events action instead keeps the connection open and echoes each "data: " line as it arrives.
 * Usage mistakes end in FailUsage before any request is made, while a refused or unreachable
 * request returns 1.
 */
#include "host/ctl_command.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/flag_table.h"
#include "host/options.h"
#include "host/run_options.h"

namespace vordic::host {
namespace {

using json = nlohmann::json;

// "http://HOST:PORT", with whatever path and query the console's address had
// dropped; the token in that query, when there is one. The token after '#'
// in the console's address is the page's, which the API does not take.
bool SplitUrl(std::string_view url, std::string& base, std::string& token) {
  if (url.rfind("http://", 0) != 0) return false;
  url = url.substr(0, url.find('#'));
  const std::size_t slash = url.find_first_of("/?", 7);
  base = std::string(url.substr(0, slash));
  if (base.size() <= 7) return false;
  const std::size_t at = url.find("token=");
  if (at != std::string_view::npos) {
    // The token runs to the next '&'; when there is none, the count from npos is huge and substr
    // clips it to the rest of the text.
    token = std::string(url.substr(at + 6, url.find('&', at) - (at + 6)));
  }
  return true;
}

bool IsNumber(std::string_view s) {
  // At most nine digits, so std::stol on a value that passed always fits a long and cannot throw.
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string CtlUsage() {
  return Usage("usage: tavrin ctl", {"--console URL", "[--token-file F]", "[--frame N]", "[--late run|refuse]",
                                     "status|apply TITLE|fadeout [S]|remove [S]|open FILE|save [FILE]|events"});
}

const std::vector<Flag<CtlOptions>>& CtlFlags() {
  using O = CtlOptions;
  using V = std::string_view;
  // Built once on the first call; each entry pairs the flag's help text with the setter that
  // stores its value into CtlOptions.
  static const std::vector<Flag<CtlOptions>> flags = {
      {{"--console",
        "URL",
        "the show",
        "The show's address, as tavrin run printed it (required); the API token may follow as ?token=T.",
        nullptr,
        {}},
       [](O& o, V, V v) { o.url = v; }},
      {{"--token-file", "FILE", "the show", "The API's operator token, from a file.", "?token= in the address", {}, true},
       [](O& o, V, V v) { o.tokenFile = v; }},
      {{"--frame", "N", "when", "Take the action exactly before output frame N.", "before the next frame", {}},
       [](O& o, V, V v) {
         // Checked here so that the later std::stol on frame cannot fail.
         if (!IsNumber(v)) FailUsage("--frame takes a frame number, not '" + std::string(v) + "'");
         o.frame = v;
       }},
      {{"--late",
        "run|refuse",
        "when",
        "For a frame already gone: take the action at the next frame, or refuse it.",
        "refuse",
        {"run", "refuse"}},
       [](O& o, V, V v) {
         if (v != "run" && v != "refuse") FailUsage("--late takes run or refuse, not '" + std::string(v) + "'");
         o.late = v;
       }},
  };
  return flags;
}

int RunCtl(int argc, char** argv) {
  CtlOptions o;
  std::vector<std::string> words;
  const auto& flags = CtlFlags();
  // Words that are not flags are kept in order: the first is the action, the rest are its
  // arguments.
  ParseFlags(flags, o, argc, argv, [&words](std::string_view arg, bool) { words.emplace_back(arg); });
  const std::string &url = o.url, &tokenFile = o.tokenFile, &frame = o.frame, &late = o.late;
  if (words.empty()) FailUsage("say what to do: status, apply, fadeout, remove, open, save or events");
  const std::string& verb = words[0];
  std::string base, token;
  if (url.empty()) FailUsage("give --console with the show's address, as tavrin run printed it");
  if (!SplitUrl(url, base, token)) FailUsage("--console takes the show's address, such as http://127.0.0.1:8080");
  // A token file, when given, replaces any token taken from the address.
  if (!tokenFile.empty()) {
    std::string why;
    if (!ReadTokenFile(tokenFile, token, &why)) FailUsage("--token-file " + tokenFile + ": " + why);
  }
  if (token.empty()) FailUsage("give --token-file, or the API token as ?token=T in the address (the console page's own token is not the API's)");

  std::string path;
  json body = json::object();
  if (verb == "status") {
    if (words.size() != 1) FailUsage("status takes nothing more");
    path = "status";
  } else if (verb == "apply") {
    if (words.size() != 2) FailUsage("apply takes one title: its index in the session, or a path");
    path = "apply";
    // A word of digits goes as a number, the title's index in the session; any other word is a
    // path.
    if (IsNumber(words[1])) {
      body["title"] = std::stol(words[1]);
    } else {
      // The show reads the file itself: a relative name is made whole here.
      std::error_code ec;
      const auto whole = std::filesystem::absolute(words[1], ec);
      body["title"] = ec ? words[1] : whole.string();
    }
  } else if (verb == "fadeout" || verb == "remove") {
    if (words.size() > 2) FailUsage(verb + " takes at most the seconds it runs");
    path = verb;
    if (words.size() == 2) {
      char* end = nullptr;
      const double seconds = std::strtod(words[1].c_str(), &end);
      // strtod must consume the whole word, and the negated range test also turns away NaN, for
      // which both comparisons are false; "2.5" gives 2.5, while "2s" leaves end at 's' and is
      // refused.
      if (!end || *end || !(seconds >= 0 && seconds <= 3600)) FailUsage(verb + " takes seconds from 0 to 3600");
      body["seconds"] = seconds;
    }
  } else if (verb == "open" || verb == "save") {
    // open needs exactly the file, while save may go without one.
    if (verb == "open" ? words.size() != 2 : words.size() > 2) {
      FailUsage(verb == "open" ? "open takes the session file" : "save takes at most the session file");
    }
    path = "session/" + verb;
    if (words.size() == 2) {
      std::error_code ec;
      // As with apply, the path is made absolute; if that fails, the word goes as written.
      const auto whole = std::filesystem::absolute(words[1], ec);
      body["path"] = ec ? words[1] : whole.string();
    }
  } else if (verb == "events") {
    if (words.size() != 1) FailUsage("events takes nothing more");
    path = "events";
  } else {
    FailUsage("unknown action '" + verb + "'; say status, apply, fadeout, remove, open, save or events");
  }
  // Checked once the action is known; for example, apply's body becomes
  // {"title":3,"frame":120,"late":"run"}.
  if (!frame.empty() || !late.empty()) {
    if (path != "apply" && path != "fadeout" && path != "remove")
      FailUsage("--frame and --late are for apply, fadeout and remove");
    if (!frame.empty()) body["frame"] = std::stol(frame);
    if (!late.empty()) body["late"] = late;
  }

  httplib::Client client(base);
  // Five seconds to connect and thirty to wait on a read.
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
  if (path == "events") {
    // Each event's data as a line, as it comes, until the show ends.
    std::string pending;
    // Chunks can split or join lines, so bytes wait in pending until a newline completes one. Only
    // lines starting "data: " are printed, without that prefix, and each is flushed so a script
    // reading the pipe sees it at once.
    const httplib::Result stream = client.Get("/api/v1/events", headers, [&](const char* data, std::size_t n) {
      pending.append(data, n);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.rfind("data: ", 0) == 0) {
          std::printf("%s\n", line.c_str() + 6);
          std::fflush(stdout);
        }
      }
      return true;
    });
    if (!stream) {
      // The show ending closes the stream; a show that never answered is an error.
      if (stream.error() == httplib::Error::Read) return 0;
      std::fprintf(stderr, "tavrin ctl: no show answers at %s (%s)\n", base.c_str(),
                   httplib::to_string(stream.error()).c_str());
      return 1;
    }
    if (stream->status != 200) {
      std::fprintf(stderr, "tavrin ctl: the show refused the events (HTTP %d)\n", stream->status);
      return 1;
    }
    return 0;
  }
  // Only status is a GET; every other action posts its body, which stays {} when nothing was added
  // to it.
  const httplib::Result result = path == "status"
                                     ? client.Get("/api/v1/status", headers)
                                     : client.Post("/api/v1/" + path, headers, body.dump(), "application/json");
  if (!result) {
    std::fprintf(stderr, "tavrin ctl: no show answers at %s (%s)\n", base.c_str(),
                 httplib::to_string(result.error()).c_str());
    return 1;
  }
  if (result->status / 100 != 2) {
    // Parsing without exceptions gives a discarded value for text that is not JSON, so such an
    // answer falls back to its first 200 bytes.
    const json answer = json::parse(result->body, nullptr, false);
    const std::string message = answer.is_object() && answer.contains("message") && answer["message"].is_string()
                                    ? answer["message"].get<std::string>()
                                    : result->body.substr(0, 200);
    std::fprintf(stderr, "tavrin ctl: %s (HTTP %d)\n", message.c_str(), result->status);
    return 1;
  }
  std::printf("%s\n", result->body.c_str());
  return 0;
}

}  // namespace vordic::host
