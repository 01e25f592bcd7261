// The remote API's session routes: the session read, replaced, opened from
// and saved to the session folders, and title properties changed, each on
// the user-interface thread as the pages do it.
#include "host/api_service.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/api_replies.h"
#include "console/console_actions.h"
#include "host/session_command.h"
#include "platform/com/fixed_string.h"
#include "session/session_file.h"
#include "session/session_files.h"
#include "session/session_folders.h"
#include "session/title_properties.h"

namespace vordic::host {

using json = nlohmann::json;
using api::Answer;
using api::Error;
using api::OnUiThread;
using api::PathInMessage;
using api::ReadSession;

namespace {

// The one answer for every path outside the session folders, whatever is
// there; it names the folders, never the file.
void RefuseSessionPath(ConsoleApiResponse& response, SessionPathError error, const std::vector<std::string>& folders,
                       const std::string& path, const std::string& why, bool saving) {
  // Control characters are the request's fault and get 400. Outside and NotQxs get 403 and name
  // only the folders. NotSession gets 409. Any other error counts as a failed write when saving
  // (409); otherwise it is a failed read, 404 for Missing and 400 for the rest.
  switch (error) {
    case SessionPathError::ControlCharacter:
      return Error(response, 400, "field", "the path holds a control character");
    case SessionPathError::Outside: {
      std::string list;
      // Joins the folders with commas, so {"/a", "/b"} gives "/a, /b". An empty list instead gives
      // the hint to start with --session-dir.
      for (const std::string& f : folders) list += (list.empty() ? "" : ", ") + f;
      return Error(response, 403, "outside-folders",
                   list.empty() ? "no folder is open to sessions; start the show with --session-dir DIR"
                                : "sessions are opened and saved only in " + list + ", by a path with no symbolic link");
    }
    case SessionPathError::NotQxs:
      return Error(response, 403, "not-qxs", "only session files, named *.qxs, are opened and saved");
    case SessionPathError::NotSession:
      return Error(response, 409, "not-session",
                   "'" + PathInMessage(path) + "' is not a session file (" + why + "); it was not replaced");
    default:
      // Saving is tested before Missing, so a save whose file or folder is absent answers 409,
      // never 404.
      if (saving) return Error(response, 409, "not-saved", "cannot save session '" + PathInMessage(path) + "': " + why);
      if (error == SessionPathError::Missing) {
        return Error(response, 404, "no-file", "cannot read session '" + PathInMessage(path) + "': " + why);
      }
      return Error(response, 400, "bad-file", "cannot read session '" + PathInMessage(path) + "': " + why);
  }
}

}  // namespace

// The session is read on the user-interface thread. hr starts at E_FAIL, so unless the read both
// ran and succeeded the caller gets 503 busy and false.
bool ApiService::Current(CSessionRecord& record, ConsoleApiResponse& response) {
  HRESULT hr = E_FAIL;
  if (!OnUiThread([&] { hr = ReadSession(control_, record); }) || FAILED(hr)) {
    Error(response, 503, "busy", "the interface is busy; try again");
    return false;
  }
  return true;
}

bool ApiService::SessionPathAllowed(const std::string& path, ConsoleApiResponse& response) {
  // No reason is passed here, since only the path itself is judged and no file has been read.
  const SessionPathError e = CheckSessionPath(sessionFolders_, path);
  if (e != SessionPathError::None) {
    RefuseSessionPath(response, e, sessionFolders_, path, "", false);
    return false;
  }
  // It becomes the session's path, which holds kMaxPath - 1 characters.
  if (FromUtf8(path).size() >= kMaxPath) {
    Error(response, 400, "field", "the path is longer than " + std::to_string(kMaxPath - 1) + " characters");
    return false;
  }
  return true;
}

// The record is copied to the heap so that SetSession gets a pointer it may use and the window
// handles can be written into it, leaving the caller's record as it was.
bool ApiService::Install(const CSessionRecord& record, ConsoleApiResponse& response) {
  auto copy = std::make_unique<CSessionRecord>(record);
  HRESULT hr = E_FAIL;
  if (!OnUiThread([&] {
        // What the pages did before is theirs to tell; this change is the API's own.
        TakeSessionChanges();
        {
          // sessionMutex_ is held from SetSession until sessionSeen_ has caught up with the last
          // change. No other holder of that mutex sees the moment between them, so this change is
          // not told again as the pages' own. If GetLastSessionChange fails, sessionSeen_ keeps
          // its old value.
          std::lock_guard lock(sessionMutex_);
          hr = control_.SetSession(copy.get());
          std::uint64_t sequence = 0;
          std::int32_t action = 0;
          if (SUCCEEDED(host_.GetLastSessionChange(&sequence, &action, nullptr, 0))) sessionSeen_ = sequence;
        }
        // When SetSession fails, no page is refreshed and the hr check outside turns this into
        // 503.
        if (FAILED(hr)) return;
        // The pages show the new session at once, so that a click there
        // never puts back what they held before.
        copy->mainWindow = copy->preferencesWindow = kNullWindow;
        control_.GetMainWindow(copy.get());
        control_.GetPreferencesWindow(copy.get());
        for (const HWND page : {copy->mainWindow, copy->preferencesWindow}) {
          if (!page.IsNull()) {
            // The reload code goes in both the wParam and the lParam of the message.
            SendMessage(page, WM_REFRESH_PAGES, kReloadSessionCode, static_cast<LPARAM>(kReloadSessionCode));
          }
        }
      }) ||
      FAILED(hr)) {
    Error(response, 503, "busy", "the interface is busy; try again");
    return false;
  }
  return true;
}

void ApiService::Session(ConsoleApiResponse& response) {
  // The session is answered as the user-interface thread reads it now, with status 200.
  auto record = std::make_unique<CSessionRecord>();
  if (!Current(*record, response)) return;
  response.status = 200;
  response.body = SessionRecordJson(*record);
}

void ApiService::PutSession(const std::string& text, ConsoleApiResponse& response) {
  // Depth is checked on the raw text before parsing. Three levels cover the object, the fields
  // list and each field object.
  if (console::JsonDepth(text, 3) > 3) return Error(response, 400, "body", "the body is nested too deeply");
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return Error(response, 400, "body", "the body must be a JSON object");
  auto record = std::make_unique<CSessionRecord>();
  // The body is merged into the current session, so any key left out keeps its present value.
  if (!Current(*record, response)) return;
  json properties = json::object();
  // A template title's fields, by its place; taken once the paths are.
  std::vector<std::optional<TemplateFields>> fields;
  for (const auto& [key, value] : body.items()) {
    if (key == "fields") {
      // Each list is capped at kMaxTitles before anything indexes the session's tables by it.
      if (!value.is_array() || value.size() > static_cast<std::size_t>(kMaxTitles)) {
        return Error(response, 400, "field", "fields is a list of at most " + std::to_string(kMaxTitles) +
                                                 " entries, each null or an object of texts");
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Every entry gets a slot, a null one staying empty, so that place i lines up with
        // paths[i].
        fields.emplace_back();
        if (value[i].is_null()) continue;
        std::string why;
        if (!api::ReadFieldsJson(value[i], fields.back().emplace(), why)) {
          return Error(response, 400, "field", "fields[" + std::to_string(i) + "]: " + why);
        }
      }
    } else if (key == "paths" || key == "titles") {
      if (!value.is_array() || value.size() > static_cast<std::size_t>(kMaxTitles)) {
        return Error(response, 400, "field", key + " is a list of at most " + std::to_string(kMaxTitles) + " texts");
      }
      FixedString* table = key == "paths" ? record->paths : record->titles;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Only strings are searched for control characters; a value that is not a string fails the
        // next check instead.
        if (value[i].is_string() && HasControlCharacter(value[i].get_ref<const std::string&>())) {
          return Error(response, 400, "field", key + "[" + std::to_string(i) + "] holds a control character");
        }
        // CopyFixed returning false means the text does not fit the fixed field.
        if (!value[i].is_string() || !CopyFixed(table[i], FromUtf8(value[i].get<std::string>()))) {
          return Error(response, 400, "field", key + "[" + std::to_string(i) + "] is not a text that fits");
        }
      }
    } else if (key == "currentPath" || key == "sessionPath" || key == "sessionName") {
      char16_t* field = key == "currentPath"   ? record->currentPath
                        : key == "sessionPath" ? record->sessionPath
                                               : record->sessionName;
      if (value.is_string() && HasControlCharacter(value.get_ref<const std::string&>())) {
        return Error(response, 400, "field", key + " holds a control character");
      }
      // The file a later save without a path writes: one the API could save to itself.
      if (key == "sessionPath" && value.is_string() && !value.get_ref<const std::string&>().empty() &&
          value.get_ref<const std::string&>() != ToUtf8(record->sessionPath) &&
          !SessionPathAllowed(value.get<std::string>(), response)) {
        return;
      }
      if (!value.is_string() || !CopyFixed(field, FromUtf8(value.get<std::string>()))) {
        return Error(response, 400, "field", key + " is not a text that fits");
      }
    } else if (key == "count" || key == "open_file" || key == "program_file") {
      // -1 passes here for open_file and program_file; a count of -1 is refused further down.
      if (!value.is_number_integer() || value.get<long long>() < -1 || value.get<long long>() > kMaxTitles) {
        return Error(response, 400, "field", key + " is a whole number from -1 to " + std::to_string(kMaxTitles));
      }
      const auto n = static_cast<std::int32_t>(value.get<long long>());
      (key == "count" ? record->count : key == "open_file" ? record->open_file : record->program_file) = n;
    } else {
      // Any other key is kept for ReadTitlePropertiesJson, which judges it once every list is in
      // place.
      properties[key] = value;
    }
  }
  // A list the body leaves out counts as the session's count. With count 2 and a body of {"paths":
  // [a, b, c]}, paths is 3 and titles is 2, so the body is refused.
  const std::size_t paths = body.contains("paths") ? body["paths"].size() : static_cast<std::size_t>(record->count);
  const std::size_t titles = body.contains("titles") ? body["titles"].size() : static_cast<std::size_t>(record->count);
  // count < 0 is tested first, since the casts above make -1 a huge size that the comparisons
  // alone would not catch.
  if (record->count < 0 || paths != titles || static_cast<std::size_t>(record->count) != paths) {
    return Error(response, 400, "field", "count, paths and titles must tell the same number of titles");
  }
  if (body.contains("fields") && fields.size() != paths) {
    return Error(response, 400, "field", "fields must have an entry, null or an object, for each title");
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i]) continue;
    std::string why;
    // Templates are filled only after the loop, so the new paths are used whatever order the keys
    // came in. An empty result means the fill failed.
    const std::u16string filled = TemplateFillPath(record->paths[i], *fields[i], &why);
    if (filled.empty()) return Error(response, 400, "field", "fields[" + std::to_string(i) + "]: " + why);
    CopyFixed(record->paths[i], filled);
  }
  std::string why;
  // Nothing has been installed yet, so a bad property leaves the live session untouched.
  if (!ReadTitlePropertiesJson(properties.dump(), *record, &why)) return Error(response, 400, "field", why);
  if (!Install(*record, response)) return;
  Emit("session", {{"action", "changed"}});
  // The answer is the session as read back after the install.
  Session(response);
}

void ApiService::OpenSession(const std::string& text, ConsoleApiResponse& response) {
  const json body = json::parse(text, nullptr, false);
  // The body must be exactly {"path": text}; any extra key is refused.
  if (body.is_discarded() || !body.is_object() || !body.contains("path") || !body["path"].is_string() ||
      body.size() != 1) {
    return Error(response, 400, "body", "session/open takes {\"path\": FILE}");
  }
  const std::string path = body["path"].get<std::string>();
  // The path is judged before any file is read.
  if (!SessionPathAllowed(path, response)) return;
  auto record = std::make_unique<CSessionRecord>();
  std::string why;
  if (const SessionPathError e = ReadSessionFileWithin(sessionFolders_, path, *record, &why);
      e != SessionPathError::None) {
    return RefuseSessionPath(response, e, sessionFolders_, path, why, false);
  }
  // The session's path and name come from the requested path, not from the file's contents.
  CopyFixed(record->sessionPath, FromUtf8(path));
  CopyFixed(record->sessionName, SessionNameFromPath(record->sessionPath));
  if (!Install(*record, response)) return;
  Emit("session", {{"action", "opened"}, {"path", path}});
  Session(response);
}

void ApiService::SaveSession(const std::string& text, ConsoleApiResponse& response) {
  // An empty body counts as {}, which saves to the session's own path.
  const json body = text.empty() ? json::object() : json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object() || body.size() > 1 ||
      (body.size() == 1 && (!body.contains("path") || !body["path"].is_string()))) {
    return Error(response, 400, "body", "session/save takes {} or {\"path\": FILE}");
  }
  auto record = std::make_unique<CSessionRecord>();
  if (!Current(*record, response)) return;
  // With no path in the body, the session's own path is used. It is still checked against the
  // folders, so a session opened from elsewhere cannot be saved back there.
  std::string path = body.contains("path") ? body["path"].get<std::string>() : ToUtf8(record->sessionPath);
  if (path.empty()) return Error(response, 400, "field", "the session has no file yet; give its path");
  if (!SessionPathAllowed(path, response)) return;
  std::string why;
  if (const SessionPathError e = WriteSessionFileWithin(sessionFolders_, *record, path, &why);
      e != SessionPathError::None) {
    return RefuseSessionPath(response, e, sessionFolders_, path, why, true);
  }
  CopyFixed(record->sessionPath, FromUtf8(path));
  CopyFixed(record->sessionName, SessionNameFromPath(record->sessionPath));
  // Installing the record with its new path and name makes a later save without a path write to
  // this same file.
  if (!Install(*record, response)) return;
  Emit("session", {{"action", "saved"}, {"path", path}});
  Answer(response, 200, {{"path", path}});
}

void ApiService::PatchProperties(const std::string& text, ConsoleApiResponse& response) {
  // Same depth limit as PutSession.
  if (console::JsonDepth(text, 3) > 3) return Error(response, 400, "body", "the body is nested too deeply");
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object() || body.empty()) {
    return Error(response, 400, "body", "properties takes an object of the properties to change");
  }
  auto record = std::make_unique<CSessionRecord>();
  if (!Current(*record, response)) return;
  // The keys status shows, and the session file's names that scripts may send.
  std::string why;
  // Only the on-air property set is accepted, read straight from the raw text over the current
  // session. The answer is the status rather than the session.
  if (!ReadTitlePropertiesJson(text, *record, &why, TitlePropertySet::OnAir)) {
    // A key that is no property is the body's fault, a value the field's.
    bool known = true;
    // If every key names an on-air property, the fault lies in a value ("field"). A single unknown
    // key makes it the body's fault.
    for (const auto& item : body.items()) known = known && FindTitlePropertyKey(item.key(), TitlePropertySet::OnAir);
    return Error(response, 400, known ? "field" : "body", why);
  }
  if (!Install(*record, response)) return;
  Status(response);
}

}  // namespace vordic::host
