/*
 * Opens, saves and stores sessions on the filter's record, turning each outcome into an HRESULT
 * and an error text for the caller to show. A document is made first, so a lack of memory fails
 * before any dialog or file is touched. sessionPath and sessionName change only after the file was
 * read or written, and a loaded session passes its on-air title's path to loadedPath.
 */
#include "session/session_files.h"

#include <memory>
#include <new>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "platform/ui/window.h"
#include "session/product_key.h"
#include "session/recent_sessions.h"
#include "session/session_document.h"
#include "session/title_properties.h"

namespace vordic {
namespace {

// A new XML document; null when there is no memory for one.
std::unique_ptr<pugi::xml_document> NewDocument() {
  return std::unique_ptr<pugi::xml_document>(new (std::nothrow) pugi::xml_document());
}

// file starts as the "*.qxs" pattern and title empty; saving asks before overwriting or creating,
// and opening needs an existing file.
OPENFILENAME SessionDialog(const CSessionRecord& record, char16_t* file, char16_t* title, bool save) {
  CopyFixed(file, u"*.qxs");
  title[0] = u'\0';
  return {record.mainWindow,
          {{u"Tavrin Session", u"*.qxs"}},
          file,
          title,
          u"qxs",
          save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_CREATEPROMPT : OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST};
}

// The title on air becomes the one the filter prepares next.
void TakeLoadedPath(const CSessionRecord& record, char16_t* loadedPath) {
  // program_file is -1 when nothing is on air; an index at or past count copies nothing.
  if (record.program_file >= 0 && record.program_file < record.count) {
    CopyFixed(loadedPath, record.paths[record.program_file]);
  }
}

// The record as a document; null when there is no memory for it.
std::unique_ptr<pugi::xml_document> Built(const CSessionRecord& record) {
  // A std::bad_alloc from building becomes null, which callers report as E_OUTOFMEMORY.
  try {
    return WriteSessionDocument(record);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::u16string SessionNameFromPath(const char16_t* path) {
  // Example: "/show/news.qxs" gives "news.qxs"; for "/a/abcdefghijklmnopq.qxs" the tail, slash
  // included, is 22 units, over 17, giving "...hijklmnopq.qxs".
  const std::u16string p(path, FixedLength(path));
  const auto slash = p.find_last_of(u'/');
  const std::u16string tail = slash == std::u16string::npos ? p : p.substr(slash);
  if (tail.size() > 17) return u"..." + p.substr(p.size() - 14);
  return !tail.empty() && tail[0] == u'/' ? tail.substr(1) : tail;
}

SessionFileResult OpenSession(CSessionRecord& record, char16_t* loadedPath, std::int32_t withDialog) {
  auto doc = NewDocument();
  if (!doc) return {E_OUTOFMEMORY, kNoSessionDocument};
  if (withDialog != 0) {
    FixedString file{}, title{};
    OPENFILENAME ofn = SessionDialog(record, file, title, false);
    // Cancelling answers E_FAIL with no error, so nothing is shown.
    if (!GetOpenFileName(&ofn)) return {E_FAIL};
    if (!LoadSessionDocument(ToUtf8(file), *doc)) return {E_FAIL, kOpenSessionFailed};
    CopyFixed(record.sessionPath, file);
    CopyFixed(record.sessionName, title);
  } else {
    if (!LoadSessionDocument(ToUtf8(record.sessionPath), *doc)) return {E_FAIL, kOpenSessionFailed};
    // No dialog supplies a title here, so the name is derived from the path.
    CopyFixed(record.sessionName, SessionNameFromPath(record.sessionPath));
  }
  // False means the document held no entries; loadedPath then stays as it was, yet the session
  // still counts as opened.
  if (ReadSessionDocument(*doc, record)) TakeLoadedPath(record, loadedPath);
  PromoteRecentSession(record.sessionPath);
  return {S_OK};
}

SessionFileResult SaveSessionAs(CSessionRecord& record, std::int32_t withDialog) {
  auto doc = Built(record);
  if (!doc) return {E_OUTOFMEMORY, kNoSessionDocument};
  if (record.sessionPath[0] != u'\0' && withDialog == 0) {
    if (!SaveSessionDocument(*doc, ToUtf8(record.sessionPath))) return {S_OK, kSaveSessionFailed};
    return {S_OK};
  }
  FixedString file{}, title{};
  OPENFILENAME ofn = SessionDialog(record, file, title, true);
  // Cancelling saves nothing and answers S_OK with no error.
  if (!GetSaveFileName(&ofn)) return {S_OK};
  if (!SaveSessionDocument(*doc, ToUtf8(file))) return {S_OK, kSaveSessionFailed};
  CopyFixed(record.sessionPath, file);
  CopyFixed(record.sessionName, title);
  PromoteRecentSession(record.sessionPath);
  return {S_OK};
}

std::u16string InstallFolder() {
  HKEY key = nullptr;
  FixedString folder{};
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kProductKey, &key) == ERROR_SUCCESS) {
    // folder starts zeroed and a failed query clears it, so any failure returns empty; size is in
    // bytes.
    std::uint32_t size = sizeof folder;
    if (RegQueryValue(key, u"Install", folder, &size) != ERROR_SUCCESS) folder[0] = u'\0';
    RegCloseKey(key);
  }
  return std::u16string(folder, FixedLength(folder));
}

std::u16string StorePath() {
  const std::u16string dir = InstallFolder();
  // Without an installation folder there is no store; it is never put at the
  // filesystem root.
  if (dir.empty()) return {};
  const std::u16string path = dir + u"/store.qxs";
  // A path of kMaxPath units or more counts as no store.
  return path.size() < kMaxPath ? path : std::u16string();
}

SessionFileResult SaveStore(const CSessionRecord& record) {
  auto doc = Built(record);
  if (!doc) return {E_OUTOFMEMORY, kNoSessionDocument};
  const std::u16string path = StorePath();
  if (path.empty() || !SaveSessionDocument(*doc, ToUtf8(path))) return {S_OK, kSaveSessionFailed};
  return {S_OK};
}

SessionFileResult LoadStore(CSessionRecord& record, char16_t* loadedPath) {
  auto doc = NewDocument();
  if (!doc) return {E_OUTOFMEMORY, kNoSessionDocument};
  const std::u16string path = StorePath();
  if (path.empty() || !LoadSessionDocument(ToUtf8(path), *doc)) return {E_FAIL, kOpenSessionFailed};
  // The store is taken over only when its own load_last says so.
  const pugi::xml_node props = doc->select_node("//Property_List").node();
  const pugi::xml_attribute gate = props ? props.attribute("load_last") : pugi::xml_attribute();
  if (!gate || IntegerFromText(gate.value()) != 1) {
    // The operator's "do not load" stays their choice for the next start,
    // rather than turning back into the default.
    if (gate && IntegerFromText(gate.value()) == 0) record.load_last = 0;
    return {S_OK};
  }
  if (ReadSessionDocument(*doc, record)) TakeLoadedPath(record, loadedPath);
  return {S_OK};
}

}  // namespace vordic
