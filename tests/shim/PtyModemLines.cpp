// Loaded into ser2net under test (LD_PRELOAD): gives the pseudo-terminal behind it the modem
// lines a pseudo-terminal lacks, and logs what ser2net does to the device, so that a test can
// see DTR, RTS, break, purges and settings reach the far end of a remote port.
//
// For a pseudo-terminal slave (and nothing else) the shim answers TIOCMGET, TIOCMSET, TIOCMBIS
// and TIOCMBIC itself: DTR and RTS are kept here, CTS, DSR, carrier and ring are read from the
// file named by $SKTEST_PTY_LINES_INPUTS (a decimal number of TIOCM_ bits; missing or empty: all
// off). TIOCSBRK, TIOCCBRK, TCFLSH and the termios setters pass on to the kernel. Each of these
// calls appends one line to the file named by $SKTEST_PTY_LINES_LOG:
//   lines dtr=D rts=R      after a change of DTR or RTS
//   break on | break off
//   flush N                (TCFLSH with N: 0 input, 1 output, 2 both)
//   termios cflag=0xC speed=S   (a termios setter, with what it asked for)
// Built without sanitizers: it is loaded into a program that has none.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlFn = int (*)(int, unsigned long, void*);

// Linux numbers pseudo-terminal slaves from major 136 to 143.
bool IsPtySlave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

void Log(const char* format, ...) {
    const char* path = std::getenv("SKTEST_PTY_LINES_LOG");
    if (path == nullptr)
        return;
    char line[160];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n <= 0)
        return;
    const std::size_t len = std::strlen(line);
    line[len] = '\n';
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t w = ::write(fd, line, len + 1);
    ::close(fd);
}

int Inputs() {
    const char* path = std::getenv("SKTEST_PTY_LINES_INPUTS");
    if (path == nullptr)
        return 0;
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    int bits = 0;
    if (std::fscanf(f, "%d", &bits) != 1)
        bits = 0;
    std::fclose(f);
    return bits & (TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG);
}

int outputs = 0;  // DTR and RTS as ser2net set them (ser2net runs one thread here)

void SetOutputs(int bits) {
    bits &= TIOCM_DTR | TIOCM_RTS;
    if (bits == outputs)
        return;
    outputs = bits;
    Log("lines dtr=%d rts=%d", (bits & TIOCM_DTR) != 0, (bits & TIOCM_RTS) != 0);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    static const auto real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (!IsPtySlave(fd))
        return real(fd, request, arg);
    switch (request) {
        case TIOCMGET:
            *static_cast<int*>(arg) = outputs | Inputs();
            return 0;
        case TIOCMSET:
            SetOutputs(*static_cast<const int*>(arg));
            return 0;
        case TIOCMBIS:
            SetOutputs(outputs | *static_cast<const int*>(arg));
            return 0;
        case TIOCMBIC:
            SetOutputs(outputs & ~*static_cast<const int*>(arg));
            return 0;
        case TIOCSBRK:
            Log("break on");
            break;
        case TIOCCBRK:
            Log("break off");
            break;
        case TCFLSH:
            Log("flush %ld", reinterpret_cast<long>(arg));
            break;
        case TCSETS:
        case TCSETSW:
        case TCSETSF: {
            const auto* t = static_cast<const struct termios*>(arg);
            Log("termios cflag=0x%x speed=0", t->c_cflag);
            break;
        }
        case TCSETS2:
        case TCSETSW2:
        case TCSETSF2: {
            const auto* t = static_cast<const struct termios2*>(arg);
            Log("termios cflag=0x%x speed=%u", t->c_cflag, t->c_ospeed);
            break;
        }
        default:
            break;
    }
    return real(fd, request, arg);
}
