/*
 * Serves the desk routes. Handle picks a handler by path and method, and each handler checks its
 * query or body fully before it takes mutex_. Under the lock, every handler first expires stale
 * clients, then changes clients_, driver_ or settings_. If anything changed it emits the whole
 * state once, and it answers with that state while still holding the lock. IsDeskClientId and
 * IsDeskClientName are the same checks the header exposes to other code.
 */
#include "host/desk_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "console/console_actions.h"
#include "host/api_replies.h"

namespace vordic::host {
namespace {

using json = nlohmann::json;
using api::Answer;
using api::Error;

// What a query may hold at most, checked before it is split.
constexpr std::size_t kMaxQuery = 512;
// Passed to ApiQueryParams as its bound; the desk reads only client and name, and a key given
// twice is refused later.
constexpr std::size_t kMaxParams = 4;

// The only position strings ParseSetting takes, compared exactly and case-sensitively.
constexpr const char* kPositions[] = {"top-left", "top-right", "bottom-left", "bottom-right", "centre"};

// A whole number of seconds as one, so that 0 reads 0 and not 0.0.
json Seconds(double s) {
  // The 1e9 bound keeps the cast within int64; 2.0 becomes 2 while 1.5 stays 1.5.
  if (std::floor(s) == s && std::fabs(s) < 1e9) return static_cast<std::int64_t>(s);
  return s;
}

// What a client sent, cut short for a message.
std::string Quoted(const std::string& text) {
  // The cut is at 64 bytes, before PathInMessage sees the text.
  return "\"" + api::PathInMessage(text.size() > 64 ? text.substr(0, 64) : text) + "\"";
}

// A flat JSON object of the body, or nothing with the response set.
std::optional<json> FlatObject(const std::string& body, const std::string& route, ConsoleApiResponse& response) {
  // Checked before parsing, so a body holding any nested array or object is refused without being
  // parsed at all.
  if (console::JsonDepth(body, 1) > 1) {
    Error(response, 400, "body", route + " takes a flat JSON object");
    return std::nullopt;
  }
  // With exceptions off, text that is not JSON yields a discarded value rather than throwing.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    Error(response, 400, "body", route + " takes a JSON object");
    return std::nullopt;
  }
  return parsed;
}

// One entry of PUT desk/settings; false with the reason.
bool ParseSetting(const json& entry, std::optional<DeskSetting>& out, std::string& why) {
  // A null entry leaves that title with no desk setting.
  if (entry.is_null()) {
    out.reset();
    return true;
  }
  if (!entry.is_object()) {
    why = "is null or an object with fade_in, fade_out, position and auto_off";
    return false;
  }
  // Unknown keys are refused first, so a misspelt key is named in the message.
  for (const auto& [key, value] : entry.items()) {
    if (key != "fade_in" && key != "fade_out" && key != "position" && key != "auto_off") {
      why = "has no " + Quoted(key) + "; it takes fade_in, fade_out, position and auto_off";
      return false;
    }
  }
  DeskSetting s;
  // The negated range test also fails any number that does not compare inside 0..most; the message
  // prints most as an integer (60 or 3600).
  const auto number = [&](const char* key, double most, double& to) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number() || !(it->get<double>() >= 0 && it->get<double>() <= most)) {
      why = std::string(key) + " is a number of seconds from 0 to " + std::to_string(static_cast<int>(most));
      return false;
    }
    to = it->get<double>();
    return true;
  };
  // All three numbers are required; short-circuiting keeps the first failing key's message.
  if (!number("fade_in", DeskState::kMaxFade, s.fadeIn) || !number("fade_out", DeskState::kMaxFade, s.fadeOut) ||
      !number("auto_off", DeskState::kMaxAutoOff, s.autoOff)) {
    return false;
  }
  const auto position = entry.find("position");
  if (position == entry.end() || !position->is_string() ||
      std::none_of(std::begin(kPositions), std::end(kPositions),
                   [&](const char* p) { return position->get_ref<const std::string&>() == p; })) {
    why = "position is one of top-left, top-right, bottom-left, bottom-right and centre";
    return false;
  }
  // out is written only after every check passes, so a failed entry leaves it as it was.
  s.position = position->get<std::string>();
  out = std::move(s);
  return true;
}

}  // namespace

// ASCII letters, digits and '-' only; "tab-0001" is the shortest kind accepted, at 8 bytes.
bool IsDeskClientId(std::string_view id) {
  return id.size() >= DeskState::kMinId && id.size() <= DeskState::kMaxId &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

bool IsDeskClientName(std::string_view name) {
  // Bytes first, so that the walk below is bounded whatever came.
  if (name.size() > DeskState::kMaxName * 4) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(name[k]); };
    const unsigned char lead = byte(i);
    std::uint32_t cp = 0;
    std::size_t length = 0;
    // The lead byte fixes the sequence length and its payload bits; 0xC0, 0xC1 and 0xF5 to 0xFF
    // are refused because they can only begin overlong or out-of-range forms.
    if (lead < 0x80) {
      cp = lead, length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F, length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F, length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07, length = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text.
    if (name.size() - i < length) return false;
    // Each continuation byte must be 10xxxxxx and adds six bits.
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and what lies past Unicode are not text.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    // Control characters, and the separators that break a line.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return false;
    // Counts code points, not bytes: 40 four-byte characters (160 bytes) still pass.
    if (++characters > DeskState::kMaxName) return false;
    i += length;
  }
  return true;
}

// A null clock becomes steady_clock::now, so clock_ can always be called.
DeskState::DeskState(Emitter emit, Clock clock)
    : emit_(std::move(emit)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// rfind at position 0 is a prefix test; "desktop" does not match because the slash is required.
bool DeskState::Owns(std::string_view route) { return route == "desk" || route.rfind("desk/", 0) == 0; }

// The method is checked before the viewer token, so a wrong method gets 405 even from a viewer;
// viewers may GET desk but not claim, release or change settings.
void DeskState::Handle(const ConsoleApiRequest& request, ConsoleApiResponse& response) {
  const std::string& route = request.path;
  const std::string& method = request.method;
  if (route == "desk") {
    if (method != "GET") return Error(response, 405, "method", "desk takes GET");
    return Get(request, response);
  }
  if (route == "desk/claim" || route == "desk/release") {
    if (method != "POST") return Error(response, 405, "method", route + " takes POST");
    if (request.viewer) return Error(response, 403, "forbidden", "the viewer token cannot drive the desk");
    return Claim(request, route == "desk/claim", response);
  }
  if (route == "desk/settings") {
    if (method != "PUT") return Error(response, 405, "method", "desk/settings takes PUT");
    if (request.viewer) return Error(response, 403, "forbidden", "the viewer token cannot change the desk");
    return PutSettings(request, response);
  }
  Error(response, 404, "not-found", "the desk has no " + Quoted(route));
}

void DeskState::Get(const ConsoleApiRequest& request, ConsoleApiResponse& response) {
  // The length is bounded before the query is split.
  if (request.query.size() > kMaxQuery) {
    return Error(response, 400, "query", "the query is longer than " + std::to_string(kMaxQuery) + " bytes");
  }
  std::vector<std::pair<std::string, std::string>> params;
  if (!ApiQueryParams(request.query, kMaxParams, &params)) {
    return Error(response, 400, "query", "the query is malformed");
  }
  std::optional<std::string> id, name;
  for (auto& [key, value] : params) {
    // slot points at the optional the key fills; a key already filled is a duplicate and is
    // refused.
    std::optional<std::string>* slot = key == "client" ? &id : key == "name" ? &name : nullptr;
    if (!slot) return Error(response, 400, "query", "desk takes client and name in its query, not " + Quoted(key));
    if (*slot) return Error(response, 400, "query", "the query gives " + key + " twice");
    *slot = std::move(value);
  }
  // client is required; name is optional and means an empty name when absent.
  if (!id || !IsDeskClientId(*id)) {
    return Error(response, 400, "client",
                 "client is the page's id: 8 to 64 letters, digits and '-' (desk?client=ID&name=NAME)");
  }
  if (name && !IsDeskClientName(*name)) {
    return Error(response, 400, "name", "name is at most 40 characters of UTF-8, with no control characters");
  }
  // All checks are done; the lock is held through emit and answer so that events follow the order
  // of changes.
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  // Expiring first can free a place before the size check below.
  bool changed = ExpireLocked(now);
  Client* client = FindLocked(*id);
  if (!client) {
    // When full, the client seen least recently is dropped, and it lets go of the desk if it was
    // driving.
    if (clients_.size() >= kMaxClients) {
      // The one unseen the longest gives way.
      const auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                           [](const Client& a, const Client& b) { return a.seen < b.seen; });
      if (oldest->id == driver_) driver_.clear();
      clients_.erase(oldest);
    }
    clients_.push_back({*id, name.value_or(""), request.viewer, now});
    changed = true;
  } else {
    const std::string newName = name.value_or("");
    // A GET without name clears the name: a page that sent name=Cam and then omits it ends with
    // "".
    changed = changed || client->name != newName || client->viewer != request.viewer;
    client->name = newName;
    client->viewer = request.viewer;
    client->seen = now;
    // A driver whose page now holds only the viewer token no longer drives.
    if (request.viewer && driver_ == *id) driver_.clear(), changed = true;
  }
  // At most one event per request, sent before the answer.
  if (changed) emit_(StateLocked());
  Answer(response, 200, AnswerLocked(*id, request.viewer));
}

// A claim needs a client already seen by GET and not holding the viewer token, and it takes the
// desk from any current driver. A release needs the caller to be the driver.
void DeskState::Claim(const ConsoleApiRequest& request, bool claim, ConsoleApiResponse& response) {
  const std::string route = claim ? "desk/claim" : "desk/release";
  const std::optional<json> body = FlatObject(request.body, route, response);
  if (!body) return;
  for (const auto& [key, value] : body->items()) {
    if (key != "client") return Error(response, 400, "body", route + " takes only \"client\", not " + Quoted(key));
  }
  const auto it = body->find("client");
  if (it == body->end() || !it->is_string() || !IsDeskClientId(it->get_ref<const std::string&>())) {
    return Error(response, 400, "client", "client is the page's id: 8 to 64 letters, digits and '-'");
  }
  const std::string id = it->get<std::string>();
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  bool changed = ExpireLocked(now);
  Client* client = FindLocked(id);
  // A change found earlier, such as an expiry, is still emitted when the request itself fails;
  // updating seen alone is not a change.
  const auto finish = [&](int status, const std::string& error, const std::string& message) {
    if (changed) emit_(StateLocked());
    if (status != 200) return Error(response, status, error, message);
    Answer(response, 200, AnswerLocked(id, false));
  };
  // Claim and release refresh seen, just as GET does.
  if (client) client->seen = now;
  if (claim) {
    if (!client) {
      return finish(404, "no-client", "client " + Quoted(id) + " is not at the desk; GET desk with it first");
    }
    if (client->viewer) return finish(403, "forbidden", "client " + Quoted(id) + " has the desk with the viewer token");
    // A claim by the current driver changes nothing and sends no event.
    if (driver_ != id) driver_ = id, changed = true;
    return finish(200, "", "");
  }
  // A release does not require the client to be known, only to match driver_.
  if (driver_ != id) return finish(409, "not-driving", "client " + Quoted(id) + " is not driving the desk");
  driver_.clear();
  changed = true;
  finish(200, "", "");
}

void DeskState::PutSettings(const ConsoleApiRequest& request, ConsoleApiResponse& response) {
  // {"settings": [{...}, ...]} and no deeper.
  if (console::JsonDepth(request.body, 3) > 3) return Error(response, 400, "body", "the body is nested too deeply");
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return Error(response, 400, "body", "desk/settings takes a JSON object {\"settings\": [...]}");
  }
  for (const auto& [key, value] : body.items()) {
    if (key != "settings") {
      return Error(response, 400, "body", "desk/settings takes only \"settings\", not " + Quoted(key));
    }
  }
  const auto list = body.find("settings");
  // The size is bounded before any entry is parsed.
  if (list == body.end() || !list->is_array() || list->size() > kMaxSettings) {
    return Error(response, 400, "settings",
                 "settings is a list of at most " + std::to_string(kMaxSettings) + " entries, one for each title");
  }
  // Entry i is title i. Every entry is parsed before the lock, so one bad entry refuses the whole
  // put and settings_ is left unchanged.
  std::vector<std::optional<DeskSetting>> settings(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::string why;
    if (!ParseSetting((*list)[i], settings[i], why)) {
      return Error(response, 400, "settings", "settings entry " + std::to_string(i) + ": " + why);
    }
  }
  std::lock_guard lock(mutex_);
  bool changed = ExpireLocked(clock_());
  // Uses the defaulted equality, so putting the same list again sends no event.
  if (settings != settings_) settings_ = std::move(settings), changed = true;
  if (changed) emit_(StateLocked());
  // A plain state, with no "you" or "role", since no client is named.
  Answer(response, 200, StateLocked());
}

// Meant to be called from outside, so clients that stop asking still drop out and the remaining
// pages hear of it.
void DeskState::Expire() {
  std::lock_guard lock(mutex_);
  if (ExpireLocked(clock_())) emit_(StateLocked());
}

// Returns a copy taken under the lock.
std::vector<std::optional<DeskSetting>> DeskState::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Drops clients whose last request is kGone (10 s) or more old, returning whether any went;
// driver_ is cleared only if its client was among them.
bool DeskState::ExpireLocked(std::chrono::steady_clock::time_point now) {
  const std::size_t before = clients_.size();
  std::erase_if(clients_, [&](const Client& c) { return now - c.seen >= kGone; });
  if (clients_.size() == before) return false;
  // The desk's driver is one of its clients; a page gone lets go of it.
  if (!driver_.empty() && !FindLocked(driver_)) driver_.clear();
  return true;
}

// The pointer is valid only until clients_ next changes.
DeskState::Client* DeskState::FindLocked(const std::string& id) {
  const auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.id == id; });
  return it == clients_.end() ? nullptr : &*it;
}

// Clients are listed in arrival order; driver is null or the driving client's id and name; a title
// with no setting shows as null.
json DeskState::StateLocked() const {
  json clients = json::array();
  json driver = nullptr;
  for (const Client& c : clients_) {
    const bool driving = c.id == driver_;
    clients.push_back(
        {{"id", c.id}, {"name", c.name}, {"role", c.viewer ? "viewer" : "operator"}, {"driving", driving}});
    if (driving) driver = {{"id", c.id}, {"name", c.name}};
  }
  json settings = json::array();
  for (const std::optional<DeskSetting>& s : settings_) {
    if (!s) {
      settings.push_back(nullptr);
      continue;
    }
    settings.push_back({{"fade_in", Seconds(s->fadeIn)},
                        {"fade_out", Seconds(s->fadeOut)},
                        {"position", s->position},
                        {"auto_off", Seconds(s->autoOff)}});
  }
  return {{"clients", std::move(clients)}, {"driver", std::move(driver)}, {"settings", std::move(settings)}};
}

// Claim passes viewer false, because only a client without the viewer token can succeed there.
json DeskState::AnswerLocked(const std::string& id, bool viewer) const {
  json answer = StateLocked();
  answer["you"] = id;
  answer["role"] = viewer ? "viewer" : "operator";
  return answer;
}

}  // namespace vordic::host
