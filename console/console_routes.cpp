// HTTP admission and routing: the gate every request passes on the network
// thread (its host, its origin, its size, the page's token, the media key or
// an API token), the headers every answer carries, and which route serves
// what. The API's answers come from the host; this decides only who may ask.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "console/console_assets.h"
#include "console/console_state.h"

namespace vordic {

using namespace console;
using nlohmann::json;

namespace {

// The page sends its token in this header: a browser adds it to nothing by
// itself, unlike a cookie, which it would also send to every other service
// on this host.
constexpr const char* kTokenHeader = "x-console-token";

// The page runs only its own script and style; what it loads comes from here
// (the monitor's frames, read with their age, as the page's own blobs).
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";
// Everything else the console serves (images, help, data) runs nothing, even
// when opened on its own: an SVG or a help page could hold script.
constexpr const char* kInertPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; sandbox; frame-ancestors 'none'";

// Headers every answer carries unless it set its own.
void Defaults(HttpResponse& res) {
  auto defaultHeader = [&res](const char* name, const char* value) {
    if (!res.Has(name)) res.Set(name, value);
  };
  defaultHeader("Content-Security-Policy", kInertPolicy);
  defaultHeader("X-Content-Type-Options", "nosniff");
  defaultHeader("Referrer-Policy", "no-referrer");
  defaultHeader("X-Frame-Options", "DENY");
  defaultHeader("Cross-Origin-Resource-Policy", "same-origin");
  defaultHeader("Cache-Control", "no-store");
}

// Whether the Content-Length a request declares, if any, is a number within
// what the console reads of a message.
bool WithinMessageSize(const HttpRequest& req) {
  const std::string* length = req.Field("content-length");
  if (!length) return true;
  const bool digits = !length->empty() && length->size() <= 12 &&
                      std::all_of(length->begin(), length->end(), [](unsigned char c) { return std::isdigit(c); });
  return digits && std::stoull(*length) <= kMaxMessageBytes;
}

// "/image/123": the number, when the rest is one to ten digits.
std::optional<unsigned long long> ImageNumber(const std::string& path) {
  constexpr std::string_view kPrefix = "/image/";
  if (path.rfind(kPrefix, 0) != 0) return std::nullopt;
  const std::string digits = path.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return std::stoull(digits);
}

// "/help/NAME": the name, one path segment of at most 255 bytes.
std::optional<std::string> HelpName(const std::string& path) {
  constexpr std::string_view kPrefix = "/help/";
  if (path.rfind(kPrefix, 0) != 0) return std::nullopt;
  std::string name = path.substr(kPrefix.size());
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

// What the viewer's token may GET under /api/v1/: "titles/N/picture" by its
// shape alone, the handler checking N.
bool ViewerMayRead(const std::string& route) {
  if (route == "status" || route == "session" || route == "events" || route == "desk" || route == "monitor.jpg") {
    return true;
  }
  constexpr std::string_view kTitles = "titles/", kPicture = "/picture";
  return route.size() > kTitles.size() + kPicture.size() && route.rfind(kTitles, 0) == 0 &&
         route.compare(route.size() - kPicture.size(), kPicture.size(), kPicture) == 0;
}

}  // namespace

bool ApiQueryParams(std::string_view query, std::size_t max, std::vector<std::pair<std::string, std::string>>* out) {
  out->clear();
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (out->size() == max) return false;
    const std::size_t eq = pair.find('=');
    std::string key, value;
    if (!PercentDecode(pair.substr(0, eq), true, &key)) return false;
    if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, &value)) return false;
    out->emplace_back(std::move(key), std::move(value));
  }
  return true;
}

namespace console {

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void SetContent(HttpResponse& res, std::string body, const std::string& type) {
  res.body = std::move(body);
  res.Set("Content-Type", type);
}

void Reply(HttpResponse& res, int status, const std::string& why) {
  res.status = status;
  SetContent(res, Dump({{"error", why}}), "application/json");
}

void ApiReply(HttpResponse& res, int status, const std::string& error, const std::string& message) {
  res.status = status;
  SetContent(res, Dump({{"error", error}, {"message", message}}), "application/json");
}

}  // namespace console

// ---------------------------------------------------------------------------
// HTTP

HttpServer::Admission ConsoleState::Admit(const HttpRequest& req, HttpResponse& res, bool& trusted) {
  const auto refuse = [&res](int status, const std::string& why) {
    Reply(res, status, why);
    Defaults(res);
    return HttpServer::Admission::Refuse;
  };
  if (stopping || !ready.load(std::memory_order_acquire)) return refuse(503, "the console is closing");
  // A page elsewhere may point a name of its own at this machine (DNS
  // rebinding): the Host header must name the console.
  const std::string* host = req.Field("host");
  if (req.FieldCount("host") != 1 || !hosts->AllowsHost(*host, req.localAddress)) {
    return refuse(403, "this console answers only to its own address");
  }
  if (const std::string* origin = req.Field("origin"); origin && !HostRule::AllowsOrigin(*origin, *host)) {
    return refuse(403, "requests from other sites are refused");
  }
  if (req.path.rfind("/api/", 0) == 0) return AdmitApi(req, res, trusted);
  if (!api.pages) return refuse(404, "only the API under /api/v1/ is served here");
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    return refuse(405, "the console takes GET and POST only");
  }
  if (req.Field("transfer-encoding")) return refuse(400, "send the message with a Content-Length");
  if (!WithinMessageSize(req)) {
    return refuse(400, "the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  const bool reading = req.method != "POST";
  // The page's own files hold no secret: the page gets its token from the
  // address the program printed, which never reaches this server.
  if (reading) {
    if (req.path == "/favicon.ico") {  // none, and no error for it
      res.status = 204;
      Defaults(res);
      return HttpServer::Admission::Answer;
    }
    if (const Asset* asset = FindAsset(req.path)) {
      SetContent(res, std::string(asset->bytes), std::string(asset->mime) + "; charset=utf-8");
      const bool page = req.path == "/" || req.path == "/desk";
      res.Set("Content-Security-Policy", page ? kPagePolicy : "default-src 'none'; frame-ancestors 'none'");
      Defaults(res);
      return HttpServer::Admission::Answer;
    }
    if (req.path == "/font/DejaVuSans.ttf") return HttpServer::Admission::Proceed;
    // What the page shows through <img> and new tabs, which carry no header.
    if (ImageNumber(req.path) || HelpName(req.path) || req.path == "/monitor.jpg") {
      std::string key;
      if (!req.Param("k", &key) || !SameSecret(key, mediaKey)) {
        return refuse(403, "open the console from the address the program printed");
      }
      trusted = true;
      return HttpServer::Admission::Proceed;
    }
  }
  if (req.FieldCount(kTokenHeader) == 1 && SameSecret(*req.Field(kTokenHeader), token)) {
    trusted = true;
    return HttpServer::Admission::Proceed;
  }
  return refuse(403, "open the console from the address the program printed");
}

void ConsoleState::Handle(const HttpRequest& req, HttpResponse& res) {
  const std::string& path = req.path;
  const bool reading = req.method == "GET" || req.method == "HEAD";
  if (path.rfind("/api/", 0) == 0) {
    ServeApi(req, res);
  } else if (reading && path == "/state") {
    ServeState(res);
  } else if (reading && path == "/events") {
    ServePageEvents(req, res);
  } else if (req.method == "POST" && path == "/action") {
    ServeAction(req, res);
  } else if (reading && path == "/files") {
    ServeFiles(req, res);
  } else if (reading && path == "/monitor.jpg") {
    ServeMonitor(res);
  } else if (reading && path == "/font/DejaVuSans.ttf") {
    ServeFont(res);
  } else if (const auto image = reading ? ImageNumber(path) : std::nullopt) {
    ServeImage(*image, res);
  } else if (const auto help = reading ? HelpName(path) : std::nullopt) {
    ServeHelp(*help, res);
  } else {
    Reply(res, 404, "nothing is at this address");
  }
  Defaults(res);
}

// "Bearer TOKEN": the operator's token or the viewer's. The page's token is
// not one of them.
ApiScope ConsoleState::ScopeOf(const HttpRequest& req) const {
  if (req.FieldCount("authorization") != 1) return ApiScope::None;
  const std::string& value = *req.Field("authorization");
  if (value.rfind("Bearer ", 0) != 0) return ApiScope::None;
  const std::string given = value.substr(7);
  if (SameSecret(given, apiToken)) return ApiScope::Operator;
  if (!api.viewerToken.empty() && SameSecret(given, api.viewerToken)) return ApiScope::Viewer;
  return ApiScope::WrongToken;
}

HttpServer::Admission ConsoleState::AdmitApi(const HttpRequest& req, HttpResponse& res, bool& trusted) {
  const auto refuse = [&res](int status, const std::string& error, const std::string& message) {
    ApiReply(res, status, error, message);
    Defaults(res);
    return HttpServer::Admission::Refuse;
  };
  if (!api.handler) return refuse(404, "not-found", "this console has no API; start it with --api");
  if (req.method != "GET" && req.method != "POST" && req.method != "PUT" && req.method != "PATCH") {
    return refuse(405, "method", "the API takes GET, POST, PUT and PATCH");
  }
  if (req.Field("transfer-encoding")) return refuse(411, "length", "send the body with a Content-Length");
  if (!WithinMessageSize(req)) {
    return refuse(413, "too-large", "the body is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  switch (ScopeOf(req)) {
    case ApiScope::None:
      res.Set("WWW-Authenticate", "Bearer");
      return refuse(401, "unauthorized", "send the token as Authorization: Bearer TOKEN");
    case ApiScope::WrongToken:
      return refuse(403, "forbidden", "this is not a token of this console");
    default:
      trusted = true;
      return HttpServer::Admission::Proceed;
  }
}

void ConsoleState::ServeApi(const HttpRequest& req, HttpResponse& res) {
  constexpr std::string_view kPrefix = "/api/v1/";
  if (req.path.rfind(kPrefix, 0) != 0) return ApiReply(res, 404, "not-found", "the API is under /api/v1/");
  ConsoleApiRequest request{req.method, req.path.substr(kPrefix.size()), req.body, ScopeOf(req) == ApiScope::Viewer,
                            req.query};
  if (request.viewer && !(request.method == "GET" && ViewerMayRead(request.path))) {
    return ApiReply(res, 403, "forbidden",
                    "the viewer token may only read status, session, events, desk, the monitor and titles' pictures");
  }
  if (request.path == "events" && request.method == "GET" && api.events) return ServeApiEvents(req, res);
  // The program monitor, for the desk and other tally displays.
  if (request.path == "monitor.jpg" && request.method == "GET") return ServeMonitor(res);
  ConsoleApiResponse response;
  api.handler(request, response);
  res.status = response.status;
  SetContent(res, std::move(response.body), response.type);
  for (const auto& [name, value] : response.headers) res.Set(name, value);
}

}  // namespace vordic
