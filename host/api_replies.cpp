/*
 * Helpers the request handlers share: Answer and Error put a status and a JSON text into a
 * response, and OnUiThread runs work on the user-interface thread while the request's thread
 * waits. OnUiThread and its posted task share a Wait record whose stage, changed under its mutex,
 * decides whether the task still runs after the caller has given up. The other helpers shorten
 * paths for messages and carry the session and template fields between the overlay and JSON.
 */
#include "host/api_replies.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/ui/ui_thread.h"

namespace vordic::host::api {

using json = nlohmann::json;

void Answer(ConsoleApiResponse& response, int status, const json& body) {
  response.status = status;
  response.body = body.dump();
}

void Error(ConsoleApiResponse& response, int status, const std::string& error, const std::string& message) {
  Answer(response, status, {{"error", error}, {"message", message}});
}

bool OnUiThread(std::function<void()> task) {
  // Already on that thread, the task runs inline: posted, it would queue behind this very wait and
  // could only time out.
  if (IsUiThread()) {
    task();
    return true;
  }
  enum class Stage { Waiting, Running, Done, Abandoned };
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Waiting;
  };
  // Shared so the record outlives a caller that gave up: the posted task still holds it and finds
  // Abandoned.
  auto wait = std::make_shared<Wait>();
  PostUiTask([wait, task = std::move(task)] {
    {
      std::lock_guard lock(wait->mutex);
      if (wait->stage == Stage::Abandoned) return;
      wait->stage = Stage::Running;
    }
    task();
    std::lock_guard lock(wait->mutex);
    wait->stage = Stage::Done;
    wait->changed.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  // Only the start is timed. The stage is set to Abandoned under the same mutex the task checks
  // before it runs, so a task is either never started or waited for in full.
  if (!wait->changed.wait_for(lock, kUiWait, [&] { return wait->stage != Stage::Waiting; })) {
    wait->stage = Stage::Abandoned;
    return false;
  }
  wait->changed.wait(lock, [&] { return wait->stage == Stage::Done; });
  return true;
}

std::string PathInMessage(const std::string& path) {
  if (path.size() <= 200) return path;
  std::size_t end = 200;
  while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) --end;
  return path.substr(0, end) + "...";
}

HRESULT ReadSession(IOverlayControl& control, CSessionRecord& record) {
  const HRESULT hr = control.GetSession(&record);
  // Preferences are read only when the session was read; otherwise GetSession's failure is
  // returned.
  return SUCCEEDED(hr) ? control.GetPreferences(&record) : hr;
}

bool ReadFieldsJson(const nlohmann::json& value, TemplateFields& fields, std::string& why) {
  if (!value.is_object() || value.size() > imaging::kMaxFields) {
    why = "fields is an object of at most " + std::to_string(imaging::kMaxFields) + " texts, by field name";
    return false;
  }
  // Fields already stored stay in fields when a later one fails. The name in a message is cut to
  // kMaxFieldName bytes.
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) {
      why = "field '" + name.substr(0, imaging::kMaxFieldName) + "' is not a text";
      return false;
    }
    if (!imaging::CheckField(name, text.get_ref<const std::string&>(), &why)) return false;
    fields[name] = text.get<std::string>();
  }
  return true;
}

void AddTemplateJson(const char16_t* path, nlohmann::json& entry) {
  std::u16string file;
  TemplateFields fields;
  const std::u16string_view p(path, FixedLength(path));
  // A title that is not a template fill leaves entry unchanged; field_names is added only when the
  // template file's names could be read.
  if (!FindTemplateFill(p, file, fields)) return;
  entry["template"] = ToUtf8(file);
  entry["fields"] = fields;
  std::vector<std::string> names;
  if (TemplateTitleFieldNames(file, names)) entry["field_names"] = names;
}

}  // namespace vordic::host::api
