#include "host/console_run.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/browser/console_server.h"
#include "platform/ui/property_frame.h"
#include "platform/ui/ui_thread.h"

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
  }
  std::fflush(stderr);
  return true;
}

RunOutcome RunConsole::Run(CFilterGraph& graph, const CFrameSink& sink, RunInput& input, const OverlayFilters& filters,
                           CProgramMonitor* monitor, bool progress) {
  CConsoleServer& console = *server_;
  IBaseFilter* overlay = filters.overlay.get();
  std::shared_ptr<PropertyFrame> frame;
  console.SetReopenHandler([&] { OpenFrame(overlay, frame); });
  if (monitor) console.SetMonitorSource([monitor](std::string& jpeg) { return monitor->Latest(jpeg); });
  if (pages_) PostUiTask([&] { OpenFrame(overlay, frame); });

  // The graph runs to its end on its own thread; the end of the run ends the
  // interface's loop here.
  RunOutcome outcome{};
  std::thread runner([&] {
    outcome = RunToEnd(graph, sink, input, progress);
    QuitUiLoop();
  });
  RunUiLoop(nullptr);
  runner.join();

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
