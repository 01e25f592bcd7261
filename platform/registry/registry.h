#pragma once
// The persistent registry: two hives of keys holding REG_SZ values, kept in one
// SQLite file so that it survives the process and is safe when several
// processes write at once. The file is $VORDIC_REGISTRY, or
// $XDG_STATE_HOME/vordic/registry.db (default ~/.local/state).

#include <cstdint>
#include <string>
#include <vector>

namespace vordic {

using LSTATUS = std::int32_t;
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;

struct RegistryKey;
using HKEY = RegistryKey*;

extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_LOCAL_MACHINE;

// Key paths use backslashes between their parts and compare without regard to
// case, as the system's own keys do.
LSTATUS RegCreateKey(HKEY parent, const char16_t* subKey, HKEY* result);
LSTATUS RegOpenKey(HKEY parent, const char16_t* subKey, HKEY* result);
LSTATUS RegCloseKey(HKEY key);
// A null or empty name is the key's default value.
LSTATUS RegSetValue(HKEY key, const char16_t* name, const char16_t* data);
// size is in bytes, NUL included, on the way in (room) and out (needed).
LSTATUS RegQueryValue(HKEY key, const char16_t* name, char16_t* data, std::uint32_t* size);
LSTATUS RegDeleteValue(HKEY key, const char16_t* name);
// Deletes subKey of parent with all its subkeys and values.
LSTATUS RegDeleteTree(HKEY parent, const char16_t* subKey);

// Every key and value, one line each in a stable order, for comparing states.
std::vector<std::string> RegistrySnapshot();

// Where the registry lives now; empty, with the reason in why, when none of
// the variables that place it is set.
std::string RegistryPath(std::string* why = nullptr);
// Why the registry could not be used the last time it was tried (not found,
// not trusted, locked, damaged); empty when it opened.
std::string RegistryError();

// The database beneath, such as "SQLite 3.40.1".
std::string RegistryLibraryVersion();

}  // namespace vordic
