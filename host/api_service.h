#pragma once
// tavrin run's remote control under /api/v1/: status, and titles put on and
// off air at the output frame a request names, through the overlay's own
// control interface on the user-interface thread, as the pages use it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/run_options.h"
#include "overlay/overlay_control.h"
#include "platform/ui/browser/console_server.h"

namespace vordic::host {

class ApiService {
 public:
  // width, height and rate describe the video; properties are what each
  // applied title shows with.
  ApiService(IOverlayControl& control, IOverlayHost& host, const CSessionRecord& properties, int width, int height,
             Rational rate);
  // A server thread: one authorised request.
  void Handle(const ConsoleApiRequest& request, ConsoleApiResponse& response);
  // The streaming thread, right before frame index goes out: the actions
  // scheduled for it run on the user-interface thread, and the frame waits
  // for them, so that it is the first to show what they did.
  void BeforeFrame(long index);
  // After the run: what is still scheduled is dropped, and nothing waits on
  // the user-interface thread any more.
  void Stop();
  // A server thread, for GET events: see ConsoleApiOptions::events.
  std::string Events(std::uint64_t& cursor, bool resume);

  struct Action {
    enum Kind { Apply, FadeOut, Remove } kind = Apply;
    std::string title;  // the path, for apply
    bool hasSeconds = false;
    double seconds = 0;
  };

 private:
  void Status(ConsoleApiResponse& response);
  void Session(ConsoleApiResponse& response);
  void PutSession(const std::string& body, ConsoleApiResponse& response);
  void OpenSession(const std::string& body, ConsoleApiResponse& response);
  void SaveSession(const std::string& body, ConsoleApiResponse& response);
  void PatchProperties(const std::string& body, ConsoleApiResponse& response);
  // The session as the pages have it, and a new one for them; false, with
  // the response set, when the user-interface thread does not answer.
  bool Current(CSessionRecord& record, ConsoleApiResponse& response);
  bool Install(const CSessionRecord& record, ConsoleApiResponse& response);
  void Schedule(const std::vector<Action>& actions, long frame, bool hasFrame, bool runLate,
                ConsoleApiResponse& response);
  // One action's fields; where goes before each message ("batch entry 2: ").
  bool Parse(const std::string& verb, const nlohmann::json& body, const std::string& where, Action& action, long& frame,
             bool& hasFrame, bool& runLate, ConsoleApiResponse& response);
  void Run(const std::vector<Action>& actions);

  IOverlayControl& control_;
  IOverlayHost& host_;
  const CSessionRecord& properties_;
  const int width_, height_;
  const Rational rate_;

  // Events with their numbers, the last kHistory kept for reconnecting clients.
  void Emit(const std::string& type, nlohmann::json data);
  std::mutex eventMutex_;
  std::condition_variable eventWake_;
  std::deque<std::pair<std::uint64_t, std::string>> events_;
  std::uint64_t nextEvent_ = 1;
  bool ended_ = false;
  // Streaming thread only.
  std::int32_t lastTally_ = -1;

  std::mutex mutex_;
  long next_ = 0;  // the frame the next BeforeFrame is for
  std::multimap<long, std::vector<Action>> scheduled_;
  bool stopped_ = false;
};

}  // namespace vordic::host
