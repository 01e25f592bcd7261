#pragma once
// Private to the console: the state a running console shares between its
// server threads and the user-interface thread, and the helpers its parts
// have in common. The parts, each in a file of its own:
//   console_server.cpp         the front end: starting, stopping, what the host tells the pages
//   console_routes.cpp         admission, the token checks and which route does what
//   console_push.cpp           snapshots and the server-sent event streams
//   console_pages.cpp          the pages, and which of them answers a modal thing
//   console_dispatch.cpp       actions, checked and run on the user-interface thread; modal dialogs
//   console_layer_dialogs.cpp  message boxes, the file chooser and the colour picker
//   console_media.cpp          the monitor, images, help files and the font

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_actions.h"
#include "console/console_layers.h"
#include "console/console_security.h"
#include "console/console_server.h"
#include "console/console_snapshot.h"
#include "console/http_server.h"

namespace vordic::console {

inline constexpr int kMaxStreams = 8;
inline constexpr int kMaxApiStreams = 8;
// Every open stream keeps a worker while it waits for news; the rest serve
// requests, which may wait on the user-interface thread.
inline constexpr int kWorkers = kMaxStreams + kMaxApiStreams + 16;

std::string Dump(const nlohmann::json& j);
void SetContent(HttpResponse& res, std::string body, const std::string& type);
// An error answer for the page: {"error": why}.
void Reply(HttpResponse& res, int status, const std::string& why);
// An error answer for the API: {"error": error, "message": message}.
void ApiReply(HttpResponse& res, int status, const std::string& error, const std::string& message);
// The last segment of a path.
std::string BaseName(const std::string& path);

// What the user-interface thread made of an action before running it.
struct ActionCheck {
  int status = 200;
  std::string error;
  std::string confirm;  // "overwrite" or "create": ask, then answer again
  std::string path;     // a file answer as it will be returned
  std::vector<std::string> also;
};

// An action on its way to the user-interface thread. The request waits until
// that thread has checked the action, not until it has run: a click may open
// a modal dialog that waits for the next request.
struct PendingAction {
  std::mutex mutex;
  std::condition_variable checkedWake;
  bool claimed = false, checked = false, abandoned = false;
  ActionCheck check;
  std::uint64_t generation = 0;
};

// Which of the API's tokens a request carries.
enum class ApiScope { None, WrongToken, Operator, Viewer };

struct ConsoleState : std::enable_shared_from_this<ConsoleState> {
  // Fixed once started. token is the page's; mediaKey lets the page's images,
  // monitor and help, which a browser fetches without headers, through; the
  // API's operator token is neither.
  std::string token, mediaKey, apiToken;
  ConsoleApiOptions api;
  std::unique_ptr<HostRule> hosts;
  int port = 0;
  HttpServer http;
  std::atomic<bool> ready{false};  // hosts and port are set
  std::atomic<bool> stopping{false};

  // The latest snapshot and the events, for the streams.
  std::mutex streamMutex;
  std::condition_variable streamWake;
  std::shared_ptr<const std::string> snapshot;
  std::uint64_t snapshotGeneration = 0;
  std::deque<std::pair<std::uint64_t, std::string>> events;
  std::uint64_t nextEvent = 1;
  int streams = 0;
  int apiStreams = 0;

  std::atomic<std::uint64_t> changes{1};
  std::atomic<bool> buildPosted{false};

  // Modal dialogs and layers, in the order they were opened.
  std::mutex modalMutex;
  std::condition_variable modalWake;
  std::vector<ModalEntry> stack;
  std::vector<Layer> layers;
  std::uint64_t nextLayer = 1;
  int waiting = 0;  // calls waiting for the user
  std::string lastFolder;

  // The pages, each known from the stream it opened by a secret key, which
  // it sends back with its actions, and a public number others see.
  struct Page {
    std::string key;
    std::uint64_t number = 0;
    int streams = 0;
    std::chrono::steady_clock::time_point left{};  // when its last stream closed
  };
  std::mutex pageMutex;  // taken after modalMutex, never before
  std::vector<Page> pages;
  std::uint64_t nextPage = 1;
  std::function<std::chrono::steady_clock::time_point()> clock;  // fixed once started
  std::uint64_t actingPage = 0;                                  // user-interface thread: the page whose action runs

  std::shared_mutex monitorMutex;
  std::function<bool(std::string&, std::int64_t&)> monitor;
  std::atomic<bool> hasMonitor{false};
  std::mutex reopenMutex;
  std::function<void()> reopen;
  std::atomic<bool> hasReopen{false};
  // What the host tells every page beside the windows.
  std::mutex showMutex;
  std::deque<ConsoleNotice> notices;
  std::uint64_t nextNotice = 1;
  std::string ended, warning;
  int previewId = 0;
  bool previewDiffers = false;
  // Under streamMutex: per open page (by its reader), the snapshot
  // generation its stream has written out, for Settle.
  std::map<const void*, std::uint64_t> written;
  std::condition_variable writtenWake;
  std::mutex helpMutex;
  std::deque<std::pair<std::string, std::string>> helpFiles;  // name, path
  std::mutex fontMutex;
  std::shared_ptr<const std::string> font;

  bool Start(const std::string& address, int requestedPort, std::string* why);
  void BeginStop();
  void Shutdown();

  void MarkChanged();
  void Build();
  void PushEvent(const nlohmann::json& event);
  bool AnyStream();

  // HTTP side. Admit runs on the network thread and must not wait.
  HttpServer::Admission Admit(const HttpRequest& req, HttpResponse& res, bool& trusted);
  void Handle(const HttpRequest& req, HttpResponse& res);
  ApiScope ScopeOf(const HttpRequest& req) const;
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
  // The next piece of a page's event stream: what happened since seenEvent
  // and a newer snapshot than seenGeneration, both moved on; false once the
  // console stops.
  bool NextEvents(std::uint64_t& seenGeneration, std::uint64_t& seenEvent, bool& first, std::string& out);

  // User-interface thread side.
  void RunAction(PendingAction& pending, const Action& action);
  ActionCheck Check(const Action& action);
  ActionCheck CheckAnswer(const Action& action);
  ActionCheck CheckFile(const Layer& layer, const Action& action);
  void Perform(const Action& action, const ActionCheck& check);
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

}  // namespace vordic::console
