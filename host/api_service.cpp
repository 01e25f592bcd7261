/*
 * Serves the remote API: it routes requests, parses apply, fadeout, remove and batch bodies
 * (reading an applied title's picture ahead), and files each batch by frame in scheduled_ under
 * mutex_. BeforeFrame, called with each frame's index, gathers the batches that are due into a
 * Job, posts it to the user-interface thread through Hand, and waits up to startWait_ for it to
 * start. Take then runs each batch or reports it, and Release returns its picture bytes to the
 * budget. Emit keeps a bounded, numbered history of events, which Events hands out by cursor.
 * After Stop, Schedule refuses and Events readers are woken.
 */
#include "host/api_service.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "console/console_actions.h"
#include "host/api_replies.h"
#include "host/session_command.h"
#include "platform/com/fixed_string.h"
#include "platform/ui/ui_thread.h"
#include "session/session_file.h"
#include "session/session_files.h"
#include "session/session_folders.h"
#include "session/title_properties.h"

namespace vordic::host {
namespace {

using json = nlohmann::json;
using api::Answer;
using api::Error;
using api::kUiWait;
using api::OnUiThread;
using api::ReadSession;

// A batch, and how far ahead a frame may be scheduled.
constexpr std::size_t kMaxBatch = 64;
// Frames above 2^40 are refused by Parse.
constexpr long kMaxFrame = 1L << 40;
// Counts the batches in scheduled_, not the actions in them.
constexpr std::size_t kMaxScheduled = 10000;
// Events kept for Events to replay; a client whose cursor is older than all of them gets a reset.
constexpr std::size_t kHistory = 1024;
// How long Events holds a read open with nothing new before it returns what it has, possibly
// nothing.
constexpr auto kEventWait = std::chrono::seconds(2);

// Two frames of the video: a frame waits that long for the user-interface
// thread to start its actions, and no less than kStartFloor, so that a run
// faster than real time does not outpace the thread it hands them to.
constexpr auto kStartFloor = std::chrono::milliseconds(20);
// Pictures held by actions waiting for their frame; beyond it an action is
// still taken, and reads its title again when it runs.
constexpr std::size_t kHeldBytes = std::size_t{1} << 30;
// The niceness titles are read with for requests.
constexpr int kReadNice = 19;

// Two frame periods, clamped to kStartFloor through kUiWait. For example, 25/1 gives 80 ms and
// 50/1 gives 40 ms; 120/1 gives 16.7 ms, raised to 20 ms; 1/10 gives 20 s, cut to 5 s. A rate with
// a non-positive part gives the floor.
std::chrono::nanoseconds StartWait(Rational rate) {
  const std::chrono::nanoseconds floor = kStartFloor, ceiling = kUiWait;
  if (rate.num <= 0 || rate.den <= 0) return floor;
  const double seconds = 2.0 * static_cast<double>(rate.den) / static_cast<double>(rate.num);
  if (!(seconds * 1e9 < static_cast<double>(ceiling.count()))) return ceiling;
  return std::max(floor, std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
}

std::size_t PictureBytes(const std::shared_ptr<const imaging::Raster>& p) {
  // Four bytes per pixel; 1920×1080 holds 8,294,400 bytes. No picture counts as zero.
  return p ? static_cast<std::size_t>(p->width()) * static_cast<std::size_t>(p->height()) * 4 : 0;
}

// What a batch was, for events about it.
json Described(const std::vector<ApiService::Action>& actions) {
  json list = json::array();
  for (const ApiService::Action& a : actions) {
    // Only an apply names its title; any other kind is reported as remove unless it is FadeOut.
    json one = {{"action", a.kind == ApiService::Action::Apply     ? "apply"
                           : a.kind == ApiService::Action::FadeOut ? "fadeout"
                                                                   : "remove"}};
    if (a.kind == ApiService::Action::Apply) one["title"] = a.title;
    list.push_back(one);
  }
  return list;
}

const char* TallyName(std::int32_t state) {
  // Any state but 1, 2 or 3, including 0, reads as off.
  switch (state) {
    case 1:
      return "fading-in";
    case 2:
      return "on";
    case 3:
      return "fading-out";
    default:
      return "off";
  }
}

// The output's pace against the input's rate, as status and events give it.
json PaceJson(const PaceReading& r) {
  // Rate to three decimals and fps to one: a rate of 0.99876 gives 0.999, and 24.96 fps gives
  // 25.0.
  return {{"rate", std::round(r.rate * 1000) / 1000},
          {"fps", std::round(r.fps * 10) / 10},
          {"behind", r.behind},
          {"late_frames", r.lateFrames},
          {"skipped_frames", r.skipped},
          {"realtime", r.realtime}};
}

// The outputs as status and events give them.
json OutputsJson(const std::vector<OutputState>& states) {
  json all = json::array();
  for (const OutputState& o : states) {
    json j = {{"name", o.name},
              {"live", o.live},
              {"state", o.failed ? "failed" : o.connected ? "connected" : "reconnecting"},
              {"reconnects", o.reconnects},
              {"bytes_dropped", o.bytesDropped}};
    if (!o.error.empty()) j["error"] = o.error;
    all.push_back(std::move(j));
  }
  return all;
}

// A live input as status and events give it.
json FeedJson(const FeedReading& r) {
  json j = {{"state", r.live ? "live" : "lost"},
            {"reconnects", r.reconnects},
            {"held_frames", r.held},
            {"dropped_frames", r.dropped}};
  // The reason is given only for a lost input.
  if (!r.live) j["reason"] = r.reason;
  return j;
}


}  // namespace

ApiService::ApiService(IOverlayControl& control, IOverlayHost& host, const CSessionRecord& properties, int width,
                       int height, Rational rate)
    : control_(control),
      host_(host),
      properties_(properties),
      width_(width),
      height_(height),
      rate_(rate),
      startWait_(StartWait(rate)) {}

void ApiService::Handle(const ConsoleApiRequest& request, ConsoleApiResponse& response) {
  const std::string& route = request.path;
  const bool get = request.method == "GET", post = request.method == "POST";
  // The desk's routes are tried first, then the titles/ prefix, then exact routes. Anything else
  // is a 404 naming at most 60 bytes of the route.
  if (DeskState::Owns(route)) return desk_.Handle(request, response);
  if (route.rfind("titles/", 0) == 0) return Titles(request, response);
  if (route == "status") {
    if (!get) return Error(response, 405, "method", "status takes GET");
    return Status(response);
  }
  if (route == "apply" || route == "fadeout" || route == "remove" || route == "batch") {
    if (!post) return Error(response, 405, "method", route + " takes POST");
    // The depth is checked before parsing, so a deeply nested body never reaches the parser. Three
    // levels allow a batch array, an entry object and its fields object.
    if (console::JsonDepth(request.body, 3) > 3) return Error(response, 400, "body", "the body is nested too deeply");
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return Error(response, 400, "body", "the body is not JSON");
    std::vector<Action> actions;
    long frame = 0;
    // Read from the top level only for a single action; a batch's entries add to it in the loop.
    bool hasFrame = false, runLate = false, lateGiven = body.is_object() && body.contains("late");
    if (route != "batch") {
      Action action;
      if (!Parse(route, body, "", action, frame, hasFrame, runLate, response)) return;
      actions.push_back(std::move(action));
    } else {
      if (!body.is_array() || body.empty() || body.size() > kMaxBatch) {
        return Error(response, 400, "body",
                     "a batch is an array of 1 to " + std::to_string(kMaxBatch) + " actions, each with its \"action\"");
      }
      for (std::size_t i = 0; i < body.size(); ++i) {
        const json& entry = body[i];
        if (!entry.is_object() || !entry.contains("action") || !entry["action"].is_string()) {
          return Error(response, 400, "body", "batch entry " + std::to_string(i) + " has no \"action\"");
        }
        const std::string verb = entry["action"].get<std::string>();
        if (verb != "apply" && verb != "fadeout" && verb != "remove") {
          return Error(response, 400, "body",
                       "batch entry " + std::to_string(i) + ": the action is apply, fadeout or remove, not \"" +
                           verb.substr(0, 40) + "\"");
        }
        json rest = entry;
        // Parse's key check knows no "action", so the entry is passed on without it.
        rest.erase("action");
        Action action;
        long entryFrame = 0;
        bool entryHasFrame = false, entryLate = false;
        if (!Parse(verb, rest, "batch entry " + std::to_string(i) + ": ", action, entryFrame, entryHasFrame, entryLate,
                   response)) {
          return;
        }
        // Entries may leave out the frame. The first entry that names one sets it for the batch,
        // and a different one later is refused. runLate becomes true when any entry asks for it.
        if (entryHasFrame && hasFrame && entryFrame != frame) {
          return Error(response, 400, "body", "the actions of a batch are taken on one frame; entries name two");
        }
        if (entryHasFrame) frame = entryFrame, hasFrame = true;
        runLate = runLate || entryLate;
        lateGiven = lateGiven || rest.contains("late");
        actions.push_back(std::move(action));
      }
    }
    // Without a frame an action is for as soon as it can be: by default it
    // still runs when the interface's thread comes to it late.
    if (!hasFrame && !lateGiven) runLate = true;
    return Schedule(std::move(actions), frame, hasFrame, runLate, response);
  }
  if (route == "session") {
    if (get) return Session(response);
    if (request.method == "PUT") return PutSession(request.body, response);
    return Error(response, 405, "method", "session takes GET and PUT");
  }
  if (route == "session/open" || route == "session/save") {
    if (!post) return Error(response, 405, "method", route + " takes POST");
    return route == "session/open" ? OpenSession(request.body, response) : SaveSession(request.body, response);
  }
  if (route == "properties") {
    if (request.method != "PATCH") return Error(response, 405, "method", "properties takes PATCH");
    return PatchProperties(request.body, response);
  }
  Error(response, 404, "not-found", "the API has no \"" + route.substr(0, 60) + "\"");
}


// Checks the keys one verb takes and fills action. frame, hasFrame and runLate are written only
// when the body gives them, so a batch accumulates them across its entries. For an apply, the
// title is resolved to a path and its picture is read before the action is scheduled. Every
// failure writes the response, with where prefixed, and returns false.
bool ApiService::Parse(const std::string& verb, const json& body, const std::string& where, Action& action, long& frame,
                       bool& hasFrame, bool& runLate, ConsoleApiResponse& response) {
  // Messages name the batch entry, when there is one.
  const auto fail = [&](int status, const std::string& error, const std::string& message) {
    Error(response, status, error, where + message);
    return false;
  };
  if (!body.is_object()) return fail(400, "body", "the body must be a JSON object");
  for (const auto& [key, value] : body.items()) {
    // Every verb takes frame and late; apply also takes title, template and fields, and fadeout
    // and remove take seconds and if_on_air.
    const bool known = key == "frame" || key == "late" ||
                       (verb == "apply" ? key == "title" || key == "template" || key == "fields"
                                        : key == "seconds" || key == "if_on_air");
    if (!known) return fail(400, "body", verb + " takes no \"" + key.substr(0, 40) + "\"");
  }
  action.kind = verb == "apply" ? Action::Apply : verb == "fadeout" ? Action::FadeOut : Action::Remove;
  if (body.contains("frame")) {
    const json& f = body["frame"];
    if (!f.is_number_integer() || f.get<long long>() < 0 || f.get<long long>() > kMaxFrame) {
      return fail(400, "field", "frame is a whole number from 0");
    }
    frame = static_cast<long>(f.get<long long>());
    hasFrame = true;
  }
  if (body.contains("late")) {
    const json& l = body["late"];
    if (!l.is_string() || (l != "run" && l != "refuse")) {
      return fail(400, "field", "late is \"run\" or \"refuse\"");
    }
    runLate = l == "run";
  }
  if (body.contains("seconds")) {
    const json& s = body["seconds"];
    // From 0 through 3600 inclusive, written as a negated range test.
    if (!s.is_number() || !(s.get<double>() >= 0 && s.get<double>() <= 3600)) {
      return fail(400, "field", "seconds is a number from 0 to 3600");
    }
    action.hasSeconds = true;
    action.seconds = s.get<double>();
  }
  if (body.contains("if_on_air")) {
    const json& t = body["if_on_air"];
    // Its length is measured in UTF-16 units after conversion, against kMaxPath, the size of a
    // fixed path field. Run compares the text with the on-air path.
    if (!t.is_string() || t.get_ref<const std::string&>().empty() || FromUtf8(t.get<std::string>()).size() >= kMaxPath ||
        HasControlCharacter(t.get_ref<const std::string&>())) {
      return fail(400, "field", "if_on_air is the path of the title it waits to take off");
    }
    action.ifOnAir = t.get<std::string>();
  }
  if (action.kind != Action::Apply) return true;
  if (body.contains("template") || body.contains("fields")) {
    // A template filled with fields: the title is its fill path.
    if (body.contains("title")) return fail(400, "body", "apply takes a title or a template, not both");
    // Fields given without a template leave t null, which fails the check below.
    const json& t = body.contains("template") ? body["template"] : json();
    if (!t.is_string() || t.get_ref<const std::string&>().empty() || t.get_ref<const std::string&>().size() >= 4 * kMaxPath ||
        HasControlCharacter(t.get_ref<const std::string&>())) {
      return fail(400, "field", "template is the path of an .svg file");
    }
    TemplateFields fields;
    std::string why;
    // A template without fields is read as an empty object.
    if (!api::ReadFieldsJson(body.contains("fields") ? body["fields"] : json::object(), fields, why)) {
      return fail(400, "field", why);
    }
    const std::u16string filled = TemplateFillPath(FromUtf8(t.get_ref<const std::string&>()), fields, &why);
    // An empty fill path means the template and fields were refused, with why set.
    if (filled.empty()) return fail(400, "field", why);
    action.title = ToUtf8(filled);
  } else if (!body.contains("title")) {
    return fail(400, "field", "apply needs a title: its index in the session, a path, or a template");
  } else if (const json& t = body["title"]; t.is_number_integer()) {
    const long long index = t.get<long long>();
    auto session = std::make_unique<CSessionRecord>();
    HRESULT hr = E_FAIL;
    // The index is turned into a path now, so a later change to the session list does not change
    // which title this action applies.
    if (!OnUiThread([&] { hr = control_.GetSession(session.get()); })) {
      return fail(503, "busy", "the interface is busy; try again");
    }
    // When the session could not be read, the message gives its count as 0.
    if (FAILED(hr) || index < 0 || index >= session->count) {
      return fail(404, "no-title",
                  "the session has no title " + std::to_string(index) + " (it has " +
                      std::to_string(SUCCEEDED(hr) ? session->count : 0) + ")");
    }
    action.title = ToUtf8(session->paths[index]);
  } else if (t.is_string() && HasControlCharacter(t.get_ref<const std::string&>())) {
    // A NUL would cut the path short and name another file.
    return fail(400, "field", "a title's path cannot hold control characters");
  } else if (t.is_string() && !t.get<std::string>().empty() && t.get<std::string>().size() < 4 * kMaxPath &&
             FromUtf8(t.get<std::string>()).size() < kMaxPath) {
    action.title = t.get<std::string>();
  } else {
    return fail(400, "field", "title is a title's index in the session, or a path");
  }
  // Read now, on this request's thread through the pictures the overlay
  // shares, and held by the action until it has run: its frame never waits
  // for a disk, and the interface's thread decodes nothing.
  char16_t message[512] = {};
  const std::u16string path = FromUtf8(action.title);
  HRESULT hr = E_FAIL;
  {
    // reads_ limits how many title reads run at once; Turn's destructor gives the slot back on
    // every way out of this block.
    reads_.acquire();
    const struct Turn {
      std::counting_semaphore<4>& reads;
      ~Turn() { reads.release(); }
    } turn{reads_};
    const auto read = [&] { hr = host_.PreloadTitle(path.c_str(), message, 512, &action.picture); };
    // On a thread of its own at a low priority: a large title takes seconds of
    // every core, which the threads that make the frames must not lose to it.
    try {
      // The request's thread joins at once, so the reference captures stay valid. On Linux,
      // setpriority with a thread id changes only that thread.
      std::thread reader([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kReadNice);
        read();
      });
      reader.join();
    } catch (const std::system_error&) {
      // When no thread can be created, the title is read here at this thread's own priority.
      read();
    }
  }
  if (FAILED(hr)) {
    // Event clients hear of the failed read as well as the requester.
    Emit("error", {{"file", action.title}, {"message", ToUtf8(message)}});
    return fail(404, "no-title", "cannot read title '" + action.title + "': " + ToUtf8(message));
  }
  return true;
}

void ApiService::Schedule(std::vector<Action> actions, long frame, bool hasFrame, bool runLate,
                          ConsoleApiResponse& response) {
  std::int32_t state = 0;
  double level = 0, secondsLeft = 0;
  host_.GetTally(&state, &level, &secondsLeft);
  // The tally is read before mutex_ is taken.
  std::lock_guard lock(mutex_);
  if (stopped_) return Error(response, 503, "ended", "the run has ended");
  bool late = false;
  if (!hasFrame) {
    // next_ is one past the last frame BeforeFrame was called with, so a frameless batch goes out
    // with the next frame.
    frame = next_;
    // The filter drops a title applied while another fades in.
    if (actions.front().kind == Action::Apply && state == 1) {
      return Error(response, 409, "fading-in", "a title is fading in; apply it once the fade has run");
    }
  } else if (frame < next_) {
    if (!runLate) {
      return Error(response, 409, "late",
                   "frame " + std::to_string(frame) + " has gone out; the next is " + std::to_string(next_));
    }
    // A late frame that may run late is moved to the next frame, and the answer reports it as
    // late.
    frame = next_;
    late = true;
  }
  if (scheduled_.size() >= kMaxScheduled) {
    return Error(response, 409, "full", "there are " + std::to_string(kMaxScheduled) + " actions waiting already");
  }
  for (Action& a : actions) {
    a.runLate = runLate;
    // Past the budget the action lets go of its picture rather than be refused.
    const std::size_t bytes = PictureBytes(a.picture);
    // For example, with the budget at 1 GiB and 1 GiB minus 4 MB held, an 8 MB picture is let go
    // and adds nothing to heldBytes_.
    if (heldBytes_ + bytes > kHeldBytes) {
      a.picture.reset();
    } else {
      heldBytes_ += bytes;
    }
  }
  scheduled_.emplace(frame, std::move(actions));
  json answer = {{"frame", frame}, {"late", late}};
  Answer(response, 200, answer);
}

// Called with each frame's index before that frame goes out. It moves every batch due at or before
// index, taken from the front of scheduled_, into one Job. handed_ keeps the Job so Stop can find
// it.
void ApiService::BeforeFrame(long index) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    next_ = index + 1;
    if (!stopped_ && !scheduled_.empty() && scheduled_.begin()->first <= index) {
      job = std::make_shared<Job>();
      for (auto it = scheduled_.begin(); it != scheduled_.end() && it->first <= index;) {
        job->batches.emplace_back(it->first, std::move(it->second));
        it = scheduled_.erase(it);
      }
      handed_.push_back(job);
    }
  }
  // Hand is called after mutex_ is released: the posted task takes mutex_ to leave handed_, and
  // Hand waits for that task.
  if (job) Hand(job);
  // The tally as this frame will show it, when it changed; and the count of
  // frames once a second of video.
  std::int32_t state = 0;
  double level = 0, secondsLeft = 0;
  host_.GetTally(&state, &level, &secondsLeft);
  if (state != lastTally_) {
    lastTally_ = state;
    json tally = {{"state", TallyName(state)}, {"frame", index}};
    if (state == 1 || state == 3) {
      // Seconds left times the rate, rounded up. The 1e-9 keeps a product such as 12.0000000001 at
      // 12, while 0.5 s at 25/1 (12.5) gives 13.
      tally["frames_left"] = static_cast<long>(std::ceil(secondsLeft * rate_.num / rate_.den - 1e-9));
    }
    Emit("tally", tally);
  }
  // A take the filter dropped, from here or from the pages, is news to every
  // client.
  std::uint64_t dropped = 0;
  char16_t message[512];
  // A notice is sent only when the dropped count differs from the one last seen.
  if (SUCCEEDED(host_.GetLastDroppedTake(&dropped, message, 512)) && dropped != droppedSeen_) {
    droppedSeen_ = dropped;
    Emit("notice", {{"kind", "take_dropped"}, {"frame", index}, {"message", ToUtf8(message)}});
  }
  // And so is a session the pages opened, saved or changed.
  TakeSessionChanges();
  // Rounded to whole frames and at least 1: 30000/1001 gives 30, so a frame event every 30 frames.
  const long perSecond = std::max(1L, static_cast<long>(std::lround(static_cast<double>(rate_.num) / rate_.den)));
  if (index % perSecond == 0) Emit("frame", {{"frame", index}});
}

// A Job moves from Waiting to Running to Done in the posted task. The frame's thread sets Late
// when the start times out, and Stop sets Dropped. A Late job still runs, and Take decides per
// batch whether its actions are taken.
void ApiService::Hand(const std::shared_ptr<Job>& job) {
  PostUiTask([this, job] {
    Job::Stage was;
    {
      std::lock_guard lock(job->mutex);
      was = job->stage;
      // Dropped when the run ended: the service may be gone by now.
      if (was == Job::Stage::Dropped) return;
      job->stage = Job::Stage::Running;
    }
    // Wakes the frame's thread, which waits only for the job to start.
    job->changed.notify_all();
    Take(*job, was == Job::Stage::Late);
    {
      std::lock_guard lock(mutex_);
      std::erase(handed_, job);
    }
    {
      std::lock_guard lock(job->mutex);
      job->stage = Job::Stage::Done;
    }
    job->changed.notify_all();
  });
  // Started in time, the actions are waited for: applying a title already in
  // memory is short. Not started, the frame goes out without them.
  std::unique_lock lock(job->mutex);
  // The frame goes out without the actions; the job is left to run later, marked Late, unless Stop
  // drops it first.
  if (!job->changed.wait_for(lock, startWait_, [&] { return job->stage != Job::Stage::Waiting; })) {
    job->stage = Job::Stage::Late;
    return;
  }
  // Stop may drop a job that is still Waiting, which also ends this wait.
  job->changed.wait(lock, [&] { return job->stage == Job::Stage::Done || job->stage == Job::Stage::Dropped; });
}

// On time, every batch runs. Late, a batch runs only if its actions may run late; Schedule gave
// all actions of a batch the same runLate. Otherwise it is reported as missed. Each batch's
// pictures are released either way.
void ApiService::Take(Job& job, bool late) {
  for (auto& [asked, actions] : job.batches) {
    if (!late) {
      Run(actions);
    } else if (actions.front().runLate) {
      Run(actions);
      long frame;
      {
        std::lock_guard lock(mutex_);
        // The late event names the frame that comes next, read under mutex_.
        frame = next_;
      }
      Emit("late", {{"asked", asked}, {"frame", frame}, {"actions", Described(actions)}});
    } else {
      Emit("missed", {{"asked", asked},
                      {"actions", Described(actions)},
                      {"message", "frame " + std::to_string(asked) +
                                      " went out before the interface could take the actions, which were to be "
                                      "refused when late; they were not run"}});
    }
    Release(actions);
  }
}

void ApiService::Release(std::vector<Action>& actions) {
  std::lock_guard lock(mutex_);
  for (Action& a : actions) {
    // Capped at heldBytes_ so the count cannot wrap; resetting the picture makes a second release
    // count zero.
    heldBytes_ -= std::min(heldBytes_, PictureBytes(a.picture));
    a.picture.reset();
  }
}

void ApiService::Emit(const std::string& type, json data) {
  {
    std::lock_guard lock(eventMutex_);
    const std::uint64_t id = nextEvent_++;
    data["type"] = type;
    // Each event is stored as a server-sent event block with an increasing id, and the oldest is
    // dropped beyond kHistory. Readers are woken after the lock is released.
    events_.emplace_back(id, "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " + data.dump() + "\n\n");
    if (events_.size() > kHistory) events_.pop_front();
  }
  eventWake_.notify_all();
}

void ApiService::TakeSessionChanges() {
  std::uint64_t sequence = 0;
  std::int32_t action = IOverlayHost::SessionChanged;
  char16_t path[kMaxPath] = {};
  std::lock_guard lock(sessionMutex_);
  if (FAILED(host_.GetLastSessionChange(&sequence, &action, path, kMaxPath))) return;
  // The first successful read only records the sequence, so a change made before the service was
  // watching raises no event. Afterwards each new sequence raises one event; changes made between
  // two frames show only as the last one.
  const bool known = std::exchange(sessionKnown_, true);
  if (sequence == sessionSeen_) return;
  sessionSeen_ = sequence;
  if (!known) return;
  if (action == IOverlayHost::SessionChanged) return Emit("session", {{"action", "changed"}});
  Emit("session", {{"action", action == IOverlayHost::SessionOpened ? "opened" : "saved"}, {"path", ToUtf8(path)}});
}

// cursor is the last id the client has. Without resume the read starts from now. For example, with
// ids 100 to 1123 kept and a cursor of 50, a reset is sent, cursor becomes 99, and ids 100 to 1123
// follow. The wait is skipped when a reset is sent, and the result may be empty once kEventWait
// passes.
std::string ApiService::Events(std::uint64_t& cursor, bool resume) {
  desk_.Expire();  // a page gone is news even when no page asks
  std::unique_lock lock(eventMutex_);
  std::string out;
  if (!resume) {
    cursor = nextEvent_ - 1;
  } else if (cursor + 1 < nextEvent_ && (events_.empty() || cursor + 1 < events_.front().first)) {
    // Older than what is kept: the client must read the state again.
    out = "event: reset\ndata: " +
          json({{"type", "reset"}, {"message", "events were missed; read status again"}}).dump() + "\n\n";
    cursor = events_.empty() ? nextEvent_ - 1 : events_.front().first - 1;
  } else if (cursor >= nextEvent_) {
    // A cursor beyond every id issued is taken to be from another run.
    cursor = nextEvent_ - 1;  // an id from another run
  }
  if (out.empty()) eventWake_.wait_for(lock, kEventWait, [&] { return ended_ || nextEvent_ > cursor + 1; });
  for (const auto& [id, text] : events_) {
    // Ids above the cursor are appended in order, and the cursor advances to the last one sent.
    if (id > cursor) {
      out += text;
      cursor = id;
    }
  }
  return out;
}

// Runs on the user-interface thread, from Take.
void ApiService::Run(const std::vector<Action>& actions) {
  for (const Action& a : actions) {
    if (!a.ifOnAir.empty()) {
      auto program = std::make_unique<CSessionRecord>();
      std::int32_t state = 0;
      double level = 0, secondsLeft = 0;
      host_.GetTally(&state, &level, &secondsLeft);
      // Skipped when the tally is off, the on-air record cannot be read, or another path is on
      // air.
      if (state == 0 || FAILED(host_.GetOnAir(program.get())) || ToUtf8(program->currentPath) != a.ifOnAir) {
        Emit("skipped", {{"actions", Described({a})},
                         {"message", "'" + api::PathInMessage(a.ifOnAir) + "' was no longer on air"}});
        continue;
      }
    }
    if (a.kind == Action::Apply) {
      // With the properties as the pages have them now.
      auto record = std::make_unique<CSessionRecord>(properties_);
      // The record starts from the stored properties, then the session and preferences as they are
      // now are read over it; only then is the title set.
      ReadSession(control_, *record);
      CopyFixed(record->currentPath, FromUtf8(a.title));
      control_.ApplyTitle(record.get());
    } else if (a.kind == Action::FadeOut) {
      auto record = std::make_unique<CSessionRecord>();
      // A fade without seconds uses the session's fade_out, or the stored properties' fade_out
      // when the session cannot be read.
      const double standing = SUCCEEDED(control_.GetSession(record.get())) ? record->fade_out : properties_.fade_out;
      control_.FadeOutTitle(a.hasSeconds ? a.seconds : standing);
    } else {
      control_.RemoveTitle(a.hasSeconds ? a.seconds : 0.0);
    }
  }
}

void ApiService::Status(ConsoleApiResponse& response) {
  auto session = std::make_unique<CSessionRecord>();
  auto program = std::make_unique<CSessionRecord>();
  HRESULT hr = E_FAIL;
  // Both reads are made in one task on the user-interface thread, and either failing answers busy.
  if (!OnUiThread([&] {
        hr = ReadSession(control_, *session);
        if (SUCCEEDED(hr)) hr = host_.GetOnAir(program.get());
      }) ||
      FAILED(hr)) {
    Error(response, 503, "busy", "the interface is busy; try again");
    return;
  }
  std::int32_t state = 0;
  double level = 0, secondsLeft = 0;
  host_.GetTally(&state, &level, &secondsLeft);
  long frames;
  {
    std::lock_guard lock(mutex_);
    frames = next_;
  }
  // Under the keys PATCH takes and GET session shows.
  const auto properties = [](const CSessionRecord& r) {
    return json::parse(TitlePropertiesJson(r, TitlePropertySet::OnAir), nullptr, false);
  };
  const CSessionRecord& r = *session;
  // What the program shows, as the filter put it on air: the session's list
  // and the properties may have changed since for the next take.
  json onAir = {{"state", TallyName(state)}};
  // The first session title with the on-air path gives the index and text; a list changed since
  // the take may have none.
  if (state != 0 && program->currentPath[0] != u'\0') {
    const std::string path = ToUtf8(program->currentPath);
    onAir["path"] = path;
    for (int i = 0; i < r.count && i < kMaxTitles; ++i) {
      if (ToUtf8(r.paths[i]) == path) {
        onAir["index"] = i;
        onAir["text"] = ToUtf8(r.titles[i]);
        break;
      }
    }
    onAir["properties"] = properties(*program);
  }
  if (state == 1 || state == 3) onAir["fade_left"] = level;
  json titles = json::array();
  // At most kMaxTitles entries, whatever count says.
  for (int i = 0; i < r.count && i < kMaxTitles; ++i) {
    json entry = {{"index", i}, {"path", ToUtf8(r.paths[i])}, {"text", ToUtf8(r.titles[i])}};
    api::AddTemplateJson(r.paths[i], entry);
    titles.push_back(std::move(entry));
  }
  Answer(response, 200,
         {{"video", {{"width", width_}, {"height", height_}, {"rate", {rate_.num, rate_.den}}}},
          {"frames", frames},
          {"pace", pace_ ? PaceJson(pace_->Read(SteadyNs())) : json(nullptr)},
          {"outputs", outputs_ ? OutputsJson(outputs_()) : json::array()},
          {"input", [&] {
             const std::optional<FeedReading> feed = feed_ ? feed_() : std::nullopt;
             return feed ? FeedJson(*feed) : json(nullptr);
           }()},
          {"on_air", onAir},
          {"session", {{"name", ToUtf8(r.sessionName)}, {"path", ToUtf8(r.sessionPath)}, {"titles", titles}}},
          // What the next take will use.
          {"properties", properties(r)}});
}

// Pending batches are taken out under mutex_. For each handed Job, Stop waits while it is Running;
// a Job still Waiting or Late becomes Dropped, so its posted task returns without touching this
// service. Every batch that did not run is reported as dropped and released, and ended_ wakes the
// readers in Events.
void ApiService::Stop() {
  std::vector<std::pair<long, std::vector<Action>>> left;
  std::vector<std::shared_ptr<Job>> handed;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [frame, actions] : scheduled_) left.emplace_back(frame, std::move(actions));
    scheduled_.clear();
    handed.swap(handed_);
  }
  // Those the interface's thread never reached are dropped; one it is running
  // is waited for, since it uses this service.
  for (const std::shared_ptr<Job>& job : handed) {
    std::unique_lock lock(job->mutex);
    job->changed.wait(lock, [&] { return job->stage != Job::Stage::Running; });
    // Done jobs, and any already Dropped, are passed over.
    if (job->stage != Job::Stage::Waiting && job->stage != Job::Stage::Late) continue;
    job->stage = Job::Stage::Dropped;
    for (auto& batch : job->batches) left.push_back(std::move(batch));
    lock.unlock();
    job->changed.notify_all();
  }
  for (auto& [asked, actions] : left) {
    Emit("dropped", {{"asked", asked},
                     {"actions", Described(actions)},
                     {"message", "the run ended before the actions for frame " + std::to_string(asked) + " ran"}});
    Release(actions);
  }
  {
    std::lock_guard lock(eventMutex_);
    ended_ = true;
  }
  eventWake_.notify_all();
}

void ApiService::NoteInput(const std::string& event, const std::string& message) {
  json data = {{"event", event}, {"message", message}};
  // The input's state is added when a feed callback is set and gives a reading.
  if (const std::optional<FeedReading> feed = feed_ ? feed_() : std::nullopt) data["input"] = FeedJson(*feed);
  Emit("input", std::move(data));
}

void ApiService::NoteOutput(const std::string& message) {
  Emit("output", {{"message", message}, {"outputs", outputs_ ? OutputsJson(outputs_()) : json::array()}});
}

void ApiService::NotePace(const PaceReading& reading) {
  {
    std::lock_guard lock(paceMutex_);
    // Only a change in behind raises an event: a run of readings that are all behind raises one.
    if (reading.behind == paceBehind_) return;
    paceBehind_ = reading.behind;
  }
  Emit("pace", PaceJson(reading));
}

}  // namespace vordic::host
