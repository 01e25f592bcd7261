#pragma once
// tavrin run's remote control under /api/v1/: status, and titles put on and
// off air at the output frame a request names, through the overlay's own
// control interface on the user-interface thread, as the pages use it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/desk_state.h"
#include "host/live_input.h"
#include "host/output_link.h"
#include "host/pace_meter.h"
#include "host/run_options.h"
#include "overlay/overlay_control.h"
#include "console/console_server.h"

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
  // scheduled for it go to the user-interface thread. The frame waits for them
  // when that thread starts them within about two frames, so that it is the
  // first to show what they did; else it goes out without them, and they
  // follow their late rule once the thread gets to them.
  void BeforeFrame(long index);
  // After the run: what is still scheduled or waiting for the user-interface
  // thread is dropped, with an event for each, and nothing waits on that
  // thread any more.
  void Stop();
  // A server thread, for GET events: see ConsoleApiOptions::events.
  std::string Events(std::uint64_t& cursor, bool resume);
  // Before the server starts: the only folders (canonical) session/open and
  // session/save reach, and a session path set through PUT session must lie in.
  void SetSessionFolders(std::vector<std::string> folders) { sessionFolders_ = std::move(folders); }
  // Before the server starts: the output's pace, for status; null for none.
  void SetPace(CPaceMeter* pace) { pace_ = pace; }
  // Before the server starts: how a live input fares, for status; none for
  // an input that is not live.
  void SetFeed(std::function<std::optional<FeedReading>()> feed) { feed_ = std::move(feed); }
  // Any thread: a live input was lost or came back ("lost", "back").
  void NoteInput(const std::string& event, const std::string& message);
  // Before the server starts: how each output fares, for status.
  void SetOutputs(std::function<std::vector<OutputState>()> outputs) { outputs_ = std::move(outputs); }
  // Any thread: an output was lost, came back or failed.
  void NoteOutput(const std::string& message);
  // Any thread, with the latest reading: an event when the output starts or
  // stops falling behind real time.
  void NotePace(const PaceReading& reading);

  struct Action {
    enum Kind { Apply, FadeOut, Remove } kind = Apply;
    std::string title;  // the path, for apply
    // fadeout and remove: done only while this title is the program's (an
    // auto-off that a later take has made moot is then left undone).
    std::string ifOnAir;
    bool hasSeconds = false;
    double seconds = 0;
    // When the user-interface thread gets to it only after its frame went
    // out: run it then, or leave it undone. Either way an event says so.
    bool runLate = false;
    // The title as read when it was asked for, held until the action has run
    // so that applying it decodes nothing.
    std::shared_ptr<const imaging::Raster> picture;
  };

 private:
  void Status(ConsoleApiResponse& response);
  void Session(ConsoleApiResponse& response);
  void PutSession(const std::string& body, ConsoleApiResponse& response);
  void OpenSession(const std::string& body, ConsoleApiResponse& response);
  void SaveSession(const std::string& body, ConsoleApiResponse& response);
  void PatchProperties(const std::string& body, ConsoleApiResponse& response);
  // titles/N/picture (api_desk.cpp).
  void Titles(const ConsoleApiRequest& request, ConsoleApiResponse& response);
  // The session as the pages have it, and a new one for them; false, with
  // the response set, when the user-interface thread does not answer.
  bool Current(CSessionRecord& record, ConsoleApiResponse& response);
  bool Install(const CSessionRecord& record, ConsoleApiResponse& response);
  // False, with the response set, when path may not be opened or saved by the
  // API; what lies outside the folders is never looked at.
  bool SessionPathAllowed(const std::string& path, ConsoleApiResponse& response);
  void Schedule(std::vector<Action> actions, long frame, bool hasFrame, bool runLate, ConsoleApiResponse& response);
  // One action's fields; where goes before each message ("batch entry 2: ").
  bool Parse(const std::string& verb, const nlohmann::json& body, const std::string& where, Action& action, long& frame,
             bool& hasFrame, bool& runLate, ConsoleApiResponse& response);
  void Run(const std::vector<Action>& actions);

  // The actions due at one frame, with the frame each answer named, handed to
  // the user-interface thread. The frame waits for them only if the thread
  // starts them in time; otherwise they are late, and Stop drops those the
  // thread never reached.
  struct Job {
    enum class Stage { Waiting, Late, Running, Done, Dropped };
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Waiting;
    std::vector<std::pair<long, std::vector<Action>>> batches;
  };
  void Hand(const std::shared_ptr<Job>& job);
  // The user-interface thread: a job's actions, late or in time.
  void Take(Job& job, bool late);
  // Gives back what actions held of the budget for pictures read ahead.
  void Release(std::vector<Action>& actions);

  IOverlayControl& control_;
  IOverlayHost& host_;
  const CSessionRecord& properties_;
  const int width_, height_;
  const Rational rate_;
  std::vector<std::string> sessionFolders_;

  // Events with their numbers, the last kHistory kept for reconnecting clients.
  void Emit(const std::string& type, nlohmann::json data);
  std::mutex eventMutex_;
  std::condition_variable eventWake_;
  std::deque<std::pair<std::uint64_t, std::string>> events_;
  std::uint64_t nextEvent_ = 1;
  bool ended_ = false;
  // Streaming thread only.
  std::int32_t lastTally_ = -1;
  std::uint64_t droppedSeen_ = 0;
  CPaceMeter* pace_ = nullptr;
  std::function<std::optional<FeedReading>()> feed_;
  std::function<std::vector<OutputState>()> outputs_;
  std::mutex paceMutex_;
  bool paceBehind_ = false;  // as the last pace event said
  // Changes the pages made to the session, told as session events: the last
  // change counted so far, the API's own among them. Any thread.
  void TakeSessionChanges();
  std::mutex sessionMutex_;
  std::uint64_t sessionSeen_ = 0;
  bool sessionKnown_ = false;  // what was counted before the first look is old news

  std::mutex mutex_;
  long next_ = 0;  // the frame the next BeforeFrame is for
  std::multimap<long, std::vector<Action>> scheduled_;
  std::vector<std::shared_ptr<Job>> handed_;  // not yet done
  std::size_t heldBytes_ = 0;                 // of the pictures actions hold
  bool stopped_ = false;
  // How long a frame waits for the user-interface thread to start its actions.
  const std::chrono::nanoseconds startWait_;
  // Titles read at once for requests, each costing the decoder up to 768 MiB
  // while it runs; more requests wait their turn on their own threads.
  std::counting_semaphore<4> reads_{4};
  // The operator desk's clients, driver and settings; its changes are events.
  DeskState desk_{[this](const nlohmann::json& state) { Emit("desk", state); }};
};

}  // namespace vordic::host
