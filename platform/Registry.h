// The registry: a tree of keys per root key, each key holding named, typed values.
//
// Windows-shaped: the calls return ERROR_SUCCESS or a Windows error code (they do not set the
// thread's last error), names are compared case-insensitively (ASCII letters) and keep the case
// they were created with, and subkeys and values are enumerated in the order they were created.
// Names and REG_SZ data are UTF-8; a REG_SZ value written by the framework holds its text and a
// terminating zero byte.
//
// On POSIX each root key is one file in the registry folder: $SKCOMM_REGISTRY_DIR when set, else
// the user's configuration folder (see UserConfigDir) followed by "/registry". The files are
// named after their root key ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"), are read for every
// call and are changed with an advisory lock and an atomic replacement, so several processes can
// share the registry without losing each other's changes. An open key is remembered by its path:
// once it is deleted, calls on its handle fail with ERROR_KEY_DELETED until a key of the same
// path exists again.
//
// HKEY_LOCAL_MACHINE\HARDWARE is the system's and read only (writes fail with
// ERROR_ACCESS_DENIED). It holds one key, DEVICEMAP, with one key, SERIALCOMM: a view of the port
// map with one REG_SZ value per COMn port of EnumeratePorts (PortMap.h), named after the port's
// device (its device path, or the name of a virtual port) and holding the COMn name.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace skos {

using HKEY = std::uintptr_t;
using REGSAM = DWORD;

// The two root keys there are.
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// Access rights of an open key.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExW options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Error codes of the registry calls besides the common ones.
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// A key name is a path below `key`: components separated by backslashes (empty components, as in
// a leading backslash, are skipped; an empty path names `key` itself). Unknown handles fail with
// ERROR_INVALID_HANDLE.

// Opens an existing key; ERROR_FILE_NOT_FOUND when there is none. Opening does not check
// `samDesired`, the calls on the new handle do.
LONG RegOpenKeyExW(HKEY key, const std::string& subKey, DWORD options, REGSAM samDesired,
                   HKEY* result);

// Opens a key, creating it and its missing parents; creating a key needs KEY_CREATE_SUB_KEY on
// `key`. `disposition` (may be null) tells whether it was created or existed.
LONG RegCreateKeyExW(HKEY key, const std::string& subKey, DWORD reserved, const char* keyClass,
                     DWORD options, REGSAM samDesired, const SECURITY_ATTRIBUTES* security,
                     HKEY* result, DWORD* disposition);

// Closes a handle. Closing a root key does nothing.
LONG RegCloseKey(HKEY key);

// Reads a value (needs KEY_QUERY_VALUE); "" is the key's default value. `type` and `data` may be
// null; `size` is in bytes. With `data` null, the size is reported; with a buffer smaller than
// the data, the size is reported and the call fails with ERROR_MORE_DATA. A missing value fails
// with ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExW(HKEY key, const std::string& valueName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* size);

// Creates or replaces a value (needs KEY_SET_VALUE; a replaced value keeps its place).
LONG RegSetValueExW(HKEY key, const std::string& valueName, DWORD reserved, DWORD type,
                    const BYTE* data, DWORD size);

// Removes a value (needs KEY_SET_VALUE); ERROR_FILE_NOT_FOUND when there is none.
LONG RegDeleteValueW(HKEY key, const std::string& valueName);

// Removes a key with its values. A key that has subkeys is not removed (ERROR_ACCESS_DENIED),
// as on Windows NT; an empty path is refused with ERROR_INVALID_PARAMETER.
LONG RegDeleteKeyW(HKEY key, const std::string& subKey);

// The name of the subkey at `index` (needs KEY_ENUMERATE_SUB_KEYS); ERROR_NO_MORE_ITEMS past the
// last one.
LONG RegEnumKeyExW(HKEY key, DWORD index, std::string* name);

// The value at `index` (needs KEY_QUERY_VALUE), with its type and data as RegQueryValueExW
// gives them; ERROR_NO_MORE_ITEMS past the last one.
LONG RegEnumValueW(HKEY key, DWORD index, std::string* name, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size);

// Counts and longest lengths (in bytes, without a terminator) of a key's subkey names, value
// names and value data (needs KEY_QUERY_VALUE). Every pointer may be null.
LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen);

// The folder that holds the registry files.
std::string RegistryDir();

}  // namespace skos
