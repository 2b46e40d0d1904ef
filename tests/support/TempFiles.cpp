/*
 * Handles process-wide state (environment variables and umask), files on disk and forked children
 * for tests. The scoped objects save the old state when they are built and put it back when they
 * go, so objects for the same state must end in reverse order. StartChild returns a process id
 * that WaitChild collects.
 */
#include "support/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sktest {

// Only the pointer `name` is kept, so the text must outlive the object. The old value is copied
// before setenv can replace it.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_, old_->c_str(), 1);
    } else {
        unsetenv(name_);
    }
}

std::filesystem::path MakeTempDir(const std::string& prefix) {
    // mkdtemp replaces the six X in place, so the string holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed: " + pattern);
    return pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure there, so a leftover file does not raise from
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::ostream& operator<<(std::ostream& out, const FileTimeAndMode& stamp) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", stamp.mode);
    return out << "mtime " << stamp.mtime << ", mode " << mode;
}

void SetTimeAndMode(const std::filesystem::path& path, const FileTimeAndMode& stamp) {
    // The first entry, the access time, becomes now; only the second comes from `stamp`.
    const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(stamp.mtime), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 ||
        ::chmod(path.c_str(), static_cast<mode_t>(stamp.mode)) != 0)
        throw std::runtime_error(path.string() + ": " + std::strerror(errno));
}

FileTimeAndMode TimeAndMode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<long long>(st.st_mtime), static_cast<unsigned>(st.st_mode & 07777)};
}

ScopedUmask::ScopedUmask(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() {
    ::umask(static_cast<mode_t>(old_));
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int StartChild(const std::function<bool()>& body) {
    const pid_t pid = fork();
    // This also returns -1 when fork fails, which WaitChild reports as false.
    if (pid != 0)
        return pid;
    bool ok = false;
    try {
        ok = body();
    } catch (...) {
        ok = false;
    }
    // No exit handlers or test-framework teardown in the child.
    _exit(ok ? 0 : 1);
}

bool WaitChild(int pid) {
    if (pid < 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sktest
