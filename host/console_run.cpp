#include "host/console_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/fixed_string.h"
#include "console/console_server.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/window.h"
#include "resources/resource_ids.h"
#include "session/title_properties.h"

namespace vordic::host {
namespace {

// The overlay's pages in a frame of their own; on the user-interface thread.
void OpenFrame(IBaseFilter* overlay, std::shared_ptr<PropertyFrame>& frame) {
  if (frame && frame->IsOpen()) return;
  std::vector<CLSID> pages;
  HRESULT hr = GetPropertyPagesOf(overlay, &pages);
  if (SUCCEEDED(hr)) hr = PropertyFrame::Open(kNullWindow, u"Vordic Tavrin", {overlay}, pages, nullptr, &frame);
  if (FAILED(hr)) {
    std::fprintf(stderr, "tavrin: the property pages would not open (0x%08X); is vdqxs registered?\n",
                 static_cast<unsigned>(hr));
  }
}

// How often the show is looked at for what every page should know.
constexpr auto kWatchEvery = std::chrono::milliseconds(200);
// The header's rate while behind is brought up to date no more often.
constexpr auto kWarningEvery = std::chrono::seconds(1);
// How long the pages are given to hear that the show is over.
constexpr auto kLastWord = std::chrono::milliseconds(1500);

// The name the session's list gives the title at path: its text there, or
// else the file's name.
std::u16string TitleName(const CSessionRecord& session, const char16_t* path) {
  const std::u16string_view p(path);
  for (int i = 0; i < session.count && i < kMaxTitles; ++i) {
    if (p == std::u16string_view(session.paths[i])) return session.titles[i];
  }
  const std::size_t slash = p.find_last_of(u'/');
  return std::u16string(slash == std::u16string_view::npos ? p : p.substr(slash + 1));
}

bool WholeNumber(const std::u16string& text, std::int32_t& value) {
  const std::string t = ToUtf8(text);
  if (t.empty() || t.size() > 11) return false;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// What the Main page shows as the next take, which the filter hears of only
// when it is taken: the chosen title, its offsets and opacity.
void TakeFromMainPage(CSessionRecord& next, const CSessionRecord& program) {
  for (const HWND h : Windows()) {
    const DialogTemplate* t = WindowTemplate(h);
    WindowInfo info{};
    if (!t || !GetWindowInfo(h, &info) || info.ended ||
        std::none_of(t->controls.begin(), t->controls.end(),
                     [](const ControlTemplate& c) { return c.id == kPreviewFrame; })) {
      continue;
    }
    if (const ControlState* list = Control(h, kTitleList)) {
      const int chosen = list->selection;
      if (chosen < 0 || chosen >= static_cast<int>(list->items.size())) {
        next.currentPath[0] = u'\0';
      } else if (list->items[chosen] == TitleName(next, program.currentPath)) {
        CopyFixed(next.currentPath, program.currentPath);
      } else if (chosen < next.count && chosen < kMaxTitles && list->items[chosen] == next.titles[chosen]) {
        CopyFixed(next.currentPath, next.paths[chosen]);
      } else {
        // Added since the filter last heard: another title all the same.
        CopyFixed(next.currentPath, u"\n" + list->items[chosen]);
      }
    }
    const std::pair<int, std::int32_t CSessionRecord::*> edits[] = {{kXOffsetEdit, &CSessionRecord::X_Offset},
                                                                    {kYOffsetEdit, &CSessionRecord::Y_Offset},
                                                                    {kOpacityEdit, &CSessionRecord::graphic_opac}};
    for (const auto& [id, member] : edits) {
      if (const ControlState* edit = Control(h, id)) WholeNumber(edit->text, next.*member);
    }
    return;
  }
}

// Whether the next take (the title and placement the pages have chosen) is
// other than what the program shows. User-interface thread.
bool NextTakeDiffers(IOverlayControl& control, IOverlayHost& host) {
  auto next = std::make_unique<CSessionRecord>();
  auto program = std::make_unique<CSessionRecord>();
  if (FAILED(control.GetSession(next.get())) || FAILED(control.GetPreferences(next.get())) ||
      FAILED(host.GetOnAir(program.get()))) {
    return false;
  }
  TakeFromMainPage(*next, *program);
  std::int32_t state = 0;
  double level = 0, secondsLeft = 0;
  host.GetTally(&state, &level, &secondsLeft);
  const bool onAir = state != 0 && program->currentPath[0] != u'\0';
  const bool chosen = next->currentPath[0] != u'\0';
  if (!onAir || !chosen) return onAir != chosen;
  if (std::u16string_view(next->currentPath) != std::u16string_view(program->currentPath)) return true;
  // How it is placed and drawn; the fades change nothing a still shows.
  for (const TitleProperty& p : TitleProperties()) {
    if (p.timed || p.pagesOnly) continue;
    for (int part = 0; part < p.parts(); ++part) {
      if (TitleJsonNumber(p, part, *next) != TitleJsonNumber(p, part, *program)) return true;
    }
  }
  return false;
}

std::string BehindText(const PaceReading& r) {
  char text[128];
  // Late but faster than the input: it is catching up, and says so.
  if (r.fps < r.rate) {
    std::snprintf(text, sizeof text, "Behind real time: %.1f of %.4g fps", r.fps, r.rate);
  } else {
    std::snprintf(text, sizeof text, "Behind real time, catching up at %.1f fps", r.fps);
  }
  std::string said = text;
  if (r.skipped > 0) said += "; " + std::to_string(r.skipped) + " frames skipped to keep up";
  return said;
}

}  // namespace

RunConsole::RunConsole() : server_(std::make_unique<CConsoleServer>()) {}
RunConsole::~RunConsole() { Stop(); }

void RunConsole::Stop() { server_->Stop(); }

bool RunConsole::Open(const RunOptions& o, ApiService* api) {
  pages_ = !o.apiOnly;
  api_ = api;
  ConsoleApiOptions options;
  options.operatorToken = o.operatorToken;
  options.viewerToken = o.viewerToken;
  options.pages = pages_;
  // The page's file chooser shows only the folders sessions may be in.
  options.fileRoots = o.sessionDirs;
  if (api) {
    api->SetSessionFolders(o.sessionDirs);
    options.handler = [api](const ConsoleApiRequest& q, ConsoleApiResponse& a) { api->Handle(q, a); };
    options.events = [api](std::uint64_t& cursor, bool resume) { return api->Events(cursor, resume); };
  }
  server_->SetApi(std::move(options));
  std::string why;
  if (!server_->Start(o.consoleAddress, o.consolePort, &why)) {
    std::fprintf(stderr, "tavrin: cannot open the %s on %s port %d: %s\n", pages_ ? "console" : "API",
                 o.consoleAddress.c_str(), o.consolePort, why.c_str());
    return false;
  }
  if (!server_->IsLoopback()) {
    // What the token grants, said plainly: the operator reads pictures by any
    // path this user can, and sessions only in their folders.
    std::string folders;
    for (const std::string& d : o.sessionDirs) folders += (folders.empty() ? "" : ", ") + d;
    const std::string sessions =
        folders.empty() ? "open and save no session file (no --session-dir was given, and no default folder exists)"
                        : "open and save session files in " + folders;
    std::fprintf(stderr,
                 "tavrin: warning: the %s listens on %s port %d, which other machines can reach; anyone there who "
                 "has its token can put titles on and off air (any picture file this user can read, by its path), "
                 "change the title properties, and %s\n",
                 pages_ ? "console" : "API", o.consoleAddress.c_str(), server_->Port(), sessions.c_str());
  }
  const std::string url = server_->Url();
  if (pages_) std::fprintf(stderr, "tavrin: console at %s\n", url.c_str());
  if (api) {
    // The API has a token of its own, never the page's: the one from the
    // token file, or a random one said here.
    const std::string base = url.substr(0, url.find("/#token="));
    std::fprintf(stderr, "tavrin: API at %s/api/v1/\n", base.c_str());
    if (o.operatorToken.empty()) std::fprintf(stderr, "tavrin: API token %s\n", server_->ApiToken().c_str());
    // The desk reads the API's token from its own address, as the console
    // reads the page's; a token kept in a file stays out of the log.
    if (pages_ && o.operatorToken.empty()) {
      std::fprintf(stderr, "tavrin: desk at %s/desk#token=%s\n", base.c_str(), server_->ApiToken().c_str());
    } else if (pages_) {
      std::fprintf(stderr, "tavrin: desk at %s/desk#token=TOKEN (TOKEN: the API token in the token file)\n",
                   base.c_str());
    }
  }
  std::fflush(stderr);
  return true;
}

void RunConsole::Watch(IOverlayControl& control, IOverlayHost& host, CPaceMeter* pace, const RunInput* input,
                       WatchState& state) {
  CConsoleServer& console = *server_;
  std::uint64_t dropped = 0;
  std::string said;  // the warning the pages show
  auto warned = std::chrono::steady_clock::now();
  std::unique_lock lock(state.mutex);
  while (!state.done) {
    lock.unlock();
    // A take the filter dropped, from a page, the API or a cue: every page hears.
    std::uint64_t sequence = 0;
    char16_t message[512] = {};
    if (SUCCEEDED(host.GetLastDroppedTake(&sequence, message, 512)) && sequence != dropped) {
      dropped = sequence;
      console.PostNotice(ToUtf8(message));
    }
    std::string warning;
    if (pace) {
      const PaceReading r = pace->Read(SteadyNs());
      if (api_) api_->NotePace(r);
      if (r.behind) warning = BehindText(r);
    }
    if (const std::optional<FeedReading> feed = input ? input->feedReading() : std::nullopt; feed && !feed->live) {
      warning = "Input lost (" + feed->reason + "): holding the picture and reconnecting" +
                (warning.empty() ? "" : ". " + warning);
    }
    if (outputs_) {
      for (const OutputState& out : outputs_()) {
        if (out.connected && !out.failed) continue;
        warning = (warning.empty() ? "" : warning + ". ") + "Output " + out.name +
                  (out.failed ? " failed" : " lost: reconnecting") + (out.error.empty() ? "" : " (" + out.error + ")");
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (warning != said || (!warning.empty() && now - warned >= kWarningEvery)) {
      said = warning;
      warned = now;
      console.SetWarning(warning);
    }
    // The pages' windows are the interface thread's; one look at a time.
    if (pages_ && !state.previewAsked.exchange(true)) {
      PostUiTask([&control, &host, &console, &state, alive = state.alive] {
        if (!*alive) return;
        console.SetPreview(kPreviewFrame, NextTakeDiffers(control, host));
        state.previewAsked.store(false);
      });
    }
    lock.lock();
    state.wake.wait_for(lock, kWatchEvery, [&] { return state.done; });
  }
}

RunOutcome RunConsole::Run(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, const OverlayFilters& filters,
                           CProgramMonitor* monitor, CPaceMeter* pace, RunWatch& progress) {
  CConsoleServer& console = *server_;
  IBaseFilter* overlay = filters.overlay.get();
  std::shared_ptr<PropertyFrame> frame;
  console.SetReopenHandler([&] { OpenFrame(overlay, frame); });
  if (monitor) {
    console.SetTimedMonitorSource(
        [monitor](std::string& jpeg, std::int64_t& ageMs) { return monitor->Latest(jpeg, ageMs); });
  }
  if (pages_) PostUiTask([&] { OpenFrame(overlay, frame); });

  WatchState watch;
  std::thread watcher([&] { Watch(*filters.control.get(), *filters.host.get(), pace, &input, watch); });
  // The graph runs to its end on its own thread; the end of the run ends the
  // interface's loop here, once the pages have been told that the show is over.
  RunOutcome outcome{};
  std::thread runner([&] {
    outcome = RunToEnd(graph, sink, input, progress);
    {
      std::lock_guard lock(watch.mutex);
      watch.done = true;
    }
    watch.wake.notify_all();
    watcher.join();  // so that no warning follows the end
    console.SetWarning({});
    console.SetShowEnded(FAILED(outcome.hr) ? "The show stopped on an error"
                         : StopSignal()     ? "The show was stopped"
                                            : "The show has ended");
    // After the snapshot that says so, which is queued already.
    PostUiTask([] { QuitUiLoop(); });
  });
  RunUiLoop(nullptr);
  *watch.alive = false;
  runner.join();
  if (pages_) console.Settle(kLastWord);

  console.SetMonitorSource(nullptr);
  console.SetReopenHandler(nullptr);
  if (frame) frame->Close();
  frame.reset();
  // Event streams end now rather than at their next heartbeat, and requests
  // no longer wait on this thread, whose loop has ended. The server itself
  // stops once the output is finished.
  if (api_) api_->Stop();
  return outcome;
}

}  // namespace vordic::host
