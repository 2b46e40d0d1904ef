// Whole-file reads and updates that are safe against other threads and processes using the same
// file.
//
// A reader holds a shared advisory lock (flock) while it reads; an update holds an exclusive one
// from reading the old contents until the new contents are in place. New contents go to a
// temporary file in the same folder that is then renamed over the file, so a reader sees the old
// or the new contents and never a mix, and a crash leaves one of the two. A lock is taken on the
// file that the name stands for at that moment: when another update has replaced the file in the
// meantime, the lock is taken again on the new one, so two updates never lose each other.
//
// The calls return ERROR_SUCCESS or the Windows error code of the failure; the thread's last
// error is left alone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/WinTypes.h"

namespace skos {

// Reads the whole file into `contents`. A missing file is no error: `exists` becomes false and
// `contents` empty. Returns ERROR_SUCCESS or the Windows error code of the failure.
DWORD ReadLockedFile(const std::string& path, std::string* contents, bool* exists);

// Changes the contents of a file: `update` gets the current contents (empty for a missing file)
// and returns true when it changed them, and the changed contents then replace the file. A
// missing file is created with `mode` (less the umask); a replaced file keeps its permissions.
// The folder must exist. Returns ERROR_SUCCESS or the Windows error code of the failure (then
// the file is unchanged).
using FileUpdate = std::function<bool(std::string& contents)>;
DWORD UpdateLockedFile(const std::string& path, mode_t mode, const FileUpdate& update);

// Creates a folder and its missing parents with `mode`; ERROR_SUCCESS when it exists already.
DWORD CreateFolders(const std::string& path, mode_t mode);

}  // namespace skos
