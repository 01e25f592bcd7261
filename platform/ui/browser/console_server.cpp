/*
 * Serves a browser console, and optionally a JSON API, over HTTP, showing the program's windows
 * and modal dialogs and acting on them. Network threads run Admit, which checks Host, Origin and
 * tokens without waiting, then Handle; actions reach the user-interface thread as Tickets, where
 * Check decides and Perform acts. Every change calls MarkChanged, which posts one Build of a
 * snapshot that each page stream's Pump writes out with queued events. RunModal and Wait hold
 * modal dialogs and layers, each tagged with the page that opened it. CConsoleServer keeps one
 * Core at a time.
 */
#include "platform/ui/browser/console_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"
#include "platform/ui/browser/console_actions.h"
#include "platform/ui/browser/console_assets.h"
#include "platform/ui/browser/console_files.h"
#include "platform/ui/browser/console_layers.h"
#include "platform/ui/browser/console_security.h"
#include "platform/ui/browser/console_snapshot.h"
#include "platform/ui/browser/http_server.h"
#include "platform/ui/ui_thread.h"

namespace vordic {

using namespace console;
using nlohmann::json;

namespace {

// At most this many page event streams at once; ServeEvents answers 503 past it.
constexpr int kMaxStreams = 8;
// The same bound for /api/v1/events streams, counted apart in apiStreams, so API clients and pages
// do not take each other's places.
constexpr int kMaxApiStreams = 8;
// Every open stream keeps a worker while it waits for news; the rest serve
// requests, which may wait on the user-interface thread.
constexpr int kWorkers = kMaxStreams + kMaxApiStreams + 16;
// A comment line this often finds a closed page within two beats.
constexpr auto kHeartbeat = std::chrono::seconds(2);
// How long ServeAction waits for the user-interface thread to take up an action before answering
// 503; once taken, it waits for the verdict without a limit.
constexpr auto kUiWait = std::chrono::seconds(10);
// How long /state waits for the first snapshot after start before answering 503.
constexpr auto kFirstSnapshotWait = std::chrono::seconds(2);
// Random bytes behind the page token, the media key and a generated API token.
constexpr std::size_t kTokenBytes = 32;
// Navigation events kept for streams; past this the oldest is dropped, so a stream more than 64
// events behind never sees those.
constexpr std::size_t kMaxEvents = 64;
// Help files served at once; ShowHelpFile drops the oldest name past this.
constexpr std::size_t kMaxHelpFiles = 16;
constexpr std::size_t kMaxHelpBytes = 16u << 20;
constexpr std::size_t kMaxFontBytes = 4u << 20;
constexpr std::size_t kMaxMonitorBytes = 32u << 20;
// Notices kept for pages that reconnect, and the longest one.
constexpr std::size_t kMaxNotices = 8;
// PostNotice cuts longer text to this many bytes at the start of a UTF-8 character and adds "...".
constexpr std::size_t kMaxNoticeBytes = 1000;
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The page sends its token in this header: a browser adds it to nothing by
// itself, unlike a cookie, which it would also send to every other service
// on this host.
constexpr const char* kTokenHeader = "x-console-token";
// Each page's own key, from its event stream, with its actions: what it
// opened, it alone answers.
constexpr const char* kPageHeader = "x-console-page";
// JoinPage and PageOf compare a sent key only when it is exactly twice this many characters long;
// any other length counts as no key.
constexpr std::size_t kPageKeyBytes = 16;
// A page whose stream closed keeps what it opened this long, to come back.
constexpr auto kOpenerGrace = std::chrono::seconds(10);
// Pages remembered at most; JoinPage forgets departed ones to stay below it.
constexpr std::size_t kMaxPages = 64;

// The page runs only its own script and style; what it loads comes from here
// (the monitor's frames, read with their age, as the page's own blobs).
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";
// Everything else the console serves (images, help, data) runs nothing, even
// when opened on its own: an SVG or a help page could hold script.
constexpr const char* kInertPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; sandbox; frame-ancestors 'none'";

// Compact JSON that leaves non-ASCII unescaped; invalid UTF-8 in a string is replaced instead of
// throwing, so window text cannot abort a reply.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void SetContent(HttpResponse& res, std::string body, const std::string& type) {
  res.body = std::move(body);
  res.Set("Content-Type", type);
}

// Page errors carry only {"error": why}; API errors use ApiReply's error and message instead.
void Reply(HttpResponse& res, int status, const std::string& why) {
  res.status = status;
  SetContent(res, Dump({{"error", why}}), "application/json");
}

// Headers every answer carries unless it set its own.
void Defaults(HttpResponse& res) {
  // Sets a header only when the handler has not, so an asset's own policy or the font's caching
  // stays.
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
  // A request without Content-Length is within.
  const std::string* length = req.Field("content-length");
  if (!length) return true;
  // At most 12 digits, so stoull can neither overflow nor throw: 999999999999 is far below 2^64.
  const bool digits = !length->empty() && length->size() <= 12 &&
                      std::all_of(length->begin(), length->end(), [](unsigned char c) { return std::isdigit(c); });
  return digits && std::stoull(*length) <= kMaxMessageBytes;
}

// Keeps letters, digits and -._~ and encodes everything else in upper-case hex: "a b.htm" becomes
// "a%20b.htm".
std::string Percent(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool IsWebAddress(const std::u16string& url) {
  if (url.size() >= 2048 || (url.rfind(u"https://", 0) != 0 && url.rfind(u"http://", 0) != 0)) return false;
  return std::none_of(url.begin(), url.end(), [](char16_t c) { return c <= 0x20 || c == 0x7F; });
}

const char* ImageMime(const std::string& mime) {
  // Only these exact types are named back; any other stored type goes out as
  // application/octet-stream.
  for (const char* known : {"image/png", "image/svg+xml", "image/jpeg", "image/gif", "image/bmp"}) {
    if (mime == known) return known;
  }
  return "application/octet-stream";
}

std::string BaseName(const std::string& path) {
  // "/show/a.qxs" gives "a.qxs"; a path ending in '/' gives "", which CheckFile takes as a folder.
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/image/123": the number, when the rest is one to ten digits.
std::optional<unsigned long long> ImageNumber(const std::string& path) {
  constexpr std::string_view kPrefix = "/image/";
  // "/image/0042" gives 42; ten digits at most keep stoull from throwing.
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
  // One segment only: "/help/a/b" is refused, and the 255-byte limit matches the names
  // ShowHelpFile registers.
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

// Default-constructed it allows: status 200 and no error, which is what Check's return {} means.
struct Verdict {
  int status = 200;
  std::string error;
  std::string confirm;  // "overwrite" or "create": ask, then answer again
  std::string path;     // a file answer as it will be returned
  // Further files of a multiple choice, as full paths, without the first one or repeats.
  std::vector<std::string> also;
};

// An action on its way to the user-interface thread. The request waits until
// that thread has checked the action, not until it has run: a click may open
// a modal dialog that waits for the next request.
struct Ticket {
  std::mutex mutex;
  std::condition_variable checkedWake;
  // claimed: the user-interface thread has started, so the request stops timing out; abandoned:
  // the request gave up first, so RunAction does nothing; checked: verdict and generation are set.
  bool claimed = false, checked = false, abandoned = false;
  Verdict verdict;
  // The change count when the action was checked, returned to the page with its success.
  std::uint64_t generation = 0;
};

}  // namespace

struct CConsoleServer::Core : std::enable_shared_from_this<Core> {
  // Fixed once started. token is the page's; mediaKey lets the page's images,
  // monitor and help, which a browser fetches without headers, through; the
  // API's operator token is neither.
  std::string token, mediaKey, apiToken;
  ConsoleApiOptions api;
  // Built in Start from the address given and the bound port; Admit reads it only once ready is
  // set.
  std::unique_ptr<HostRule> hosts;
  int port = 0;
  HttpServer http;
  // Stored with release after hosts and port; Admit loads it with acquire and answers 503 until
  // then.
  std::atomic<bool> ready{false};  // hosts and port are set
  std::atomic<bool> stopping{false};

  // The latest snapshot and the events, for the streams.
  std::mutex streamMutex;
  std::condition_variable streamWake;
  // Shared, so ServeState copies the pointer under streamMutex and sends the text after releasing
  // it.
  std::shared_ptr<const std::string> snapshot;
  // The change count the current snapshot was built at; a stream sends it only when this exceeds
  // what the stream last sent.
  std::uint64_t snapshotGeneration = 0;
  // Numbered navigate events as JSON text; numbers come from nextEvent and stay consecutive.
  std::deque<std::pair<std::uint64_t, std::string>> events;
  std::uint64_t nextEvent = 1;
  int streams = 0;
  int apiStreams = 0;

  // Starts at 1 and every MarkChanged raises it before posting a Build, so each snapshot's
  // generation exceeds the 0 a new stream starts from.
  std::atomic<std::uint64_t> changes{1};
  // True from when a Build is posted until it starts, so a burst of changes posts one Build.
  std::atomic<bool> buildPosted{false};

  // Modal dialogs and layers, in the order they were opened.
  std::mutex modalMutex;
  std::condition_variable modalWake;
  // Each entry is a running modal dialog (window set) or a layer (layer id set), with the page
  // that opened it; the back entry is in front.
  std::vector<ModalEntry> stack;
  // The file, colour and message-box dialogs the page draws itself, with their answers once given.
  std::vector<Layer> layers;
  std::uint64_t nextLayer = 1;
  // Shutdown, off the user-interface thread, waits until this drops to 0.
  int waiting = 0;  // calls waiting for the user
  // The folder of the last file chosen, where the next chooser opens when the caller names none.
  std::string lastFolder;

  // The pages, each known from the stream it opened by a secret key, which
  // it sends back with its actions, and a public number others see.
  struct Page {
    std::string key;
    std::uint64_t number = 0;
    // Open event streams of this page; with none the page is gone, though what it opened stays its
    // own for kOpenerGrace.
    int streams = 0;
    std::chrono::steady_clock::time_point left{};  // when its last stream closed
  };
  std::mutex pageMutex;  // taken after modalMutex, never before
  std::vector<Page> pages;
  std::uint64_t nextPage = 1;
  std::function<std::chrono::steady_clock::time_point()> clock;  // fixed once started
  std::uint64_t actingPage = 0;  // user-interface thread: the page whose action runs

  std::shared_mutex monitorMutex;
  // Called under a shared lock, so several requests can take frames at once; replacing it takes
  // the lock exclusively.
  std::function<bool(std::string&, std::int64_t&)> monitor;
  // Mirrors whether monitor is set, so Build reads it without monitorMutex; hasReopen does the
  // same for reopen.
  std::atomic<bool> hasMonitor{false};
  std::mutex reopenMutex;
  std::function<void()> reopen;
  std::atomic<bool> hasReopen{false};
  // What the host tells every page beside the windows.
  std::mutex showMutex;
  // The newest kMaxNotices notices, each numbered from nextNotice.
  std::deque<ConsoleNotice> notices;
  std::uint64_t nextNotice = 1;
  // Shown to every page; their setters change them only when the text differs.
  std::string ended, warning;
  int previewId = 0;
  bool previewDiffers = false;
  // Under streamMutex: per open page (by its reader), the snapshot
  // generation its stream has written out, for Settle.
  std::map<const void*, std::uint64_t> written;
  std::condition_variable writtenWake;
  std::mutex helpMutex;
  // Name to file path; help is served only under names registered here, newest last.
  std::deque<std::pair<std::string, std::string>> helpFiles;  // name, path
  std::mutex fontMutex;
  // Read on the first request and shared afterwards.
  std::shared_ptr<const std::string> font;

  bool Start(const std::string& address, int requestedPort, std::string* why);
  void BeginStop();
  void Shutdown();

  void MarkChanged();
  void Build();
  void PushEvent(const json& event);
  bool AnyStream();

  // HTTP side. Admit runs on the network thread and must not wait.
  HttpServer::Admission Admit(const HttpRequest& req, HttpResponse& res, bool& trusted);
  void Handle(const HttpRequest& req, HttpResponse& res);
  // ApiScope's results: no usable Authorization header, a token that is neither, the operator's,
  // the viewer's.
  static constexpr int kNoScope = 0, kWrongToken = 1, kOperator = 2, kViewer = 3;
  int ApiScope(const HttpRequest& req) const;
  HttpServer::Admission AdmitApi(const HttpRequest& req, HttpResponse& res, bool& trusted);
  void ServeApi(const HttpRequest& req, HttpResponse& res);
  void ServeApiEvents(const HttpRequest& req, HttpResponse& res);
  void ServeState(HttpResponse& res);
  void ServeEvents(HttpResponse& res);
  void ServeAction(const HttpRequest& req, HttpResponse& res);
  void ServeFiles(const HttpRequest& req, HttpResponse& res);
  void ServeImage(unsigned long long handle, HttpResponse& res);
  void ServeHelp(const std::string& name, HttpResponse& res);
  void ServeMonitor(HttpResponse& res);
  void ServeFont(HttpResponse& res);
  bool Pump(std::uint64_t& seenGeneration, std::uint64_t& seenEvent, bool& first, std::string& out);

  // User-interface thread side.
  void RunAction(Ticket& ticket, const Action& action);
  Verdict Check(const Action& action);
  Verdict CheckAnswer(const Action& action);
  Verdict CheckFile(const Layer& layer, const Action& action);
  void Perform(const Action& action, const Verdict& verdict);
  void DialogKey(HWND dialog, const Action& action);

  // The front end's waits.
  void RunModal(HWND dialog);
  Layer Wait(Layer layer);

  // Pages, and which of them answers a modal thing.
  std::chrono::steady_clock::time_point Now() const;
  void ServePageEvents(const HttpRequest& req, HttpResponse& res);
  std::uint64_t JoinPage(const HttpRequest& req, std::string& key);
  void LeavePage(std::uint64_t number);
  std::uint64_t PageOf(const HttpRequest& req);
  int OpenPages();
  bool ReleaseDeparted();
  std::optional<std::string> HeldElsewhere(std::uint64_t layer, std::uint64_t page);
};

// ---------------------------------------------------------------------------
// Starting and stopping

bool CConsoleServer::Core::Start(const std::string& address, int requestedPort, std::string* why) {
  // An empty address means loopback.
  const std::string given = address.empty() ? "127.0.0.1" : address;
  // Only letters, digits and . : - _, at most 253 characters; anything else is refused before
  // binding.
  const bool plain = given.size() <= 253 && std::all_of(given.begin(), given.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '.' || c == ':' || c == '-' || c == '_';
                     });
  if (!plain) {
    *why = "the console address must be a host name or an IP address";
    return false;
  }
  // 0 is passed on to http.Start; port below is whatever the server then reports.
  if (requestedPort < 0 || requestedPort > 65535) {
    *why = "the console port must lie between 0 and 65535";
    return false;
  }
  token = RandomHex(kTokenBytes);
  mediaKey = RandomHex(kTokenBytes);
  // A configured operator token is used as given; otherwise one is generated.
  apiToken = api.operatorToken.empty() ? RandomHex(kTokenBytes) : api.operatorToken;
  // An empty result means no random bytes were had; errno is read for the reason right after.
  if (token.empty() || mediaKey.empty() || apiToken.empty()) {
    *why = std::string("no random numbers for the console's token: ") + std::strerror(errno);
    return false;
  }
  std::string lower = given;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string bindTo = lower == "localhost" ? "127.0.0.1" : given;
  if (bindTo.size() > 2 && bindTo.front() == '[' && bindTo.back() == ']') bindTo = bindTo.substr(1, bindTo.size() - 2);

  HttpLimits limits;
  // The server's body limit is the same kMaxMessageBytes that Admit checks Content-Length against,
  // and its worker count is kWorkers.
  limits.bodyBytes = kMaxMessageBytes;
  limits.workers = kWorkers;
  std::string problem;
  // Admit and Handle capture this; Stop runs Shutdown, which stops the server, before it drops
  // core_.
  if (!http.Start(
          bindTo, requestedPort, limits,
          [this](const HttpRequest& q, HttpResponse& r, bool& trusted) { return Admit(q, r, trusted); },
          [this](const HttpRequest& q, HttpResponse& r) { Handle(q, r); }, &problem)) {
    *why = "cannot listen on " + given + ":" + std::to_string(requestedPort) + ": " + problem;
    return false;
  }
  // The port as the server reports it, used by HostRule and in the printed URL.
  port = http.Port();
  hosts = std::make_unique<HostRule>(given, port);
  ready.store(true, std::memory_order_release);
  return true;
}

void CConsoleServer::Core::BeginStop() {
  // stopping is set first; locking and releasing each mutex before notifying means a thread that
  // checked stopping under it is already waiting, so the notify cannot fall between its check and
  // its wait.
  stopping = true;
  { std::lock_guard lock(streamMutex); }
  streamWake.notify_all();
  { std::lock_guard lock(modalMutex); }
  modalWake.notify_all();
  // Wakes nested loops, which then see that nobody will answer.
  PostUiTask([] {});
}

void CConsoleServer::Core::Shutdown() {
  // Connections are closed first: no client, however slow, is waited for.
  http.Stop();
  // A wait on the user-interface thread ends when control returns to its
  // loop; one on another thread ends now.
  if (!IsUiThread()) {
    std::unique_lock lock(modalMutex);
    // waiting drops as each RunModal and Wait returns, each notifying modalWake afterwards;
    // BeginStop has already made them return.
    modalWake.wait(lock, [this] { return waiting == 0; });
  }
}

// ---------------------------------------------------------------------------
// Snapshots and events

void CConsoleServer::Core::MarkChanged() {
  // Counted before the post check, so a Build posted but not started still sees this change when
  // it loads changes.
  changes.fetch_add(1, std::memory_order_relaxed);
  // Already posted: that Build covers this change.
  if (buildPosted.exchange(true)) return;
  // Holds only a weak pointer, so a Build that runs after Stop finds no Core and does nothing.
  PostUiTask([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->Build();
  });
}

void CConsoleServer::Core::Build() {
  buildPosted = false;  // a change from here on builds again
  if (stopping) return;
  // Releasing a departed page's dialogs changes what the snapshot shows, so the generation moves
  // too.
  if (ReleaseDeparted()) changes.fetch_add(1, std::memory_order_relaxed);
  std::vector<ModalEntry> stackNow;
  std::vector<Layer> layersNow;
  {
    // Copied under modalMutex; the JSON is built outside every lock.
    std::lock_guard lock(modalMutex);
    stackNow = stack;
    layersNow = layers;
  }
  // Loaded after the copies; a change made after this posts its own Build.
  const std::uint64_t generation = changes.load(std::memory_order_relaxed);
  SnapshotExtras extras;
  extras.monitor = hasMonitor.load();
  extras.reopen = hasReopen.load();
  extras.pages = OpenPages();
  {
    std::lock_guard lock(showMutex);
    extras.notices.assign(notices.begin(), notices.end());
    extras.ended = ended;
    extras.warning = warning;
    extras.previewId = previewId;
    extras.previewDiffers = previewDiffers;
  }
  auto text = std::make_shared<const std::string>(BuildSnapshot(generation, stackNow, layersNow, extras));
  {
    std::lock_guard lock(streamMutex);
    snapshot = std::move(text);
    snapshotGeneration = generation;
  }
  streamWake.notify_all();
}

void CConsoleServer::Core::PushEvent(const json& event) {
  {
    std::lock_guard lock(streamMutex);
    // Dropping the front past kMaxEvents leaves later numbers unchanged, so readers keep comparing
    // by number.
    events.emplace_back(nextEvent++, Dump(event));
    if (events.size() > kMaxEvents) events.pop_front();
  }
  streamWake.notify_all();
}

// OpenUrl and ShowHelpFile report through this whether a page stream was open to receive the
// event; API streams do not count.
bool CConsoleServer::Core::AnyStream() {
  std::lock_guard lock(streamMutex);
  return streams > 0;
}

// ---------------------------------------------------------------------------
// HTTP

HttpServer::Admission CConsoleServer::Core::Admit(const HttpRequest& req, HttpResponse& res, bool& trusted) {
  // Handle does not run for a refused request, so the refusal gets the default headers here.
  const auto refuse = [&res](int status, const std::string& why) {
    Reply(res, status, why);
    Defaults(res);
    return HttpServer::Admission::Refuse;
  };
  if (stopping || !ready.load(std::memory_order_acquire)) return refuse(503, "the console is closing");
  // A page elsewhere may point a name of its own at this machine (DNS
  // rebinding): the Host header must name the console.
  const std::string* host = req.Field("host");
  // Exactly one Host header, and HostRule must allow it for the local address the request reached.
  if (req.FieldCount("host") != 1 || !hosts->AllowsHost(*host, req.localAddress)) {
    return refuse(403, "this console answers only to its own address");
  }
  // Origin is optional, but when sent it must fit the Host.
  if (const std::string* origin = req.Field("origin"); origin && !HostRule::AllowsOrigin(*origin, *host)) {
    return refuse(403, "requests from other sites are refused");
  }
  // API requests take their own checks and never accept the page token.
  if (req.path.rfind("/api/", 0) == 0) return AdmitApi(req, res, trusted);
  // With pages turned off, only the API is served.
  if (!api.pages) return refuse(404, "only the API under /api/v1/ is served here");
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    return refuse(405, "the console takes GET and POST only");
  }
  // Chunked bodies are refused outright; only a declared length is checked.
  if (req.Field("transfer-encoding")) return refuse(400, "send the message with a Content-Length");
  if (!WithinMessageSize(req)) {
    return refuse(400, "the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  // Only GET and HEAD reach the tokenless answers below; every POST needs the page token.
  const bool reading = req.method != "POST";
  // The page's own files hold no secret: the page gets its token from the
  // address the program printed, which never reaches this server.
  if (reading) {
    if (req.path == "/favicon.ico") {  // none, and no error for it
      res.status = 204;
      Defaults(res);
      return HttpServer::Admission::Answer;
    }
    // Built-in page files are answered here, without a token and without reaching Handle; only "/"
    // gets the page policy, the rest run nothing.
    if (const Asset* asset = FindAsset(req.path)) {
      SetContent(res, std::string(asset->bytes), std::string(asset->mime) + "; charset=utf-8");
      res.Set("Content-Security-Policy",
              req.path == "/" ? kPagePolicy : "default-src 'none'; frame-ancestors 'none'");
      Defaults(res);
      return HttpServer::Admission::Answer;
    }
    // The font passes with no key or token and leaves the trusted flag false; Handle serves it.
    if (req.path == "/font/DejaVuSans.ttf") return HttpServer::Admission::Proceed;
    // What the page shows through <img> and new tabs, which carry no header.
    if (ImageNumber(req.path) || HelpName(req.path) || req.path == "/monitor.jpg") {
      std::string key;
      // The media key comes in the k query parameter, compared by SameSecret; the page token does
      // not open these.
      if (!req.Param("k", &key) || !SameSecret(key, mediaKey)) {
        return refuse(403, "open the console from the address the program printed");
      }
      trusted = true;
      return HttpServer::Admission::Proceed;
    }
  }
  // Everything else needs exactly one x-console-token header equal to the page token.
  if (req.FieldCount(kTokenHeader) == 1 && SameSecret(*req.Field(kTokenHeader), token)) {
    trusted = true;
    return HttpServer::Admission::Proceed;
  }
  return refuse(403, "open the console from the address the program printed");
}

void CConsoleServer::Core::Handle(const HttpRequest& req, HttpResponse& res) {
  // Paths that are only read answer GET and HEAD, and /action answers only POST; anything else is
  // 404.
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
  // Last, so headers a handler set itself, such as the font's Cache-Control, stay.
  Defaults(res);
}

namespace {

void ApiReply(HttpResponse& res, int status, const std::string& error, const std::string& message) {
  res.status = status;
  SetContent(res, Dump({{"error", error}, {"message", message}}), "application/json");
}

}  // namespace

// "Bearer TOKEN": the operator's token or the viewer's. The page's token is
// not one of them.
int CConsoleServer::Core::ApiScope(const HttpRequest& req) const {
  // Two Authorization headers count as none.
  if (req.FieldCount("authorization") != 1) return kNoScope;
  const std::string& value = *req.Field("authorization");
  if (value.rfind("Bearer ", 0) != 0) return kNoScope;
  // What follows "Bearer ", seven characters, case as written.
  const std::string given = value.substr(7);
  if (SameSecret(given, apiToken)) return kOperator;
  // An unset viewer token never matches, so a bare "Bearer " cannot become a viewer.
  if (!api.viewerToken.empty() && SameSecret(given, api.viewerToken)) return kViewer;
  return kWrongToken;
}

HttpServer::Admission CConsoleServer::Core::AdmitApi(const HttpRequest& req, HttpResponse& res, bool& trusted) {
  const auto refuse = [&res](int status, const std::string& error, const std::string& message) {
    ApiReply(res, status, error, message);
    Defaults(res);
    return HttpServer::Admission::Refuse;
  };
  // Without a handler the whole /api/ tree is absent.
  if (!api.handler) return refuse(404, "not-found", "this console has no API; start it with --api");
  if (req.method != "GET" && req.method != "POST" && req.method != "PUT" && req.method != "PATCH") {
    return refuse(405, "method", "the API takes GET, POST, PUT and PATCH");
  }
  // The API answers 411 and 413 where pages get 400.
  if (req.Field("transfer-encoding")) return refuse(411, "length", "send the body with a Content-Length");
  if (!WithinMessageSize(req)) {
    return refuse(413, "too-large", "the body is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
  }
  switch (ApiScope(req)) {
    case kNoScope:
      // Missing or malformed Authorization gets 401 with a Bearer challenge; a well-formed unknown
      // token gets 403.
      res.Set("WWW-Authenticate", "Bearer");
      return refuse(401, "unauthorized", "send the token as Authorization: Bearer TOKEN");
    case kWrongToken:
      return refuse(403, "forbidden", "this is not a token of this console");
    default:
      trusted = true;
      return HttpServer::Admission::Proceed;
  }
}

void CConsoleServer::Core::ServeApi(const HttpRequest& req, HttpResponse& res) {
  constexpr std::string_view kPrefix = "/api/v1/";
  // "/api/v1/status" becomes path "status"; "/api/v2/status" is 404.
  if (req.path.rfind(kPrefix, 0) != 0) return ApiReply(res, 404, "not-found", "the API is under /api/v1/");
  // ApiScope is asked again, as Admit's result is not kept; a wrong token never gets this far.
  ConsoleApiRequest request{req.method, req.path.substr(kPrefix.size()), req.body, ApiScope(req) == kViewer};
  // The viewer may GET status, session and events only; everything else is the operator's.
  if (request.viewer && !(request.method == "GET" &&
                          (request.path == "status" || request.path == "session" || request.path == "events"))) {
    return ApiReply(res, 403, "forbidden", "the viewer token may only read status, session and events");
  }
  // Streamed here only when the options give an events source; otherwise the handler answers
  // "events" like any other path.
  if (request.path == "events" && request.method == "GET" && api.events) return ServeApiEvents(req, res);
  ConsoleApiResponse response;
  api.handler(request, response);
  res.status = response.status;
  // The handler's body goes out as JSON whatever its status.
  SetContent(res, std::move(response.body), "application/json");
}

void CConsoleServer::Core::ServeApiEvents(const HttpRequest& req, HttpResponse& res) {
  {
    std::lock_guard lock(streamMutex);
    if (apiStreams >= kMaxApiStreams) {
      return ApiReply(res, 503, "busy", "the API has " + std::to_string(kMaxApiStreams) + " event streams open");
    }
    ++apiStreams;
  }
  struct Reader {
    std::uint64_t cursor = 0;
    bool resume = false, first = true;
  };
  auto reader = std::make_shared<Reader>();
  const std::string* last = req.Field("last-event-id");
  // A Last-Event-ID of 1 to 19 digits, which always fits in 64 bits, resumes from that cursor;
  // anything else starts without resuming.
  if (last && !last->empty() && last->size() <= 19 &&
      std::all_of(last->begin(), last->end(), [](unsigned char c) { return std::isdigit(c); })) {
    reader->cursor = std::stoull(*last);
    reader->resume = true;
  }
  res.Set("Content-Type", "text/event-stream");
  res.stream = [this, reader](std::string& out) {
    if (stopping) return false;
    // The first write tells the client to reconnect after 2000 ms.
    if (reader->first) out = "retry: 2000\n\n";
    reader->first = false;
    // The first call passes whether the client asked to resume; every later call passes true, as
    // the cursor is then the stream's own.
    const bool resume = std::exchange(reader->resume, true);
    out += api.events(reader->cursor, resume);
    // Checked again after api.events, so nothing produced after stopping is sent.
    if (stopping) return false;
    if (out.empty()) out = ": still here\n\n";
    return true;
  };
  // Weak, so a stream that outlives the Core leaves it alone.
  res.ended = [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->streamMutex);
      --self->apiStreams;
    }
  };
}

void CConsoleServer::Core::ServeState(HttpResponse& res) {
  std::shared_ptr<const std::string> s;
  {
    std::unique_lock lock(streamMutex);
    // Right after start a request waits up to two seconds for the first Build; once a snapshot
    // exists it returns at once.
    streamWake.wait_for(lock, kFirstSnapshotWait, [this] { return snapshot || stopping; });
    s = snapshot;
  }
  if (!s) return Reply(res, 503, "the interface is busy; try again");
  SetContent(res, *s, "application/json");
  // For the page's images, monitor and help, which it cannot send a header with.
  res.Set("X-Console-Media-Key", mediaKey);
}

void CConsoleServer::Core::ServeEvents(HttpResponse& res) {
  {
    std::lock_guard lock(streamMutex);
    // A refusal sets no res.stream, which ServePageEvents reads as refused.
    if (streams >= kMaxStreams) {
      return Reply(res, 503, "the console is open in " + std::to_string(kMaxStreams) + " pages already");
    }
    ++streams;
  }
  struct Reader {
    // generation 0 makes the first Pump send the current snapshot.
    std::uint64_t generation = 0, event = 0;
    bool first = true;
  };
  auto reader = std::make_shared<Reader>();
  {
    std::lock_guard lock(streamMutex);
    reader->event = nextEvent;  // a new page does not replay what others opened
  }
  res.Set("Content-Type", "text/event-stream");
  res.stream = [this, reader](std::string& out) {
    return Pump(reader->generation, reader->event, reader->first, out);
  };
  // Holds the reader, whose address keys what its stream has written.
  res.ended = [weak = weak_from_this(), reader] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->streamMutex);
      --self->streams;
      self->written.erase(&reader->generation);
    }
  };
}

bool CConsoleServer::Core::Pump(std::uint64_t& seenGeneration, std::uint64_t& seenEvent, bool& first,
                                std::string& out) {
  std::unique_lock lock(streamMutex);
  // Called again only once the last piece was written: the page has that snapshot.
  written[&seenGeneration] = seenGeneration;
  writtenWake.notify_all();
  const bool opening = first;
  if (first) {
    out = "retry: 2000\n\n";  // how long a page waits to reconnect
    first = false;
  }
  // The first call does not wait, so a new page gets its snapshot at once; later calls wait up to
  // kHeartbeat for news.
  streamWake.wait_for(lock, opening ? std::chrono::seconds(0) : kHeartbeat, [&] {
    return stopping || (snapshot && snapshotGeneration > seenGeneration) || nextEvent > seenEvent;
  });
  // Returning false ends the stream.
  if (stopping) return false;
  // Every event numbered at or after seenEvent: with seenEvent 5 and events 3 to 7 kept, 5, 6 and
  // 7 go out and seenEvent becomes 8.
  for (const auto& [number, text] : events) {
    if (number < seenEvent) continue;
    out += "event: navigate\ndata: " + text + "\n\n";
  }
  seenEvent = nextEvent;
  // Only the newest snapshot is sent; generations built between two calls are skipped, not queued.
  if (snapshot && snapshotGeneration > seenGeneration) {
    out += "event: state\ndata: " + *snapshot + "\n\n";
    seenGeneration = snapshotGeneration;
  }
  if (out.empty()) out = ": still here\n\n";  // finds closed connections
  return true;
}

void CConsoleServer::Core::ServeAction(const HttpRequest& req, HttpResponse& res) {
  // A form on another site cannot send JSON without asking first.
  const std::string* type = req.Field("content-type");
  // A prefix test, so "application/json; charset=utf-8" passes.
  if (!type || type->rfind("application/json", 0) != 0) {
    return Reply(res, 415, "send the message as application/json");
  }
  std::string error;
  std::optional<Action> action = ParseAction(req.body, &error);
  if (!action) return Reply(res, 400, error);
  // 0 when the request carries no known page key; such an action can act only on what no page
  // holds.
  action->page = PageOf(req);
  auto replyVerdict = [&res](const Verdict& v) {
    json body = {{"error", v.error}};
    if (!v.confirm.empty()) body["confirm"] = v.confirm;
    res.status = v.status;
    SetContent(res, Dump(body), "application/json");
  };
  if (action->type == ActionType::AnswerFile && !action->cancel) {
    // The file system is asked here, where a slow disk holds up no window.
    std::optional<Layer> layer;
    {
      std::lock_guard lock(modalMutex);
      for (const Layer& l : layers) {
        // Copied under modalMutex, so CheckFile works on a copy even if the dialog closes
        // meanwhile.
        if (l.id == action->layer && l.kind == LayerKind::File) layer = l;
      }
    }
    if (!layer) return Reply(res, 409, "that dialog is no longer open");
    // Another page's dialog is refused before any file is looked at.
    if (auto why = HeldElsewhere(action->layer, action->page)) return Reply(res, 409, *why);
    const Verdict v = CheckFile(*layer, *action);
    if (v.status != 200) return replyVerdict(v);
    // The action goes on with the normalised path, any default extension added, and the
    // deduplicated extra files; CheckAnswer takes them as they are.
    action->path = v.path;
    action->also = v.also;
  }
  auto ticket = std::make_shared<Ticket>();
  // The task copies the action and holds the Ticket and a weak Core, so it can outlive this
  // request.
  PostUiTask([weak = weak_from_this(), ticket, a = *action] {
    if (auto self = weak.lock()) self->RunAction(*ticket, a);
  });
  const auto deadline = std::chrono::steady_clock::now() + kUiWait;
  std::unique_lock lock(ticket->mutex);
  // Polls every 100 ms, so stopping is noticed without a notify on the ticket.
  while (!ticket->checked) {
    // Gives up when stopping, or when the deadline passed with the action still unclaimed; once
    // claimed it waits for the verdict without a limit.
    if (stopping || (!ticket->claimed && std::chrono::steady_clock::now() >= deadline)) {
      // Set under the ticket lock, so RunAction has either claimed already or will see abandoned
      // and do nothing, and "nothing was done" holds.
      ticket->abandoned = true;
      lock.unlock();
      return Reply(res, 503, "the interface is busy; nothing was done");
    }
    ticket->checkedWake.wait_for(lock, std::chrono::milliseconds(100));
  }
  const Verdict v = ticket->verdict;
  const std::uint64_t generation = ticket->generation;
  lock.unlock();
  if (v.status != 200) return replyVerdict(v);
  // The change count at check time, which the page can compare with snapshot generations.
  SetContent(res, Dump({{"ok", true}, {"generation", generation}}), "application/json");
}

void CConsoleServer::Core::ServeFiles(const HttpRequest& req, HttpResponse& res) {
  Layer layer;
  {
    std::lock_guard lock(modalMutex);
    // The newest file layer, searched from the back.
    auto it = std::find_if(layers.rbegin(), layers.rend(), [](const Layer& l) { return l.kind == LayerKind::File; });
    if (it == layers.rend()) return Reply(res, 409, "no file dialog is open");
    layer = *it;
  }
  std::string asked;
  // Without a path parameter the folder the dialog opened in is listed.
  if (!req.Param("path", &asked)) asked = layer.folder;
  const std::string folder = NormalPath(asked);
  if (folder.empty()) return Reply(res, 400, "the folder must be a full path, from /");
  ListOptions options;
  std::string hidden;
  options.hidden = req.Param("hidden", &hidden) && hidden == "1";
  if (std::string f; req.Param("filter", &f)) {
    // Up to 4 digits, below the dialog's filter count: with two filters, "1" takes the second
    // one's patterns and "2" is refused.
    const bool digits =
        !f.empty() && f.size() <= 4 && std::all_of(f.begin(), f.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoul(f) >= layer.filters.size())
      return Reply(res, 400, "the dialog has no filter " + f.substr(0, 8));
    options.patterns = ToUtf8(layer.filters[std::stoul(f)].second);
  }
  FolderListing listing;
  std::string why;
  // With file roots configured, only folders within them are listed.
  const bool listed = api.fileRoots ? ListFolderWithin(FolderRoots{*api.fileRoots}, folder, options, &listing, &why)
                                    : ListFolder(folder, options, &listing, &why);
  // Any listing failure answers 404 with the lister's reason.
  if (!listed) return Reply(res, 404, why);
  json entries = json::array();
  for (const FolderEntry& e : listing.entries) {
    entries.push_back({{"name", e.name}, {"folder", e.folder}, {"hidden", e.hidden}, {"size", e.size}});
  }
  SetContent(res,
             Dump({{"path", listing.path},
                   {"parent", listing.parent},
                   {"entries", std::move(entries)},
                   {"truncated", listing.truncated},
                   {"unnamed", listing.unnamed}}),
             "application/json");
}

void CConsoleServer::Core::ServeImage(unsigned long long handle, HttpResponse& res) {
  Image image;
  // Checked before the cast: 4294967297 would otherwise wrap to image 1.
  if (handle > 0xFFFFFFFFull || !GetImage(static_cast<ImageHandle>(handle), &image)) {
    return Reply(res, 404, "no image " + std::to_string(handle));
  }
  SetContent(res, std::move(image.bytes), ImageMime(image.mime));
}

void CConsoleServer::Core::ServeHelp(const std::string& name, HttpResponse& res) {
  std::string path;
  {
    std::lock_guard lock(helpMutex);
    // Only registered names map to files; the requested name is never used as a path.
    for (const auto& [n, p] : helpFiles) {
      if (n == name) path = p;
    }
  }
  if (path.empty()) return Reply(res, 404, "no help file is open under that name");
  std::vector<unsigned char> bytes;
  std::string why;
  // Read afresh on every request, up to kMaxHelpBytes.
  if (!fs::ReadRegularFile(path, kMaxHelpBytes, bytes, &why))
    return Reply(res, 404, "the help file cannot be read: " + why);
  // No policy is set here, so Defaults gives the HTML the inert, sandboxed policy.
  SetContent(res, std::string(bytes.begin(), bytes.end()), "text/html");
}

void CConsoleServer::Core::ServeMonitor(HttpResponse& res) {
  std::string jpeg;
  std::int64_t ageMs = -1;
  {
    std::shared_lock lock(monitorMutex);
    if (!monitor) return Reply(res, 404, "there is no program monitor");
    // A source that fails or yields no bytes means no frame yet.
    if (!monitor(jpeg, ageMs) || jpeg.empty()) return Reply(res, 503, "no frame yet");
  }
  if (jpeg.size() > kMaxMonitorBytes) return Reply(res, 500, "the frame is too large to show");
  SetContent(res, std::move(jpeg), "image/jpeg");
  // How old the picture is, so that a page can tell a still show from a stalled one.
  if (ageMs >= 0) res.Set("X-Frame-Age-Ms", std::to_string(ageMs));
}

void CConsoleServer::Core::ServeFont(HttpResponse& res) {
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard lock(fontMutex);
    // A failed read is not cached, so the next request tries again.
    if (!font) {
      std::vector<unsigned char> data;
      std::string why;
      if (!fs::ReadRegularFile(kFontPath, kMaxFontBytes, data, &why)) return Reply(res, 404, "no font: " + why);
      font = std::make_shared<const std::string>(data.begin(), data.end());
    }
    bytes = font;
  }
  SetContent(res, *bytes, "font/ttf");
  // Set here, so Defaults leaves out no-store for the font.
  res.Set("Cache-Control", "max-age=86400");
}

// ---------------------------------------------------------------------------
// Actions, on the user-interface thread

void CConsoleServer::Core::RunAction(Ticket& ticket, const Action& action) {
  {
    std::lock_guard lock(ticket.mutex);
    // The request already answered 503; running the action now would contradict that answer.
    if (ticket.abandoned) return;
    ticket.claimed = true;
  }
  // When stopping, the action is refused without being checked.
  const Verdict verdict = stopping ? Verdict{503, "the console is closing", {}, {}, {}} : Check(action);
  {
    std::lock_guard lock(ticket.mutex);
    ticket.verdict = verdict;
    // Read with the verdict, under the ticket lock the request reads it under.
    ticket.generation = changes.load(std::memory_order_relaxed);
    ticket.checked = true;
  }
  ticket.checkedWake.notify_all();
  if (verdict.status == 200) {
    // What the action opens is its page's to answer.
    const std::uint64_t outer = std::exchange(actingPage, action.page);
    Perform(action, verdict);
    // Put back afterwards, as Perform may run a nested modal loop in which other actions set their
    // own page.
    actingPage = outer;
  }
}

Verdict CConsoleServer::Core::Check(const Action& a) {
  auto refuse = [](std::string why) { return Verdict{409, std::move(why), {}, {}, {}}; };
  switch (a.type) {
    case ActionType::AnswerMessageBox:
    case ActionType::AnswerFile:
    case ActionType::AnswerColour:
      return CheckAnswer(a);
    case ActionType::Reopen: {
      // Refused while any top-level window is open and not ending.
      if (!hasReopen) return refuse("there is nothing to open");
      for (const HWND h : Windows()) {
        WindowInfo info{};
        if (GetWindowInfo(h, &info) && !info.child && !info.ended) return refuse("the properties are open");
      }
      return {};
    }
    default:
      break;
  }
  const HWND window{static_cast<std::uintptr_t>(a.window)};
  const DialogTemplate* tmpl = WindowTemplate(window);
  WindowInfo info{};
  if (!tmpl || !GetWindowInfo(window, &info)) return refuse("the window is gone");
  if (info.ended) return refuse("the window is closing");
  {
    std::lock_guard lock(modalMutex);
    // AcceptsInput reads the modal stack, so it is asked under modalMutex.
    if (!AcceptsInput(window, stack)) return refuse("another dialog is open in front of this window");
  }
  // Layer 0: the page holding the front dialog, if any, is the only one that may act.
  if (auto why = HeldElsewhere(0, a.page)) return refuse(*why);
  if (a.type == ActionType::Close) {
    // Only top-level windows close this way.
    if (info.child) return refuse("a page closes with its frame");
    return {};
  }
  const ControlTemplate* t = nullptr;
  // The template must list the id; with duplicates the last entry wins.
  for (const ControlTemplate& ct : tmpl->controls) {
    if (ct.id == a.id) t = &ct;
  }
  // A key for the window itself needs no control.
  if (a.type == ActionType::Key && a.id == 0) return {};
  const ControlState* c = t ? Control(window, a.id) : nullptr;
  if (!c) return refuse("the window has no control " + std::to_string(a.id));
  // Keys reach a control even when it is disabled; every other action needs it enabled.
  if (a.type == ActionType::Key) return {};
  if (!c->enabled) return refuse("the control is disabled");
  const bool notify = (t->style & kStyleNotify) != 0;
  switch (a.type) {
    case ActionType::Click:
      // Push, default, check and radio buttons take clicks; any other control only with the notify
      // style, and a group box never.
      if (c->kind == ControlKind::Button || c->kind == ControlKind::DefaultButton || c->kind == ControlKind::CheckBox ||
          c->kind == ControlKind::RadioButton || (notify && c->kind != ControlKind::GroupBox)) {
        return {};
      }
      return refuse("the control does not take clicks");
    case ActionType::Select:
      if (c->kind != ControlKind::ListBox && c->kind != ControlKind::ComboBox && c->kind != ControlKind::Tab) {
        return refuse("the control has no items to choose");
      }
      // The index must be below the item count: with 3 items, 2 is the last.
      if (a.index >= static_cast<int>(c->items.size()))
        return refuse("the control has no item " + std::to_string(a.index));
      return {};
    case ActionType::Text:
      if (c->kind != ControlKind::Edit) return refuse("the control takes no text");
      // Number-style boxes take only ASCII digits; empty text passes.
      if ((t->style & kStyleNumber) &&
          !std::all_of(a.text.begin(), a.text.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; })) {
        return refuse("the box takes digits only");
      }
      return {};
    case ActionType::Slider:
      if (c->kind != ControlKind::Slider) return refuse("the control is not a slider");
      // Inclusive: with a range of 0 to 100 both ends pass.
      if (a.position < c->rangeMin || a.position > c->rangeMax)
        return refuse("the slider reaches from " + std::to_string(c->rangeMin) + " to " + std::to_string(c->rangeMax));
      return {};
    case ActionType::Mouse:
      if (!notify) return refuse("the control does not take the mouse");
      return {};
    case ActionType::Focus:
      // Group boxes never take the focus; static text and icons only with notify.
      if (c->kind == ControlKind::GroupBox ||
          ((c->kind == ControlKind::Static || c->kind == ControlKind::Icon) && !notify)) {
        return refuse("the control does not take the focus");
      }
      return {};
    default:
      return {};
  }
}

Verdict CConsoleServer::Core::CheckAnswer(const Action& a) {
  // The page check comes first, so another page hears who holds the dialog before anything else.
  if (auto why = HeldElsewhere(a.layer, a.page)) return {409, *why, {}, {}, {}};
  Layer layer;
  {
    std::lock_guard lock(modalMutex);
    auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == a.layer; });
    // An answered layer counts as closed, so a second answer to the same dialog is refused.
    if (it == layers.end() || it->answered) return {409, "that dialog is no longer open", {}, {}, {}};
    // Only the front entry of the stack takes an answer.
    if (stack.empty() || stack.back().layer != a.layer)
      return {409, "another dialog is open in front of it", {}, {}, {}};
    layer = *it;
  }
  // Each answer type fits one layer kind.
  const LayerKind expected = a.type == ActionType::AnswerMessageBox ? LayerKind::MessageBox
                             : a.type == ActionType::AnswerFile     ? LayerKind::File
                                                                    : LayerKind::Colour;
  if (layer.kind != expected) return {409, "that answer is for another kind of dialog", {}, {}, {}};
  if (layer.kind == LayerKind::MessageBox) {
    // The button must be one the box's flags provide.
    const std::vector<int> buttons = MessageBoxButtons(layer.flags);
    if (std::find(buttons.begin(), buttons.end(), a.button) == buttons.end())
      return {409, "the box has no such button", {}, {}, {}};
    return {};
  }
  Verdict v;
  v.path = a.path;  // checked against the file system before it came here
  v.also = a.also;
  return v;
}

Verdict CConsoleServer::Core::CheckFile(const Layer& layer, const Action& a) {
  auto refuse = [](std::string why, std::string confirm = {}) {
    return Verdict{409, std::move(why), std::move(confirm), {}, {}};
  };
  // Relative or non-UTF-8 text normalises to empty and is refused.
  std::string path = NormalPath(a.path);
  if (path.empty()) return refuse("choose a file by its full path");
  std::string name = BaseName(path);
  // A path ending at a folder has an empty base name; the root is refused as well.
  if (name.empty() || path == "/") return refuse("choose a file, not a folder");
  if (name.find_first_of("*?") != std::string::npos) return refuse("a file name cannot hold * or ?");
  // Outside the show's folders nothing is looked at, so the answer cannot
  // tell what is there.
  const auto within = [this](const std::string& p, std::string* why) {
    return !api.fileRoots || WithinRoots(FolderRoots{*api.fileRoots}, p, why);
  };
  if (std::string why; !within(path, &why)) return refuse(why);
  struct stat st {};
  // An existing folder under the typed name is refused before any extension is added.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuse(path + " is a folder");
  // Saving "/show/cue" with default extension "qxs" gives "/show/cue.qxs"; "cue.v2" holds a dot
  // and stays as typed.
  const std::string extension = ToUtf8(layer.defaultExtension);
  // As the dialog returns it: a saved name without an extension gets the default one.
  if (layer.save && !extension.empty() && name.find('.') == std::string::npos) path += "." + extension;
  // Checked again, as the extension changed the path.
  if (std::string why; !within(path, &why)) return refuse(why);
  // kMaxPath UTF-16 units or more is refused, so kMaxPath - 1 is the longest path allowed.
  if (FromUtf8(path).size() >= kMaxPath)
    return refuse("the path is longer than " + std::to_string(kMaxPath - 1) + " characters");
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return refuse(path + " is a folder");
  // Anything that exists and is not a regular file, such as a device, is refused.
  if (exists && !S_ISREG(st.st_mode)) return refuse(path + " is not a file");
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat ps {};
  const bool parentIsFolder = stat(parent.c_str(), &ps) == 0 && S_ISDIR(ps.st_mode);
  if ((layer.flags & OFN_PATHMUSTEXIST) && !parentIsFolder) return refuse("the folder " + parent + " does not exist");
  // Must-exist applies to open dialogs only.
  if (!layer.save && (layer.flags & OFN_FILEMUSTEXIST) && !exists) return refuse(path + " does not exist");
  // A confirmed answer skips both prompts; the page asks the user and sends the same answer again
  // with confirmed set.
  if (!a.confirmed) {
    if (layer.save && exists && (layer.flags & OFN_OVERWRITEPROMPT)) {
      return refuse(BaseName(path) + " already exists. Do you want to replace it?", "overwrite");
    }
    if (!exists && (layer.flags & OFN_CREATEPROMPT)) {
      return refuse(BaseName(path) + " does not exist. Do you want to create it?", "create");
    }
  }
  Verdict v;
  v.path = path;
  if (a.also.empty()) return v;
  // Extra files need a dialog that allows several.
  if (!layer.multiple) return refuse("only one file can be chosen here");
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (const std::string& more : a.also) {
    // Extra names are relative to the first file's folder: with "/show/a.qxs", "b.qxs" becomes
    // "/show/b.qxs", and at the root "/b.qxs".
    const std::string full = folder == "/" ? "/" + more : folder + "/" + more;
    if (more.find_first_of("*?") != std::string::npos) return refuse("a file name cannot hold * or ?");
    if (std::string why; !within(full, &why)) return refuse(why);
    if (FromUtf8(full).size() >= kMaxPath)
      return refuse("the path is longer than " + std::to_string(kMaxPath - 1) + " characters");
    if (stat(full.c_str(), &st) != 0) {
      // A missing extra file is refused only when files must exist; one that exists must be a
      // regular file.
      if (layer.flags & OFN_FILEMUSTEXIST) return refuse(full + " does not exist");
    } else if (!S_ISREG(st.st_mode)) {
      return refuse(full + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a file"));
    }
    if (full == path || std::find(v.also.begin(), v.also.end(), full) != v.also.end()) continue;
    v.also.push_back(full);
  }
  // The folder, then each name, each ended by a NUL, and one more NUL.
  std::size_t units = FromUtf8(folder).size() + 2 + FromUtf8(name).size() + 1;
  for (const std::string& full : v.also) units += FromUtf8(BaseName(full)).size() + 1;
  // Folder "/show", name "a.qxs" and one more, "b.qxs": 5 + 2 + 5 + 1 + 5 + 1 = 19 units, refused
  // when the caller's capacity is 18.
  if (units > layer.capacity) return refuse("too many files are chosen at once; choose fewer");
  return v;
}

void CConsoleServer::Core::Perform(const Action& a, const Verdict& verdict) {
  const HWND window{static_cast<std::uintptr_t>(a.window)};
  switch (a.type) {
    case ActionType::Click:
      Click(window, a.id);
      return;
    case ActionType::Select:
      SelectItem(window, a.id, a.index);
      return;
    case ActionType::Text:
      TypeText(window, a.id, a.text);
      return;
    case ActionType::Slider:
      MoveSlider(window, a.id, a.position);
      return;
    case ActionType::Mouse:
      MouseAction(window, a.id, a.mouseMessage, a.x, a.y);
      return;
    case ActionType::Focus:
      SetFocus(GetDlgItem(window, a.id));
      return;
    case ActionType::Key: {
      bool runByConsole = false;
      {
        std::lock_guard lock(modalMutex);
        // Dialogs this console runs modally are found in the stack by window; their keys get
        // dialog handling, others go to the window or control as pressed.
        runByConsole = std::any_of(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.window == window; });
      }
      if (runByConsole) return DialogKey(window, a);
      return PressKey(a.id ? GetDlgItem(window, a.id) : window, a.key, a.modifiers);
    }
    case ActionType::Close:
      // As the close box does: WM_CLOSE, which a dialog that leaves it
      // unhandled takes as Cancel.
      if (!SendMessage(window, WM_CLOSE, 0, 0)) SendMessage(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return;
    case ActionType::AnswerMessageBox:
    case ActionType::AnswerFile:
    case ActionType::AnswerColour: {
      {
        std::lock_guard lock(modalMutex);
        // Marks the answer; Wait, on either thread, sees answered and returns the layer.
        for (Layer& l : layers) {
          if (l.id != a.layer) continue;
          l.answered = true;
          // Message boxes keep the button pressed; file and colour dialogs get kIdOk, or 0 when
          // cancelled.
          l.button = a.type == ActionType::AnswerMessageBox ? a.button : (a.cancel ? 0 : kIdOk);
          l.path = verdict.path;
          l.also = verdict.also;
          if (a.type == ActionType::AnswerColour && !a.cancel) l.color = a.color;
          // Custom colours change only when both the answer and the waiting dialog carry them.
          if (a.type == ActionType::AnswerColour && a.customColors && l.customColors) {
            l.customColors = a.customColors;
            l.customAnswered = true;
          }
        }
      }
      // Wakes a Wait blocked off the user-interface thread; one on it checks again in its loop.
      modalWake.notify_all();
      return;
    }
    case ActionType::Reopen: {
      std::function<void()> handler;
      {
        std::lock_guard lock(reopenMutex);
        // Copied out and run after the lock is released, so the handler may itself call
        // SetReopenHandler.
        handler = reopen;
      }
      if (handler) handler();
      return;
    }
  }
}

// The modal dialogs the console runs get the desktop's dialog keys: Escape
// cancels, Enter presses the focused push button or the default one.
void CConsoleServer::Core::DialogKey(HWND dialog, const Action& a) {
  // Tab, alone or with Shift only, moves the focus forward or, with Shift, back.
  if (a.key == VK_TAB && (a.modifiers & ~kModShift) == 0) return MoveFocus(dialog, (a.modifiers & kModShift) != 0);
  const DialogTemplate* tmpl = WindowTemplate(dialog);
  if (tmpl && a.modifiers == 0 && (a.key == VK_ESCAPE || a.key == VK_RETURN)) {
    // An id missing from the template counts as static text, which Enter does not click.
    auto kindOf = [&](int id) {
      for (const ControlTemplate& t : tmpl->controls) {
        if (t.id == id) return t.kind;
      }
      return ControlKind::Static;
    };
    if (a.key == VK_ESCAPE) {
      const HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // Escape sends IDCANCEL when the dialog has no Cancel button or that button is enabled; a
      // disabled one makes Escape do nothing.
      if (cancel.IsNull() || IsWindowEnabled(cancel)) {
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), static_cast<LPARAM>(cancel.value));
      }
      return;
    }
    const int focused = a.id;
    // Enter on a focused push button clicks that button.
    if (focused && (kindOf(focused) == ControlKind::Button || kindOf(focused) == ControlKind::DefaultButton)) {
      return Click(dialog, focused);
    }
    int target = IDOK;
    // Otherwise the template's last default button, or IDOK when it has none.
    for (const ControlTemplate& t : tmpl->controls) {
      if (t.kind == ControlKind::DefaultButton) target = t.id;
    }
    const HWND button = GetDlgItem(dialog, target);
    // With no such control, the command goes to the dialog as if the button had been clicked.
    if (button.IsNull()) {
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(target), BN_CLICKED), 0);
    } else {
      Click(dialog, target);  // nothing when disabled
    }
    return;
  }
  // Other keys, and Escape or Enter with modifiers, go to the control or dialog as pressed.
  PressKey(a.id ? GetDlgItem(dialog, a.id) : dialog, a.key, a.modifiers);
}

// ---------------------------------------------------------------------------
// Pages, and which of them answers

std::chrono::steady_clock::time_point CConsoleServer::Core::Now() const {
  // A clock given at start replaces the steady clock in every grace check.
  return clock ? clock() : std::chrono::steady_clock::now();
}

// The event stream, as a page's: the page is told its number and key first,
// and is counted until its last stream closes.
void CConsoleServer::Core::ServePageEvents(const HttpRequest& req, HttpResponse& res) {
  ServeEvents(res);
  // A refused stream joins no page.
  if (!res.stream) return;  // refused
  std::string key;
  const std::uint64_t number = JoinPage(req, key);
  // Sent once, in front of the first output, so the page learns its number and key before any
  // state.
  auto hello = std::make_shared<std::string>("event: page\ndata: " + Dump({{"page", number}, {"key", key}}) + "\n\n");
  res.stream = [this, inner = std::move(res.stream), hello](std::string& out) {
    // Checked on every pump, at least once per heartbeat, so a departed page's dialogs are
    // released soon after the grace ends even when nothing else changes.
    if (ReleaseDeparted()) MarkChanged();
    const bool more = inner(out);
    if (more && !hello->empty()) {
      out.insert(0, *hello);
      hello->clear();
    }
    return more;
  };
  res.ended = [weak = weak_from_this(), inner = std::move(res.ended), number] {
    // The stream count drops before the page is left.
    if (inner) inner();
    if (auto self = weak.lock()) self->LeavePage(number);
  };
}

// The page whose key the request sends back, else a new one; its number.
std::uint64_t CConsoleServer::Core::JoinPage(const HttpRequest& req, std::string& key) {
  // The key header counts only when sent exactly once; a reconnecting page that sends its key
  // keeps its number and what it opened.
  const std::string* given = req.FieldCount(kPageHeader) == 1 ? req.Field(kPageHeader) : nullptr;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(pageMutex);
    const auto now = Now();
    auto it = pages.end();
    if (given && given->size() == kPageKeyBytes * 2) {
      it = std::find_if(pages.begin(), pages.end(), [&](const Page& p) { return SameSecret(*given, p.key); });
    }
    if (it == pages.end()) {
      // Pages long gone make room; the oldest gone first when none is.
      std::erase_if(pages, [&](const Page& p) { return p.streams == 0 && now - p.left >= kOpenerGrace; });
      // Then, while still full, the longest-departed page goes; the loop stops early only if every
      // remembered page has an open stream.
      while (pages.size() >= kMaxPages) {
        auto oldest = pages.end();
        for (auto p = pages.begin(); p != pages.end(); ++p) {
          if (p->streams == 0 && (oldest == pages.end() || p->left < oldest->left)) oldest = p;
        }
        if (oldest == pages.end()) break;
        pages.erase(oldest);
      }
      Page page;
      page.key = RandomHex(kPageKeyBytes);
      // Without random bytes the stream gets page 0 and an empty key, and no page is added.
      if (page.key.empty()) return 0;  // a page without rights of its own
      page.number = nextPage++;
      pages.push_back(std::move(page));
      it = pages.end() - 1;
    }
    ++it->streams;
    key = it->key;
    number = it->number;
  }
  // The open-page count is part of the snapshot.
  MarkChanged();
  return number;
}

void CConsoleServer::Core::LeavePage(std::uint64_t number) {
  {
    std::lock_guard lock(pageMutex);
    for (Page& p : pages) {
      // Only the last stream's close starts the grace; an unknown number or a count already at 0
      // changes nothing.
      if (p.number == number && p.streams > 0 && --p.streams == 0) p.left = Now();
    }
  }
  MarkChanged();
}

// The number of the page whose key the request carries; 0 for none.
std::uint64_t CConsoleServer::Core::PageOf(const HttpRequest& req) {
  if (req.FieldCount(kPageHeader) != 1) return 0;
  const std::string& given = *req.Field(kPageHeader);
  // A key of the wrong length is not compared at all.
  if (given.size() != kPageKeyBytes * 2) return 0;
  std::lock_guard lock(pageMutex);
  for (const Page& p : pages) {
    if (SameSecret(given, p.key)) return p.number;
  }
  return 0;
}

int CConsoleServer::Core::OpenPages() {
  std::lock_guard lock(pageMutex);
  return static_cast<int>(std::count_if(pages.begin(), pages.end(), [](const Page& p) { return p.streams > 0; }));
}

// What a page opened becomes anyone's once the page is gone for longer than
// the grace: the show never waits on a closed tab. True when something did.
bool CConsoleServer::Core::ReleaseDeparted() {
  std::lock_guard modal(modalMutex);
  std::lock_guard lock(pageMutex);
  const auto now = Now();
  bool released = false;
  for (ModalEntry& e : stack) {
    if (!e.page) continue;
    const auto p = std::find_if(pages.begin(), pages.end(), [&](const Page& q) { return q.number == e.page; });
    // Kept while its page has a stream or left less than kOpenerGrace ago; a page already
    // forgotten releases at once.
    if (p != pages.end() && (p->streams > 0 || now - p->left < kOpenerGrace)) continue;
    // 0 means no page holds it, and any page may act on it.
    e.page = 0;
    released = true;
  }
  return released;
}

// Why page may not answer a modal thing another page opened: a layer by its
// id, or with layer 0 the dialog in front. Nothing when it may.
std::optional<std::string> CConsoleServer::Core::HeldElsewhere(std::uint64_t layer, std::uint64_t page) {
  // Departed pages are released first, so nobody is refused over a dialog whose opener has gone.
  if (ReleaseDeparted()) MarkChanged();
  std::lock_guard lock(modalMutex);
  // Layer ids start at 1, so 0 can name the front entry.
  auto it = layer ? std::find_if(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.layer == layer; })
                  : stack.empty() ? stack.end()
                                  : stack.end() - 1;
  // An unheld entry, the holder itself, or no matching entry lets the action through; a request
  // without a page key is refused by any held entry.
  if (it == stack.end() || !it->page || it->page == page) return std::nullopt;
  return "Another operator is answering this: browser " + std::to_string(it->page) +
         " opened it, and only that browser can answer it";
}

// ---------------------------------------------------------------------------
// Waiting for the user

void CConsoleServer::Core::RunModal(HWND dialog) {
  // Windows belong to the user-interface thread; a modal loop anywhere else
  // would run its tasks on the wrong thread.
  if (!IsUiThread()) return;
  {
    std::lock_guard lock(modalMutex);
    // When stopping, the dialog is not run modally at all.
    if (stopping) return;
    // Tagged with the page whose action is running, 0 when none.
    stack.push_back({dialog, 0, actingPage});
    ++waiting;
  }
  MarkChanged();
  // What else runs while it waits is no page's doing, unless it says so.
  const std::uint64_t opener = std::exchange(actingPage, 0);
  RunUiLoop([&] {
    WindowInfo info{};
    // The loop ends when stopping, when the window is gone, or when it is ending.
    return stopping || !GetWindowInfo(dialog, &info) || info.ended;
  });
  actingPage = opener;
  {
    std::lock_guard lock(modalMutex);
    // Removed by window, wherever it now stands in the stack.
    auto it = std::find_if(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.window == dialog; });
    if (it != stack.end()) stack.erase(it);
    --waiting;
  }
  // Wakes Shutdown's wait on waiting.
  modalWake.notify_all();
  MarkChanged();
}

Layer CConsoleServer::Core::Wait(Layer layer) {
  {
    std::lock_guard lock(modalMutex);
    // When stopping, the layer comes back unanswered, which every caller shown treats as no
    // answer.
    if (stopping) return layer;
    // Ids start at 1 and only grow.
    layer.id = nextLayer++;
    layers.push_back(layer);
    // Only on the user-interface thread does actingPage describe the caller.
    stack.push_back({{}, layer.id, IsUiThread() ? actingPage : 0});
    ++waiting;
  }
  MarkChanged();
  const std::uint64_t id = layer.id;
  auto done = [this, id] {  // with modalMutex held
    auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == id; });
    return stopping || it == layers.end() || it->answered;
  };
  // On the user-interface thread a nested loop runs, so the answer's task, posted like any action,
  // can still run; elsewhere it blocks on modalWake, which Perform and BeginStop notify.
  if (IsUiThread()) {
    const std::uint64_t opener = std::exchange(actingPage, 0);
    RunUiLoop([&] {
      std::lock_guard lock(modalMutex);
      return done();
    });
    actingPage = opener;
  } else {
    std::unique_lock lock(modalMutex);
    modalWake.wait(lock, done);
  }
  {
    std::lock_guard lock(modalMutex);
    // The answered copy is taken back, and the layer and its stack entry go whether or not it was
    // answered.
    auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == id; });
    if (it != layers.end()) {
      layer = *it;
      layers.erase(it);
    }
    auto entry = std::find_if(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.layer == id; });
    if (entry != stack.end()) stack.erase(entry);
    --waiting;
  }
  modalWake.notify_all();
  MarkChanged();
  return layer;
}

// ---------------------------------------------------------------------------
// The front end

CConsoleServer::CConsoleServer() = default;

CConsoleServer::~CConsoleServer() { Stop(); }

bool CConsoleServer::Start(const std::string& address, int port, std::string* why) {
  std::string ignored;
  // why may be null; the reason then goes nowhere.
  if (!why) why = &ignored;
  // lifecycleMutex_ keeps Start and Stop from overlapping.
  std::lock_guard lifecycle(lifecycleMutex_);
  if (Current()) {
    *why = "the console is running already";
    return false;
  }
  // api and clock are copied in before Core::Start, as the Core treats them as fixed once started.
  auto core = std::make_shared<Core>();
  core->api = api_;
  core->clock = clock_;
  if (!core->Start(address, port, why)) return false;
  {
    // Published before the front ends are installed, so their first calls already find the Core
    // through Current.
    std::lock_guard lock(coreMutex_);
    core_ = core;
  }
  // Each setter returns what it replaced, kept for Stop to put back.
  previousFrontEnd_ = SetUiFrontEnd(this);
  previousBoxes_ = SetMessageBoxBackend(this);
  previousObserver_ = SetUiObserver(this);
  // The first snapshot is built at once, for /state.
  core->MarkChanged();
  return true;
}

void CConsoleServer::Stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  const std::shared_ptr<Core> core = Current();
  if (!core) return;
  // First, so every wait sees stopping and returns.
  core->BeginStop();
  // Put back what Start replaced, unless someone has replaced the console since.
  if (GetUiFrontEnd() == this) SetUiFrontEnd(previousFrontEnd_);
  // The setter returns what was installed; if that was not this console, it is put back, leaving a
  // later replacement in place. The observer below is handled the same way.
  if (IMessageBoxBackend* b = SetMessageBoxBackend(previousBoxes_); b != this) SetMessageBoxBackend(b);
  if (IUiObserver* o = SetUiObserver(previousObserver_.load()); o != this) SetUiObserver(o);
  // Cleared so OnUiChanged forwards to nobody once stopped.
  previousObserver_ = nullptr;
  core->Shutdown();
  std::lock_guard lock(coreMutex_);
  // Tasks and streams hold weak pointers, so the Core goes once the last shared pointer from
  // Current is dropped.
  core_.reset();
}

bool CConsoleServer::IsRunning() const { return Current() != nullptr; }

std::string CConsoleServer::Url() const {
  const auto core = Current();
  if (!core) return {};
  return "http://" + core->hosts->UrlHost() + ":" + std::to_string(core->port) + "/#token=" + core->token;
}

std::string CConsoleServer::ApiToken() const {
  const auto core = Current();
  return core ? core->apiToken : std::string();
}

int CConsoleServer::Port() const {
  const auto core = Current();
  return core ? core->port : 0;
}

bool CConsoleServer::IsLoopback() const {
  const auto core = Current();
  return core && core->hosts->Loopback();
}

void CConsoleServer::SetMonitorSource(std::function<bool(std::string& jpeg)> source) {
  // An age of -1 means unknown, so no X-Frame-Age-Ms header is sent.
  if (!source) return SetTimedMonitorSource(nullptr);
  SetTimedMonitorSource([source = std::move(source)](std::string& jpeg, std::int64_t& ageMs) {
    ageMs = -1;
    return source(jpeg);
  });
}

void CConsoleServer::SetTimedMonitorSource(std::function<bool(std::string& jpeg, std::int64_t& ageMs)> source) {
  const auto core = Current();
  if (!core) return;
  {
    std::unique_lock lock(core->monitorMutex);  // waits for a frame being taken
    core->monitor = std::move(source);
    core->hasMonitor = static_cast<bool>(core->monitor);
  }
  core->MarkChanged();
}

void CConsoleServer::PostNotice(std::string text) {
  const auto core = Current();
  if (!core) return;
  if (text.size() > kMaxNoticeBytes) {
    // With a three-byte character at bytes 999 to 1001, byte 1000 is a continuation byte, so the
    // cut moves back to 999 and the whole character goes.
    std::size_t end = kMaxNoticeBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += "...";
  }
  {
    std::lock_guard lock(core->showMutex);
    // Keeps the newest kMaxNotices.
    core->notices.push_back({core->nextNotice++, std::move(text)});
    while (core->notices.size() > kMaxNotices) core->notices.pop_front();
  }
  core->MarkChanged();
}

void CConsoleServer::SetShowEnded(std::string text) {
  const auto core = Current();
  if (!core) return;
  {
    std::lock_guard lock(core->showMutex);
    // Unchanged text marks nothing, so repeated calls build no snapshot.
    if (core->ended == text) return;
    core->ended = std::move(text);
  }
  core->MarkChanged();
}

void CConsoleServer::SetWarning(std::string text) {
  const auto core = Current();
  if (!core) return;
  {
    std::lock_guard lock(core->showMutex);
    if (core->warning == text) return;
    core->warning = std::move(text);
  }
  core->MarkChanged();
}

void CConsoleServer::SetPreview(int controlId, bool differs) {
  const auto core = Current();
  if (!core) return;
  {
    std::lock_guard lock(core->showMutex);
    // Skipped only when both the id and the flag match.
    if (core->previewId == controlId && core->previewDiffers == differs) return;
    core->previewId = controlId;
    core->previewDiffers = differs;
  }
  core->MarkChanged();
}

bool CConsoleServer::Settle(std::chrono::milliseconds timeout) {
  const auto core = Current();
  // Without a console there is nothing to wait for.
  if (!core) return true;
  std::unique_lock lock(core->streamMutex);
  // Only the snapshot current now counts; one built later is not waited for.
  const std::uint64_t latest = core->snapshotGeneration;
  return core->writtenWake.wait_for(lock, timeout, [&] {
    // True at once when no page stream is open, as all_of over none holds; false when the timeout
    // passes first.
    return core->stopping || std::all_of(core->written.begin(), core->written.end(),
                                         [&](const auto& w) { return w.second >= latest; });
  });
}

void CConsoleServer::SetReopenHandler(std::function<void()> handler) {
  const auto core = Current();
  if (!core) return;
  {
    std::lock_guard lock(core->reopenMutex);
    core->reopen = std::move(handler);
    core->hasReopen = static_cast<bool>(core->reopen);
  }
  core->MarkChanged();
}

void CConsoleServer::RunModal(HWND dialog) {
  if (const auto core = Current()) core->RunModal(dialog);
}

std::u16string CConsoleServer::ChooseFile(bool save, const OPENFILENAME& ofn) {
  const std::vector<std::u16string> chosen = Choose(save, false, ofn);
  // Empty when cancelled or refused.
  return chosen.empty() ? std::u16string() : chosen.front();
}

std::vector<std::u16string> CConsoleServer::ChooseFiles(const OPENFILENAME& ofn) { return Choose(false, true, ofn); }

std::vector<std::u16string> CConsoleServer::Choose(bool save, bool multiple, const OPENFILENAME& ofn) {
  const auto core = Current();
  if (!core) return {};
  Layer layer;
  layer.multiple = multiple;
  // The caller's buffer size in UTF-16 units, which CheckFile keeps a multiple answer within.
  layer.capacity = ofn.fileCapacity;
  layer.kind = LayerKind::File;
  layer.owner = ofn.owner;
  layer.save = save;
  layer.flags = ofn.flags;
  layer.filters = ofn.filters;
  layer.defaultExtension = ofn.defaultExtension;
  // The name box starts with the caller's name; a pattern there ("*.qxs")
  // only filters, and a folder there is where the chooser opens.
  const std::string initial = ofn.file ? ToUtf8(ofn.file) : std::string();
  std::string folder;
  std::string name = initial;
  if (const auto slash = initial.find_last_of('/'); slash != std::string::npos) {
    folder = NormalPath(slash == 0 ? "/" : initial.substr(0, slash));
    name = initial.substr(slash + 1);
  }
  if (name.find_first_of("*?") != std::string::npos) name.clear();
  // Fallbacks in order: the last folder chosen, HOME, the current directory, then "/".
  if (folder.empty()) {
    std::lock_guard lock(core->modalMutex);
    folder = core->lastFolder;
  }
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = NormalPath(home ? home : "");
  }
  if (folder.empty()) {
    std::error_code ec;
    folder = NormalPath(std::filesystem::current_path(ec).string());
  }
  layer.folder = folder.empty() ? "/" : folder;
  // With roots configured, StartFolderWithin moves the start folder into them.
  if (core->api.fileRoots) layer.folder = StartFolderWithin(FolderRoots{*core->api.fileRoots}, layer.folder);
  layer.name = name;
  const Layer answered = core->Wait(std::move(layer));
  // Cancel, another button, no answer or an empty path all return nothing.
  if (!answered.answered || answered.button != kIdOk || answered.path.empty()) return {};
  {
    std::lock_guard lock(core->modalMutex);
    // The chosen file's folder becomes the next default.
    core->lastFolder = std::filesystem::path(answered.path).parent_path().string();
  }
  std::vector<std::u16string> chosen{FromUtf8(answered.path)};
  for (const std::string& more : answered.also) chosen.push_back(FromUtf8(more));
  return chosen;
}

bool CConsoleServer::PickColor(std::uint32_t& color, CustomColors* custom) {
  const auto core = Current();
  if (!core) return false;
  Layer layer;
  layer.kind = LayerKind::Colour;
  // Only the low 24 bits reach the page; the top byte is dropped from the colour and from each
  // custom one.
  layer.color = color & 0xFFFFFF;
  if (custom) {
    layer.customColors = *custom;
    for (std::uint32_t& c : *layer.customColors) c &= 0xFFFFFF;
  }
  const Layer answered = core->Wait(std::move(layer));
  // The dialog keeps what was added to its custom colours, whatever the answer.
  if (custom && answered.answered && answered.customAnswered) *custom = *answered.customColors;
  if (!answered.answered || answered.button != kIdOk) return false;
  color = answered.color;
  return true;
}

int CConsoleServer::Show(HWND owner, const std::u16string& text, const std::u16string& caption, std::uint32_t flags) {
  const auto core = Current();
  // Without a console the box is unanswered, with whatever MessageBoxUnanswered makes of the
  // flags.
  if (!core) return MessageBoxUnanswered(flags);
  Layer layer;
  layer.kind = LayerKind::MessageBox;
  layer.owner = owner;
  layer.text = text;
  layer.caption = caption;
  layer.flags = flags;
  const Layer answered = core->Wait(std::move(layer));
  return answered.answered ? answered.button : MessageBoxUnanswered(flags);
}

bool CConsoleServer::OpenUrl(const std::u16string& url) {
  const auto core = Current();
  if (!core || !IsWebAddress(url)) return false;
  // Sent to page streams as a navigate event; the result says whether any page stream was open to
  // receive it.
  core->PushEvent({{"type", "navigate"}, {"url", ToUtf8(url)}});
  return core->AnyStream();
}

bool CConsoleServer::ShowHelpFile(const std::u16string& path, const std::u16string& anchor) {
  const auto core = Current();
  if (!core) return false;
  const std::string file = ToUtf8(path);
  std::string why;
  // Opened only to check that it is a regular file of at most kMaxHelpBytes; ServeHelp reads it
  // again per request.
  const int fd = fs::OpenRegularFile(file, &why);
  if (fd < 0) return false;
  struct stat st {};
  const bool fits = fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) <= kMaxHelpBytes;
  close(fd);
  const std::string name = BaseName(file);
  // Names are limited as HelpName limits them, so every registered name can be requested.
  if (!fits || name.empty() || name.size() > 255 || !IsUtf8(name)) return false;
  {
    std::lock_guard lock(core->helpMutex);
    auto& files = core->helpFiles;
    // A file of the same name replaces the earlier one; past kMaxHelpFiles the oldest goes.
    files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; }),
                files.end());
    files.emplace_back(name, file);
    if (files.size() > kMaxHelpFiles) files.pop_front();
  }
  std::string url = "/help/" + Percent(name);
  // Name and anchor are both percent-encoded: "My Help.htm" with anchor "a b" becomes
  // "/help/My%20Help.htm#a%20b".
  if (!anchor.empty()) url += "#" + Percent(ToUtf8(anchor));
  core->PushEvent({{"type", "navigate"}, {"url", url}});
  return core->AnyStream();
}

void CConsoleServer::OnUiChanged() {
  if (const auto core = Current()) core->MarkChanged();
  // Forwarded, so an observer installed before the console still hears of changes.
  if (IUiObserver* previous = previousObserver_.load()) previous->OnUiChanged();
}

std::shared_ptr<CConsoleServer::Core> CConsoleServer::Current() const {
  // A copy, so a caller keeps the Core alive even if Stop resets core_ meanwhile.
  std::lock_guard lock(coreMutex_);
  return core_;
}

}  // namespace vordic
