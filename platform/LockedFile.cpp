/*
 * Reads a file, or swaps in new contents for it, while holding a flock on it. OpenLocked delivers
 * a locked descriptor to both ReadLockedFile and UpdateLockedFile, ReadAll takes the contents
 * through it, and for an update Replace then puts a new file under the name. The helpers pass
 * errno values up, and the public functions turn them into Windows codes through Fail. The lock
 * has to be held until the rename is done, or two updates could start from the same contents.
 */
#include "platform/LockedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Errors.h"
#include "platform/UniqueFd.h"

namespace skos {

namespace {

// Inode numbers repeat across file systems, so the device has to match too.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `path` with `flags` and takes the lock `operation` on it, again and again until the locked
// file is still the one the name stands for. A missing file (without O_CREAT) gives ENOENT.
int OpenLocked(const std::string& path, int flags, mode_t mode, int operation, UniqueFd* out) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
        if (fd.Get() < 0)
            return errno;
        while (::flock(fd.Get(), operation) != 0) {
            if (errno != EINTR)
                return errno;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd.Get(), &locked) != 0)
            return errno;
        // A folder can be opened read-only and locked, so it has to be turned away here.
        if (S_ISDIR(locked.st_mode))
            return EISDIR;
        // A caller that waited for the lock while an update renamed a new file into place now
        // holds the lock of the old file, which the name no longer reaches; reading that one would
        // return stale contents.
        if (::stat(path.c_str(), &named) == 0 && SameFile(locked, named)) {
            out->Reset(fd.Release());
            return 0;
        }
        // Replaced (or removed) between open and lock: try the file that is there now.
    }
}

int ReadAll(int fd, std::string* contents) {
    contents->clear();
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        contents->append(buf, static_cast<std::size_t>(n));
    }
}

int WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A name for the temporary file beside `path` that no other writer uses.
std::string TempName(const std::string& path) {
    // The process id separates processes and the counter separates threads.
    static std::atomic<unsigned> counter{0};
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Writes `data` to a new file beside `path` with `mode` and renames it over `path`.
int Replace(const std::string& path, const std::string& data, mode_t mode) {
    const std::string temp = TempName(path);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        return errno;
    int err = ::fchmod(fd.Get(), mode) == 0 ? 0 : errno;
    if (err == 0)
        err = WriteAll(fd.Get(), data);
    // The data has to be on disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (err == 0 && ::fsync(fd.Get()) != 0)
        err = errno;
    fd.Reset();
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temp.c_str());
    return err;
}

DWORD Fail(int err) {
    return ErrorFromErrno(err);
}

}  // namespace

DWORD ReadLockedFile(const std::string& path, std::string* contents, bool* exists) {
    contents->clear();
    *exists = false;
    UniqueFd fd;
    const int err = OpenLocked(path, O_RDONLY, 0, LOCK_SH, &fd);
    if (err == ENOENT)
        return ERROR_SUCCESS;
    if (err != 0)
        return Fail(err);
    if (const int readErr = ReadAll(fd.Get(), contents); readErr != 0) {
        contents->clear();
        return Fail(readErr);
    }
    *exists = true;
    return ERROR_SUCCESS;
}

DWORD UpdateLockedFile(const std::string& path, mode_t mode, const FileUpdate& update) {
    UniqueFd fd;
    // A missing file is created empty before update runs, so it exists afterwards even when update
    // returns false.
    if (const int err = OpenLocked(path, O_RDWR | O_CREAT, mode, LOCK_EX, &fd); err != 0)
        return Fail(err);
    std::string contents;
    if (const int err = ReadAll(fd.Get(), &contents); err != 0)
        return Fail(err);
    if (!update(contents))
        return ERROR_SUCCESS;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Fail(errno);
    // The mask drops the file type bits: 0100644 becomes 0644.
    if (const int err = Replace(path, contents, st.st_mode & 07777); err != 0)
        return Fail(err);
    return ERROR_SUCCESS;
}

DWORD CreateFolders(const std::string& path, mode_t mode) {
    if (path.empty())
        return Fail(ENOENT);
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Starting at pos + 1 skips a leading slash: /a/b gives /a and then, with pos at npos, the
        // full path.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return Fail(errno);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Fail(errno);
    // mkdir reports EEXIST for a plain file too, so the loop alone doesn't prove that the path is
    // a folder.
    if (!S_ISDIR(st.st_mode))
        return Fail(ENOTDIR);
    return ERROR_SUCCESS;
}

}  // namespace skos
