#pragma once
// The operator desk's shared state under /api/v1/desk: who has the desk open
// (each browser tab a client with an id of its own), which of them drives it,
// and the settings each title of the session is taken with from the desk.
// Browsers are not trusted: every id, name, number and list is checked and
// bounded before it is kept.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_server.h"

namespace vordic::host {

// How the desk takes one title, when it does not take it with the session's
// own properties.
struct DeskSetting {
  double fadeIn = 0, fadeOut = 0;  // seconds, 0..60
  std::string position;            // top-left, top-right, bottom-left, bottom-right or centre
  double autoOff = 0;              // seconds on air before it fades out; 0 for never
  bool operator==(const DeskSetting&) const = default;
};

class DeskState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Called with the state (clients, driver, settings) after each change,
  // under the state's lock, so that the events come in the order of the
  // changes. It must not call back into the desk.
  using Emitter = std::function<void(const nlohmann::json&)>;

  static constexpr std::size_t kMaxClients = 32;
  static constexpr std::size_t kMaxSettings = 260;
  static constexpr std::size_t kMaxName = 40;  // characters
  static constexpr std::size_t kMinId = 8, kMaxId = 64;
  static constexpr std::chrono::seconds kGone{10};
  static constexpr double kMaxFade = 60, kMaxAutoOff = 3600;

  // clock: null for the steady clock.
  explicit DeskState(Emitter emit, Clock clock = nullptr);

  // Whether route (the path after /api/v1/) is the desk's.
  static bool Owns(std::string_view route);
  // A server thread: one authorised request for a route the desk owns.
  void Handle(const ConsoleApiRequest& request, ConsoleApiResponse& response);
  // Any thread: drops the clients unseen for kGone, with an event when one
  // went, so that the others hear of it without asking.
  void Expire();
  // Any thread: the settings as last put.
  std::vector<std::optional<DeskSetting>> Settings() const;

 private:
  struct Client {
    std::string id, name;
    bool viewer = false;
    std::chrono::steady_clock::time_point seen;
  };

  void Get(const ConsoleApiRequest& request, ConsoleApiResponse& response);
  void Claim(const ConsoleApiRequest& request, bool claim, ConsoleApiResponse& response);
  void PutSettings(const ConsoleApiRequest& request, ConsoleApiResponse& response);
  // With the lock held.
  bool ExpireLocked(std::chrono::steady_clock::time_point now);
  nlohmann::json StateLocked() const;
  nlohmann::json AnswerLocked(const std::string& id, bool viewer) const;
  Client* FindLocked(const std::string& id);

  const Emitter emit_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::vector<Client> clients_;  // in the order they came
  std::string driver_;           // a client's id, or empty
  std::vector<std::optional<DeskSetting>> settings_;
};

// Whether id is a client id the desk takes: [A-Za-z0-9-]{8,64}.
bool IsDeskClientId(std::string_view id);
// Whether name is a client name the desk takes: valid UTF-8 of at most 40
// characters, none of them a control character.
bool IsDeskClientName(std::string_view name);

}  // namespace vordic::host
