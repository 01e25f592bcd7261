#pragma once
// The browser console: the window system's front end as a page served from
// this process. Every window is drawn in the browser from its template and
// state; what the user does there comes back as the messages a control sends,
// run on the user-interface thread; every change reaches each open page at
// once over one stream of server-sent events. Modal dialogs, message boxes and
// the file and colour dialogs wait in a nested loop until a browser answers.
//
// Only a browser given the console's address gets in: the address carries a
// random token after '#', which the browser never sends anywhere; the page
// keeps it for its tab and sends it in a header of its own with every
// request. There is no cookie, which a browser would also hand to every other
// service on the same host. Requests that name another host or come from
// another site are refused.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/message_box.h"
#include "platform/ui/window.h"

namespace vordic {

namespace console {
struct ConsoleState;  // console_state.h, private to the console
}  // namespace console

// The remote-control interface under /api/v1/, beside the pages: requests
// carry "Authorization: Bearer TOKEN", a token of the API's own, never the
// page's.
struct ConsoleApiRequest {
  std::string method;  // GET, POST, PUT or PATCH
  std::string path;    // after /api/v1/, without the query
  std::string body;
  bool viewer = false;     // the read-only token
  std::string query = {};  // as sent, after '?'; read it with ApiQueryParams
};
struct ConsoleApiResponse {
  int status = 200;
  std::string body;  // JSON unless type says otherwise
  std::string type = "application/json";
  // More header fields, such as a picture's full size.
  std::vector<std::pair<std::string, std::string>> headers;
};
// The parameters of a query, percent-decoded ('+' is a space), in order.
// False when one is malformed (a broken escape, an escaped NUL) or there are
// more than max.
bool ApiQueryParams(std::string_view query, std::size_t max, std::vector<std::pair<std::string, std::string>>* out);
struct ConsoleApiOptions {
  std::string operatorToken;  // may do everything; empty: a random one, see ApiToken
  std::string viewerToken;    // may only read; empty: none
  bool pages = true;          // false: the API alone, no page
  // The folders the page's file chooser may show and return files from;
  // unset: the whole file system.
  std::optional<std::vector<std::string>> fileRoots;
  // Called on a server thread for each authorised request.
  std::function<void(const ConsoleApiRequest&, ConsoleApiResponse&)> handler;
  // GET events, on the stream's own server thread: waits a little for the
  // events after cursor (the id of the last one sent) and returns them as
  // server-sent text, moving cursor on; empty when there were none. resume
  // is false for a new stream's first call (cursor is then set to now), and
  // true once cursor means something: after a first call, or when a stream
  // reconnects with Last-Event-ID.
  std::function<std::string(std::uint64_t& cursor, bool resume)> events;
};

class CConsoleServer final : public IUiFrontEnd, public IMessageBoxBackend, public IUiObserver {
 public:
  CConsoleServer();
  ~CConsoleServer() override;  // stops
  CConsoleServer(const CConsoleServer&) = delete;
  CConsoleServer& operator=(const CConsoleServer&) = delete;

  // Listens on address (empty: 127.0.0.1) and port (0: a free one), serves
  // from threads of its own and installs the console as the process's front
  // end, message-box backend and change observer. False with the reason
  // when it cannot listen or is already running; IsLoopback tells the caller
  // whether to warn that other machines can reach it.
  bool Start(const std::string& address, int port, std::string* why);
  // Before Start: what the API under /api/v1/ answers, and with which tokens.
  void SetApi(ConsoleApiOptions options) { api_ = std::move(options); }
  // Before Start: the clock that times how long a page that opened a dialog
  // has been gone (tests give their own); unset: the steady clock.
  void SetClock(std::function<std::chrono::steady_clock::time_point()> clock) { clock_ = std::move(clock); }
  // Ends every stream and request, answers what still waits as a closed
  // dialog would, and puts back what Start replaced. Returns once the
  // server's threads are gone; no-op when not running.
  void Stop();
  bool IsRunning() const;

  // "http://HOST:PORT/#token=HEX", for the user to open; empty when stopped.
  std::string Url() const;
  // The API's operator token: the one SetApi gave, or a random one made at
  // Start; empty when stopped.
  std::string ApiToken() const;
  int Port() const;
  bool IsLoopback() const;

  // The program monitor: called on a server thread for each frame a page
  // asks for (a few a second); fills jpeg and returns true, or false when
  // there is no frame. Null hides the monitor. Once this returns, the
  // previous source is no longer called.
  void SetMonitorSource(std::function<bool(std::string& jpeg)> source);
  // As SetMonitorSource, with the frame's age in milliseconds (since it was
  // taken), which the page shows beside it; -1 when unknown.
  void SetTimedMonitorSource(std::function<bool(std::string& jpeg, std::int64_t& ageMs)> source);
  // Run on the user-interface thread when a page asks to open the properties
  // again after every top-level window closed. Null hides the offer.
  void SetReopenHandler(std::function<void()> handler);

  // Any thread, never waiting on the user-interface thread. Something every
  // page should hear of (a take that did not go on air): each open page shows
  // it once, and the last few are kept for pages that reconnect.
  void PostNotice(std::string text);
  // The show is over: pages say text and take no more input.
  void SetShowEnded(std::string text);
  // A warning for the header (empty for none); pages hear of it only when it
  // changes.
  void SetWarning(std::string text);
  // The frame control that shows the next take, and whether that differs
  // from what the program shows; 0 for none.
  void SetPreview(int controlId, bool differs);
  // Waits, at most timeout, until every open page has been sent the latest
  // snapshot; false when one had not. For a last word before Stop.
  bool Settle(std::chrono::milliseconds timeout);

  // IUiFrontEnd
  void RunModal(HWND dialog) override;
  std::u16string ChooseFile(bool save, const OPENFILENAME& ofn) override;
  std::vector<std::u16string> ChooseFiles(const OPENFILENAME& ofn) override;
  bool PickColor(std::uint32_t& color, CustomColors* custom) override;
  bool OpenUrl(const std::u16string& url) override;
  bool ShowHelpFile(const std::u16string& path, const std::u16string& anchor) override;
  // IMessageBoxBackend
  int Show(HWND owner, const std::u16string& text, const std::u16string& caption, std::uint32_t flags) override;
  // IUiObserver
  void OnUiChanged() override;

 private:
  std::shared_ptr<console::ConsoleState> Current() const;
  std::vector<std::u16string> Choose(bool save, bool multiple, const OPENFILENAME& ofn);

  ConsoleApiOptions api_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::mutex lifecycleMutex_;  // Start and Stop, one at a time
  mutable std::mutex stateMutex_;
  std::shared_ptr<console::ConsoleState> state_;  // while running
  IUiFrontEnd* previousFrontEnd_ = nullptr;
  IMessageBoxBackend* previousBoxes_ = nullptr;
  std::atomic<IUiObserver*> previousObserver_{nullptr};  // told of changes too
};

}  // namespace vordic
