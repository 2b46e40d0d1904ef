/*
 * Provides Windows-style system calls on top of POSIX ones. A file search reads the whole folder
 * up front: FindFirstFileW filters and sorts the entries into an object behind a handle,
 * FindNextFileW steps through that stored list, and FindClose checks the handle's type before
 * closing it. The version, search and full-path calls report failure through the last error, while
 * the remaining helpers only return false or an empty string.
 */
#include "platform/System.h"

#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Errors.h"
#include "platform/KernelObject.h"
#include "platform/Sync.h"

namespace skos {

// Numbers that do not parse stay 0: a release "5.15-rc" gives 5, 15 and build 0. If uname fails,
// all three are 0, szCSDVersion keeps its old text and the call still succeeds.
BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    utsname u{};
    unsigned major = 0, minor = 0, build = 0;
    if (uname(&u) == 0) {
        std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
        info->szCSDVersion = u.release;
    }
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = VER_PLATFORM_POSIX;
    return TRUE;
}

namespace {

class FindObject final : public detail::KernelObject {
  public:
    std::vector<WIN32_FIND_DATAW> entries;
    // Index of the entry that the next FindNextFileW call hands out.
    std::size_t next = 0;
};

void SplitPattern(const std::string& pattern, std::string* dir, std::string* mask) {
    const auto slash = pattern.find_last_of('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *mask = pattern;
    } else {
        *dir = slash == 0 ? "/" : pattern.substr(0, slash);
        *mask = pattern.substr(slash + 1);
    }
}

}  // namespace

HANDLE FindFirstFileW(const std::string& pattern, WIN32_FIND_DATAW* data) {
    std::string dir, mask;
    SplitPattern(pattern, &dir, &mask);
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    if (!d) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto found = std::make_shared<FindObject>();
    while (dirent* e = readdir(d.get())) {
        // With FNM_PERIOD a wildcard does not match a leading dot, so "*" skips ".", ".." and
        // hidden files. The plain comparison also finds a file whose real name holds pattern
        // characters, such as "[x]".
        if (fnmatch(mask.c_str(), e->d_name, FNM_PERIOD) != 0 && mask != e->d_name)
            continue;
        WIN32_FIND_DATAW entry;
        entry.cFileName = e->d_name;
        struct stat st {};
        const std::string full = (dir == "/" ? "" : dir) + "/" + e->d_name;
        // When stat fails, as for a dangling link, the entry is still listed, with attributes and
        // size left at 0.
        if (stat(full.c_str(), &st) == 0) {
            entry.dwFileAttributes =
                S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
            // The size is split into two 32-bit halves: 5 GiB (0x140000000) gives high 1 and low
            // 0x40000000.
            const auto size = static_cast<std::uint64_t>(st.st_size);
            entry.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
            entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        }
        found->entries.push_back(std::move(entry));
    }
    if (found->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Name order, as the Windows file systems list a folder, so that "the first match" of a
    // pattern is the same on every machine rather than whatever order the directory hashes to.
    std::sort(found->entries.begin(), found->entries.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
                  return a.cFileName < b.cFileName;
              });
    *data = found->entries[0];
    // Entry 0 has just been returned to the caller, so the walk goes on from entry 1.
    found->next = 1;
    SetLastError(ERROR_SUCCESS);
    return detail::InsertHandle(found);
}

// Once the list is used up, further calls keep failing with ERROR_NO_MORE_FILES and leave *data as
// it was.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    auto f = detail::LookupHandleAs<FindObject>(find);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (f->next >= f->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = f->entries[f->next++];
    return TRUE;
}

// The typed lookup comes first because CloseHandle takes handles of other kinds too; an event
// passed here fails instead of being closed.
BOOL FindClose(HANDLE find) {
    if (!detail::LookupHandleAs<FindObject>(find)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(find);
}

// Works on the text alone, so links are not resolved and the path need not exist. In folder
// "/home/u", "../x/./y" becomes "/home/x/y".
BOOL GetFullPathNameW(const std::string& path, std::string* full) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    std::string base;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        base = cwd;
        base += '/';
    }
    base += path;
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound includes base.size() because after a trailing slash i equals the size; that last
    // round finds an empty part and ends the loop.
    while (i <= base.size()) {
        const auto j = base.find('/', i);
        const std::string part = base.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (part == "..") {
            // At the root there is nothing to remove, so "/../a" becomes "/a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    if (out.empty())
        out = "/";
    // Keep a trailing separator: it names a folder.
    if (base.size() > 1 && base.back() == '/' && out != "/")
        out += '/';
    *full = out;
    return TRUE;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string GetModuleFileNameW() {
    char buf[PATH_MAX];
    // readlink does not terminate the text, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string UserConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/skcomm";
    const char* envHome = std::getenv("HOME");
    std::string home = envHome != nullptr ? envHome : "";
    // An empty HOME counts as unset. The account record's strings live in buf, so the folder is
    // copied into home before buf goes out of scope.
    if (home.empty()) {
        passwd pw{};
        passwd* found = nullptr;
        char buf[4096];
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr)
            home = found->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.config/skcomm";
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    // Sizes are compared first, which keeps std::equal from reading past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace skos
