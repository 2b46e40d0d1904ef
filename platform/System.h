// System services: OS version, file search and path expansion.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace skos {

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// What the POSIX layer reports: neither of the Windows families, so device names get no
// device-namespace prefix.
inline constexpr DWORD VER_PLATFORM_POSIX = 0x100;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    std::string szCSDVersion;  // the kernel release on POSIX
};

// Fills the record; fails with ERROR_INVALID_PARAMETER when dwOSVersionInfoSize is not set to
// sizeof(OSVERSIONINFOW).
BOOL GetVersionExW(OSVERSIONINFOW* info);

// One directory entry found by FindFirstFileW / FindNextFileW.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes = 0;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    std::string cFileName;  // the entry's name (no folder), UTF-8
};

// Searches the folder of `pattern` for entries whose name matches its last component (`*` and `?`
// wildcards). Returns INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches, or
// ERROR_PATH_NOT_FOUND when the folder does not exist. Symbolic links are followed.
HANDLE FindFirstFileW(const std::string& pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// Makes a path absolute against the current folder and removes "." and ".." components
// lexically. An empty path fails with ERROR_INVALID_NAME.
BOOL GetFullPathNameW(const std::string& path, std::string* full);

// True when something of that name exists (links followed).
bool FileExists(const std::string& path);

// The full path of the running program.
std::string GetModuleFileNameW();

// The user's configuration folder of the library: $XDG_CONFIG_HOME/skcomm when that variable
// holds an absolute path, else ~/.config/skcomm ($HOME, or the account's home folder); "" when
// there is no home folder. The folder is not created.
std::string UserConfigDir();

// Whether two names are equal ignoring the case of ASCII letters, as the system compares port,
// device and registry key names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace skos
