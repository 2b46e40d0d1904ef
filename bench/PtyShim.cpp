// The definitions below take the place of the C library's for every library in the process
// (the program's own symbols come first in the dynamic linker's lookup); they forward to the
// kernel directly unless the shim is on and the call is one it answers.
#include "PtyShim.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace skbench {

namespace {

std::atomic<bool> shimEnabled{false};
constexpr char kPtsSysfs[] = "/sys/class/tty/pts/";

bool IsPtsSysfsPath(const char* path) {
    return shimEnabled.load(std::memory_order_relaxed) && path != nullptr &&
           std::strncmp(path, kPtsSysfs, sizeof kPtsSysfs - 1) == 0;
}

}  // namespace

void SetPtyShimEnabled(bool enabled) {
    shimEnabled.store(enabled);
}

}  // namespace skbench

// libserialport is built against the C library's old stat entry point.
extern "C" int __lxstat(int version, const char* path, struct stat* buf);

extern "C" int __lxstat(int /*version*/, const char* path, struct stat* buf) {
    if (skbench::IsPtsSysfsPath(path)) {
        std::memset(buf, 0, sizeof *buf);
        buf->st_mode = S_IFDIR | 0755;
        return 0;
    }
    return ::lstat(path, buf);
}

extern "C" ssize_t readlink(const char* path, char* buf, size_t len) noexcept {
    if (skbench::IsPtsSysfsPath(path)) {
        static constexpr char kTarget[] = "../../devices/virtual/tty/pts";
        const size_t n = sizeof kTarget - 1 < len ? sizeof kTarget - 1 : len;
        std::memcpy(buf, kTarget, n);
        return static_cast<ssize_t>(n);
    }
    return ::readlinkat(AT_FDCWD, path, buf, len);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const long result = ::syscall(SYS_ioctl, fd, request, arg);
    if (result < 0 && errno == ENOTTY && skbench::shimEnabled.load(std::memory_order_relaxed)) {
        switch (request) {
            case TIOCMGET:
                *static_cast<int*>(arg) = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
                return 0;
            case TIOCMSET:
            case TIOCMBIS:
            case TIOCMBIC:
                return 0;
            default:
                break;
        }
    }
    return static_cast<int>(result);
}
