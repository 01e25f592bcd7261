#pragma once
// What the remote API's request handlers share: their replies, the wait for
// the user-interface thread that runs what a request asks, and the session
// as the pages see it.

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "console/console_server.h"
#include "overlay/overlay_control.h"
#include "session/template_titles.h"

namespace vordic::host::api {

// How long a request or a frame waits for the user-interface thread, which
// may be showing a dialog; after that the request says it is busy.
constexpr auto kUiWait = std::chrono::seconds(5);

void Answer(ConsoleApiResponse& response, int status, const nlohmann::json& body);
void Error(ConsoleApiResponse& response, int status, const std::string& error, const std::string& message);
// Runs task on the user-interface thread and waits for it; false when it had
// not started in time (it then never runs). A task that has started is
// waited for to its end, since it uses the caller's variables.
bool OnUiThread(std::function<void()> task);
// A path in a message: at most 200 bytes, cut where a character starts.
std::string PathInMessage(const std::string& path);
// The session as the pages see it: its placement, and the choices made for
// the next title with the store setting. User-interface thread.
HRESULT ReadSession(IOverlayControl& control, CSessionRecord& record);
// A template's fields from a JSON object of texts; false with why.
bool ReadFieldsJson(const nlohmann::json& value, TemplateFields& fields, std::string& why);
// What a title's entry says of a template title: its template, fields and
// the fields its file has; nothing for any other title.
void AddTemplateJson(const char16_t* path, nlohmann::json& entry);

}  // namespace vordic::host::api
