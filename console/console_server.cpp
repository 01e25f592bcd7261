// The console's front end: starting and stopping the server, what the host
// tells every page (notices, the show's end, the warning, the preview), and
// the calls the window system makes. The rest lives beside it, see
// console_state.h.
#include "console/console_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "console/console_state.h"
#include "platform/ui/ui_thread.h"

namespace vordic {

using namespace console;

namespace {

// Each secret is this many random bytes, so 64 hex characters once RandomHex has encoded them.
constexpr std::size_t kTokenBytes = 32;
// Notices kept for pages that reconnect, and the longest one.
constexpr std::size_t kMaxNotices = 8;
// Longer notices are cut to this many bytes in PostNotice, then get "..." appended.
constexpr std::size_t kMaxNoticeBytes = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// Starting and stopping

bool ConsoleState::Start(const std::string& address, int requestedPort, std::string* why) {
  const std::string given = address.empty() ? "127.0.0.1" : address;
  // Only letters, digits and . : - _ pass, up to 253 bytes; anything else is refused before any
  // token or socket exists.
  const bool plain = given.size() <= 253 && std::all_of(given.begin(), given.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '.' || c == ':' || c == '-' || c == '_';
                     });
  if (!plain) {
    *why = "the console address must be a host name or an IP address";
    return false;
  }
  if (requestedPort < 0 || requestedPort > 65535) {
    *why = "the console port must lie between 0 and 65535";
    return false;
  }
  // All three secrets are made before listening; if any comes back empty, Start fails instead of
  // serving with an empty token. An operator token given in the API options is used as it stands.
  token = RandomHex(kTokenBytes);
  mediaKey = RandomHex(kTokenBytes);
  apiToken = api.operatorToken.empty() ? RandomHex(kTokenBytes) : api.operatorToken;
  if (token.empty() || mediaKey.empty() || apiToken.empty()) {
    *why = std::string("no random numbers for the console's token: ") + std::strerror(errno);
    return false;
  }
  std::string lower = given;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string bindTo = lower == "localhost" ? "127.0.0.1" : given;
  if (bindTo.size() > 2 && bindTo.front() == '[' && bindTo.back() == ']') bindTo = bindTo.substr(1, bindTo.size() - 2);

  HttpLimits limits;
  limits.bodyBytes = kMaxMessageBytes;
  limits.workers = kWorkers;
  std::string problem;
  if (!http.Start(
          bindTo, requestedPort, limits,
          [this](const HttpRequest& q, HttpResponse& r, bool& trusted) { return Admit(q, r, trusted); },
          [this](const HttpRequest& q, HttpResponse& r) { Handle(q, r); }, &problem)) {
    *why = "cannot listen on " + given + ":" + std::to_string(requestedPort) + ": " + problem;
    return false;
  }
  // Read back from the server because port 0 asks for a free one; HostRule needs the bound port
  // for its host:port names.
  port = http.Port();
  hosts = std::make_unique<HostRule>(given, port);
  // Release order: a thread that sees ready with an acquire load also sees hosts and port as set
  // above.
  ready.store(true, std::memory_order_release);
  return true;
}

void ConsoleState::BeginStop() {
  stopping = true;
  { std::lock_guard lock(streamMutex); }
  streamWake.notify_all();
  { std::lock_guard lock(modalMutex); }
  modalWake.notify_all();
  // Wakes nested loops, which then see that nobody will answer.
  PostUiTask([] {});
}

void ConsoleState::Shutdown() {
  // Connections are closed first: no client, however slow, is waited for.
  http.Stop();
  // A wait on the user-interface thread ends when control returns to its
  // loop; one on another thread ends now.
  if (!IsUiThread()) {
    std::unique_lock lock(modalMutex);
    // On the user-interface thread this wait could never end, since the waits it counts are nested
    // loops on that same thread.
    modalWake.wait(lock, [this] { return waiting == 0; });
  }
}

// ---------------------------------------------------------------------------
// The front end

CConsoleServer::CConsoleServer() = default;

CConsoleServer::~CConsoleServer() { Stop(); }

bool CConsoleServer::Start(const std::string& address, int port, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  // Held for the whole call, so a Stop on another thread cannot run between the check and
  // publishing state_.
  std::lock_guard lifecycle(lifecycleMutex_);
  if (Current()) {
    *why = "the console is running already";
    return false;
  }
  auto state = std::make_shared<ConsoleState>();
  // Copied before state->Start, which reads api.operatorToken to choose the API token.
  state->api = api_;
  state->clock = clock_;
  if (!state->Start(address, port, why)) return false;
  {
    std::lock_guard lock(stateMutex_);
    // Published before the console installs itself below, so calls arriving through those
    // interfaces already find it in Current.
    state_ = state;
  }
  previousFrontEnd_ = SetUiFrontEnd(this);
  previousBoxes_ = SetMessageBoxBackend(this);
  previousObserver_ = SetUiObserver(this);
  // Marks a change so a first snapshot is built.
  state->MarkChanged();
  return true;
}

void CConsoleServer::Stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  const std::shared_ptr<ConsoleState> state = Current();
  if (!state) return;
  state->BeginStop();
  // Put back what Start replaced, unless someone has replaced the console since.
  if (GetUiFrontEnd() == this) SetUiFrontEnd(previousFrontEnd_);
  // Set returns what was installed; if that was not this console, it is put straight back, so a
  // backend installed after Start stays. Example: backend B replaced the console; restoring
  // returns B, which is not this, so B is set again.
  if (IMessageBoxBackend* b = SetMessageBoxBackend(previousBoxes_); b != this) SetMessageBoxBackend(b);
  if (IUiObserver* o = SetUiObserver(previousObserver_.load()); o != this) SetUiObserver(o);
  // Cleared so OnUiChanged stops forwarding once the console is gone.
  previousObserver_ = nullptr;
  state->Shutdown();
  std::lock_guard lock(stateMutex_);
  // Reset only after Shutdown, so IsRunning stays true until the server's threads are gone.
  state_.reset();
}

bool CConsoleServer::IsRunning() const { return Current() != nullptr; }

std::string CConsoleServer::Url() const {
  const auto state = Current();
  if (!state) return {};
  return "http://" + state->hosts->UrlHost() + ":" + std::to_string(state->port) + "/#token=" + state->token;
}

std::string CConsoleServer::ApiToken() const {
  const auto state = Current();
  return state ? state->apiToken : std::string();
}

int CConsoleServer::Port() const {
  const auto state = Current();
  return state ? state->port : 0;
}

bool CConsoleServer::IsLoopback() const {
  const auto state = Current();
  return state && state->hosts->Loopback();
}

void CConsoleServer::PostNotice(std::string text) {
  const auto state = Current();
  if (!state) return;
  if (text.size() > kMaxNoticeBytes) {
    std::size_t end = kMaxNoticeBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += "...";
  }
  {
    std::lock_guard lock(state->showMutex);
    // Ids keep growing while only the newest eight stay, so a reconnecting page can tell which
    // notices it has shown.
    state->notices.push_back({state->nextNotice++, std::move(text)});
    while (state->notices.size() > kMaxNotices) state->notices.pop_front();
  }
  state->MarkChanged();
}

void CConsoleServer::SetShowEnded(std::string text) {
  const auto state = Current();
  if (!state) return;
  {
    std::lock_guard lock(state->showMutex);
    // Same text returns early: no snapshot is rebuilt and pages are not told again.
    if (state->ended == text) return;
    state->ended = std::move(text);
  }
  state->MarkChanged();
}

void CConsoleServer::SetWarning(std::string text) {
  const auto state = Current();
  if (!state) return;
  {
    std::lock_guard lock(state->showMutex);
    if (state->warning == text) return;
    state->warning = std::move(text);
  }
  state->MarkChanged();
}

void CConsoleServer::SetPreview(int controlId, bool differs) {
  const auto state = Current();
  if (!state) return;
  {
    std::lock_guard lock(state->showMutex);
    if (state->previewId == controlId && state->previewDiffers == differs) return;
    state->previewId = controlId;
    state->previewDiffers = differs;
  }
  state->MarkChanged();
}

bool CConsoleServer::Settle(std::chrono::milliseconds timeout) {
  const auto state = Current();
  if (!state) return true;
  std::unique_lock lock(state->streamMutex);
  // Read under streamMutex together with written, so every page must reach at least this
  // generation; with no pages open all_of is true at once, and stopping ends the wait as a
  // success.
  const std::uint64_t latest = state->snapshotGeneration;
  return state->writtenWake.wait_for(lock, timeout, [&] {
    return state->stopping ||
           std::all_of(state->written.begin(), state->written.end(), [&](const auto& w) { return w.second >= latest; });
  });
}

void CConsoleServer::SetReopenHandler(std::function<void()> handler) {
  const auto state = Current();
  if (!state) return;
  {
    std::lock_guard lock(state->reopenMutex);
    state->reopen = std::move(handler);
    // An atomic copy of whether a handler is set, readable without reopenMutex.
    state->hasReopen = static_cast<bool>(state->reopen);
  }
  state->MarkChanged();
}

void CConsoleServer::RunModal(HWND dialog) {
  if (const auto state = Current()) state->RunModal(dialog);
}

void CConsoleServer::OnUiChanged() {
  if (const auto state = Current()) state->MarkChanged();
  // Observers are chained: the one replaced at Start is still told of every change.
  if (IUiObserver* previous = previousObserver_.load()) previous->OnUiChanged();
}

std::shared_ptr<ConsoleState> CConsoleServer::Current() const {
  std::lock_guard lock(stateMutex_);
  // Returns a copy, which keeps the state alive for the caller even if Stop resets state_
  // meanwhile.
  return state_;
}

}  // namespace vordic
