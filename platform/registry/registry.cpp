/*
 * Keeps the registry in one SQLite file. Database() opens, checks and prepares a single
 * process-wide connection, reopening it when RegistryPath() names another file, and every public
 * call holds g_mutex while using it. Keys are rows of keys(hive, path) and values rows of
 * vals(hive, path, name, data). An HKEY is a heap RegistryKey holding only a hive and path, except
 * the two predefined ones, which stand for the hive roots with an empty path. Writes run in
 * WriteTransaction; a failed open leaves its reason in g_error.
 */
#include "platform/registry/registry.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/com/fixed_string.h"
#include "platform/fs/regular_file.h"

namespace vordic {

// A handle is only a position: its key's rows can be deleted while it is open, and later calls on
// it then find no key and return ERROR_FILE_NOT_FOUND.
struct RegistryKey {
  // 0 for the classes root and 1 for the local machine, as the predefined keys set it.
  int hive;
  std::string path;  // UTF-8, backslash-separated, no leading or trailing separator
  // RegCloseKey never deletes a predefined key.
  bool predefined;
};

namespace {

RegistryKey g_classesRoot{0, "", true};
RegistryKey g_localMachine{1, "", true};

// One connection per process, reopened when the registry file changes.
std::mutex g_mutex;
// g_db is valid for the file at g_dbPath; both are read and changed only under g_mutex.
sqlite3* g_db = nullptr;
std::string g_dbPath;

// Each module holds its own connection; it closes when the module unloads or
// the program ends.
struct ConnectionCloser {
  // Runs when static objects are destroyed; the connection is closed and the pointer cleared.
  ~ConnectionCloser() {
    if (g_db) sqlite3_close(g_db);
    g_db = nullptr;
  }
} g_closer;

// NOCASE on path and name makes lookups and the primary keys ignore ASCII case, so "CLSID" and
// "clsid" are one key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(hive INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
    " PRIMARY KEY(hive, path));"
    "CREATE TABLE IF NOT EXISTS vals(hive INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE, data TEXT NOT NULL, PRIMARY KEY(hive, path, name));";

// Read by RegistryError and written by Database, both under g_mutex; cleared after each successful
// open.
std::string g_error;

// A locked registry is waited on briefly: an operator would rather hear that
// another program holds it than watch a silent pause.
constexpr int kBusyWaitMs = 2000;

// Modules are loaded from the paths the registry names, so the file and its
// folder must be as trustworthy as the modules themselves.
bool Trusted(const std::string& path, std::string* why) {
  namespace stdfs = std::filesystem;
  // A bare file name has no parent, so the current folder is checked instead.
  const stdfs::path folder =
      stdfs::path(path).parent_path().empty() ? stdfs::path(".") : stdfs::path(path).parent_path();
  std::error_code ec;
  // A missing folder is created with owner-only permissions before it is checked; if creation
  // fails, fs::IsTrusted reports the folder's state.
  if (!stdfs::exists(folder, ec)) {
    stdfs::create_directories(folder, ec);
    // Only the user's own state: not even readable by others.
    if (!ec) stdfs::permissions(folder, stdfs::perms::owner_all, ec);
  }
  if (!fs::IsTrusted(folder.string(), true, why)) return false;
  // A registry file that does not exist yet passes; SQLite creates it on open.
  if (!stdfs::exists(path, ec)) return true;
  return fs::IsTrusted(path, false, why);
}

sqlite3* Database() {
  std::string why;
  const std::string path = RegistryPath(&why);
  // Same path as the open connection: reused without any further check.
  if (g_db && path == g_dbPath) return g_db;
  if (g_db) sqlite3_close(g_db);
  g_db = nullptr;
  g_dbPath.clear();
  // RegistryPath found no place; its reason becomes the registry error.
  if (path.empty()) {
    g_error = why;
    return nullptr;
  }
  if (!Trusted(path, &why)) {
    g_error = "the registry is not trusted: " + why;
    return nullptr;
  }
  sqlite3* db = nullptr;
  // After a failed open SQLite may still hand back a handle with an error message; closing a null
  // handle does nothing.
  auto fail = [&](const char* what) {
    g_error = "the registry '" + path + "' " + what + " (" + (db ? sqlite3_errmsg(db) : "out of memory") + ")";
    sqlite3_close(db);
    return nullptr;
  };
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    return fail("cannot be opened");
  }
  // A locked file is retried for up to kBusyWaitMs before a statement fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db, kBusyWaitMs);
  // The result is ignored: if write-ahead logging cannot be set, the file is used in its current
  // journal mode.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The low byte is the primary result code, so an extended code such as SQLITE_BUSY_RECOVERY
    // reads as SQLITE_BUSY.
    const int code = sqlite3_errcode(db) & 0xFF;
    return fail(code == SQLITE_BUSY || code == SQLITE_LOCKED      ? "is locked by another program"
                : code == SQLITE_READONLY                         ? "is read-only"
                : code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? "is damaged or not a registry"
                                                                  : "cannot be read");
  }
  g_db = db;
  g_dbPath = path;
  g_error.clear();
  return g_db;
}

// Normalises "a\\b\\" to "a\b"; empty parts are dropped.
std::string Join(const std::string& base, const char16_t* sub) {
  // Base "CLSID" with sub "\{x}\\InprocServer32\" gives "CLSID\{x}\InprocServer32"; a null sub
  // leaves the base unchanged.
  std::string out = base;
  std::string part;
  const std::string text = sub ? ToUtf8(std::u16string_view(sub)) : std::string();
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out += '\\';
    out += part;
    part.clear();
  };
  for (char c : text) {
    if (c == '\\')
      flush();
    else
      part += c;
  }
  flush();
  return out;
}

// Finalises its statement on destruction; a failed prepare makes Step return SQLITE_ERROR, so
// every caller's status check sees the failure.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement& Bind(int i, int v) {
    sqlite3_bind_int(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as a ToUtf8 result may end
    // before Step runs.
    sqlite3_bind_text(stmt_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string Text(int col) {
    // The length comes from sqlite3_column_bytes; a NULL column reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

bool KeyExists(sqlite3* db, int hive, const std::string& path) {
  // An empty path is the hive itself, which has no row and always exists.
  if (path.empty()) return true;
  return Statement(db, "SELECT 1 FROM keys WHERE hive=? AND path=?").Bind(1, hive).Bind(2, path).Step() == SQLITE_ROW;
}

// Runs body inside a write transaction taken up front, so two writers queue
// instead of deadlocking on a lock upgrade.
template <typename Body>
LSTATUS WriteTransaction(sqlite3* db, Body body) {
  // BEGIN IMMEDIATE takes the write lock now, so waiting for another writer happens here, within
  // the busy timeout; failure is reported as ERROR_ACCESS_DENIED.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return ERROR_ACCESS_DENIED;
  const LSTATUS status = body();
  const char* end = status == ERROR_SUCCESS ? "COMMIT" : "ROLLBACK";
  // A failed body is rolled back and keeps its own status; a successful body whose COMMIT fails is
  // rolled back and becomes ERROR_ACCESS_DENIED.
  if (sqlite3_exec(db, end, nullptr, nullptr, nullptr) != SQLITE_OK && status == ERROR_SUCCESS) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ERROR_ACCESS_DENIED;
  }
  return status;
}

// nothrow: callers turn a null handle into ERROR_ACCESS_DENIED.
HKEY NewKey(int hive, std::string path) { return new (std::nothrow) RegistryKey{hive, std::move(path), false}; }

// "a_b%" becomes "a!_b!%", so LIKE ... ESCAPE '!' matches those characters literally.
std::string LikeEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out;
}

}  // namespace

// Their addresses are the predefined handles; RegCloseKey leaves them alone.
const HKEY HKEY_CLASSES_ROOT = &g_classesRoot;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

std::string RegistryPath(std::string* why) {
  // VORDIC_REGISTRY wins; otherwise, with HOME=/home/u and XDG_STATE_HOME unset, the file is
  // /home/u/.local/state/vordic/registry.db.
  if (const char* p = std::getenv("VORDIC_REGISTRY"); p && *p) return p;
  std::filesystem::path state;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
    state = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    // A shared folder such as /tmp could hold a registry planted by anyone.
    if (why) *why = "no place for the registry: set VORDIC_REGISTRY, XDG_STATE_HOME or HOME";
    return {};
  }
  return (state / "vordic" / "registry.db").string();
}

std::string RegistryError() {
  std::lock_guard lock(g_mutex);
  return g_error;
}

// Keys first, then values, each sorted; the hive prints as its number, e.g. "0
// CLSID\{x}\InprocServer32 [] = /usr/lib/m.so" for a default value.
std::vector<std::string> RegistrySnapshot() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> lines;
  sqlite3* db = Database();
  if (!db) return lines;
  Statement keys(db, "SELECT hive, path FROM keys ORDER BY hive, path");
  while (keys.Step() == SQLITE_ROW) lines.push_back(keys.Text(0) + " " + keys.Text(1));
  Statement vals(db, "SELECT hive, path, name, data FROM vals ORDER BY hive, path, name");
  while (vals.Step() == SQLITE_ROW) {
    lines.push_back(vals.Text(0) + " " + vals.Text(1) + " [" + vals.Text(2) + "] = " + vals.Text(3));
  }
  return lines;
}

LSTATUS RegCreateKey(HKEY parent, const char16_t* subKey, HKEY* result) {
  if (!parent || !result) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  sqlite3* db = Database();
  if (!db) return ERROR_ACCESS_DENIED;
  // The full path of the new key, relative to the parent's hive.
  const std::string path = Join(parent->path, subKey);
  const LSTATUS status = WriteTransaction(db, [&] {
    // Every ancestor exists as a key of its own.
    for (std::size_t at = 0; at != std::string::npos;) {
      // For "CLSID\{x}\InprocServer32" the prefixes are "CLSID", "CLSID\{x}" and finally the whole
      // path, once find returns npos; an empty path inserts nothing and opens the hive root.
      at = path.find('\\', at + 1);
      const std::string prefix = path.substr(0, at);
      if (prefix.empty()) continue;
      if (Statement(db, "INSERT OR IGNORE INTO keys(hive, path) VALUES(?, ?)")
              .Bind(1, parent->hive)
              .Bind(2, prefix)
              .Step() != SQLITE_DONE) {
        return ERROR_ACCESS_DENIED;
      }
    }
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  *result = NewKey(parent->hive, path);
  // The handle is made only after the rows are committed.
  return *result ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegOpenKey(HKEY parent, const char16_t* subKey, HKEY* result) {
  if (!parent || !result) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  sqlite3* db = Database();
  if (!db) return ERROR_ACCESS_DENIED;
  const std::string path = Join(parent->path, subKey);
  // No handle is made for a key without a row.
  if (!KeyExists(db, parent->hive, path)) return ERROR_FILE_NOT_FOUND;
  *result = NewKey(parent->hive, path);
  return *result ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValue(HKEY key, const char16_t* name, const char16_t* data) {
  if (!key || !data) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  sqlite3* db = Database();
  if (!db) return ERROR_ACCESS_DENIED;
  return WriteTransaction(db, [&] {
    // The key may have been deleted since it was opened; a null name stores the default value, and
    // an existing value is replaced.
    if (!KeyExists(db, key->hive, key->path)) return ERROR_FILE_NOT_FOUND;
    return Statement(db, "INSERT OR REPLACE INTO vals(hive, path, name, data) VALUES(?, ?, ?, ?)")
                       .Bind(1, key->hive)
                       .Bind(2, key->path)
                       .Bind(3, name ? ToUtf8(std::u16string_view(name)) : std::string())
                       .Bind(4, ToUtf8(std::u16string_view(data)))
                       .Step() == SQLITE_DONE
               ? ERROR_SUCCESS
               : ERROR_ACCESS_DENIED;
  });
}

LSTATUS RegQueryValue(HKEY key, const char16_t* name, char16_t* data, std::uint32_t* size) {
  if (!key || !size) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  sqlite3* db = Database();
  if (!db) return ERROR_ACCESS_DENIED;
  Statement q(db, "SELECT data FROM vals WHERE hive=? AND path=? AND name=?");
  // A null name reads the default value, stored under the empty name.
  q.Bind(1, key->hive).Bind(2, key->path).Bind(3, name ? ToUtf8(std::u16string_view(name)) : std::string());
  if (q.Step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
  const std::u16string value = FromUtf8(q.Text(0));
  // "abc" needs (3 + 1) * 2 = 8 bytes, its UTF-16 NUL included.
  const auto needed = static_cast<std::uint32_t>((value.size() + 1) * sizeof(char16_t));
  const std::uint32_t room = *size;
  *size = needed;
  // A null buffer only asks for the size.
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, value.c_str(), needed);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValue(HKEY key, const char16_t* name) {
  if (!key) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  sqlite3* db = Database();
  if (!db) return ERROR_ACCESS_DENIED;
  return WriteTransaction(db, [&] {
    if (Statement(db, "DELETE FROM vals WHERE hive=? AND path=? AND name=?")
            .Bind(1, key->hive)
            .Bind(2, key->path)
            .Bind(3, name ? ToUtf8(std::u16string_view(name)) : std::string())
            .Step() != SQLITE_DONE) {
      return ERROR_ACCESS_DENIED;
    }
    // Deleting a value that was not there is ERROR_FILE_NOT_FOUND.
    return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteTree(HKEY parent, const char16_t* subKey) {
  if (!parent) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  sqlite3* db = Database();
  if (!db) return ERROR_ACCESS_DENIED;
  const std::string path = Join(parent->path, subKey);
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a whole hive is never deleted
  return WriteTransaction(db, [&] {
    if (!KeyExists(db, parent->hive, path)) return ERROR_FILE_NOT_FOUND;
    // For "CLSID\{x}" the pattern "CLSID\{x}\%" matches its subkeys but not a sibling such as
    // "CLSID\{x}2".
    const std::string below = LikeEscaped(path) + "\\%";
    // Values go before keys, both in one transaction, so a failure leaves the tree as it was.
    for (const char* sql : {"DELETE FROM vals WHERE hive=? AND (path=? OR path LIKE ? ESCAPE '!')",
                            "DELETE FROM keys WHERE hive=? AND (path=? OR path LIKE ? ESCAPE '!')"}) {
      if (Statement(db, sql).Bind(1, parent->hive).Bind(2, path).Bind(3, below).Step() != SQLITE_DONE) {
        return ERROR_ACCESS_DENIED;
      }
    }
    return ERROR_SUCCESS;
  });
}

std::string RegistryLibraryVersion() { return std::string("SQLite ") + sqlite3_libversion(); }

}  // namespace vordic
