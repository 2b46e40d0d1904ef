// The definitions below take the place of the C library's for every library in the process
// (the program's own symbols come first in the dynamic linker's lookup); they forward to the
// kernel or to the C library's other entry points, unless the call is one the shim answers.
#include "PtyShim.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace skbench {

namespace {

// Linux numbers pseudo-terminal slaves from major 136 on, 256 to a major.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;

std::atomic<dev_t> shimDevice{0};
std::atomic<long> shimPtsNumber{-1};

constexpr char kPtsSysfs[] = "/sys/class/tty/pts/";

// Whether `path` is the sysfs entry of the shim's device or lies below it.
bool IsShimSysfsPath(const char* path) {
    const long number = shimPtsNumber.load();
    if (number < 0 || path == nullptr || std::strncmp(path, kPtsSysfs, sizeof kPtsSysfs - 1) != 0)
        return false;
    const char* digits = path + sizeof kPtsSysfs - 1;
    char* end = nullptr;
    const long parsed = std::strtol(digits, &end, 10);
    return end != digits && parsed == number && (*end == '\0' || *end == '/');
}

bool IsShimDevice(int fd) {
    const dev_t device = shimDevice.load();
    struct stat st {};
    return device != 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

}  // namespace

bool SetPtyShimDevice(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned major = ::major(st.st_rdev);
    if (major < kFirstPtsMajor || major > kLastPtsMajor)
        return false;
    shimPtsNumber.store(static_cast<long>((major - kFirstPtsMajor) * 256 + ::minor(st.st_rdev)));
    shimDevice.store(st.st_rdev);
    return true;
}

void ClearPtyShim() {
    shimDevice.store(0);
    shimPtsNumber.store(-1);
}

}  // namespace skbench

// libserialport is built against the C library's old stat entry point.
extern "C" int __lxstat(int version, const char* path, struct stat* buf);

extern "C" int __lxstat(int /*version*/, const char* path, struct stat* buf) {
    if (skbench::IsShimSysfsPath(path)) {
        std::memset(buf, 0, sizeof *buf);
        buf->st_mode = S_IFDIR | 0755;
        return 0;
    }
    return ::lstat(path, buf);
}

extern "C" ssize_t readlink(const char* path, char* buf, size_t len) noexcept {
    if (skbench::IsShimSysfsPath(path)) {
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
    if (result < 0 && errno == ENOTTY) {
        const bool modemLines = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
                                request == TIOCMBIC;
        if (modemLines && skbench::IsShimDevice(fd)) {
            if (request == TIOCMGET)
                *static_cast<int*>(arg) = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
            return 0;
        }
        errno = ENOTTY;  // fstat above may have changed it
    }
    return static_cast<int>(result);
}
