// The thread's last-error value with Windows error codes, and the system error texts.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace skos {

// The calling thread's last error (each thread has its own).
DWORD GetLastError();
void SetLastError(DWORD code);

// Maps a POSIX errno value to the Windows error code that describes the same failure.
DWORD ErrorFromErrno(int err);

// Sets the last error from errno and returns it.
DWORD SetLastErrorFromErrno(int err);

// The system's English message text for a Windows error code, as the system formats it
// ("Access is denied." for 5). Unknown codes give "Unknown error <code>.".
std::string SystemErrorText(DWORD code);

// The system's own text for a POSIX error number ("Read-only file system" for EROFS), for
// messages that name the reason a file operation failed.
std::string ErrnoText(int err);

}  // namespace skos
