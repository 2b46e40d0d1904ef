#include "transfer/SkFileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace skcomm {

namespace {

// The latest time a block may carry: 9999-12-31 23:59:59 UTC.
constexpr std::int64_t LatestTime = 253402300799;
// The permission bits a receiver gives, and everything of st_mode a block may carry.
constexpr std::uint32_t PermissionBits = 0777;
constexpr std::uint32_t TypeBits = 0170000;
constexpr std::uint32_t RegularFile = 0100000;

std::string Octal(std::uint64_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value != 0);
    return digits;
}

// Reads octal digits from `p` up to the first byte that is no digit. The value, or nothing when
// a digit 8 or 9 came or the value went past `max`.
std::optional<std::uint64_t> ReadOctal(const std::uint8_t*& p, const std::uint8_t* end,
                                       std::uint64_t max) {
    std::uint64_t value = 0;
    bool valid = true;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (*p > '7' || value > max / 8)
            valid = false;
        else
            value = value * 8 + static_cast<std::uint64_t>(*p - '0');
        valid = valid && value <= max;
    }
    return valid ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// The permission bits the process's umask takes away from a new file: from the kernel's status
// of the process (reading umask() would change it for a moment for every thread); nothing when
// that cannot be read.
std::optional<std::uint32_t> ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0)
            continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(line.data()) + 6;
        const auto* end = reinterpret_cast<const std::uint8_t*>(line.data()) + line.size();
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const auto mask = ReadOctal(p, end, 0777);
        if (mask)
            return static_cast<std::uint32_t>(*mask);
    }
    return std::nullopt;
}

// The permission bits a received file may have: those its creation left (0666 less the umask)
// and, where the umask cannot be read, execute where reading is allowed.
std::uint32_t AllowedBits(int fd) {
    if (const auto mask = ProcessUmask())
        return PermissionBits & ~*mask;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    const auto created = static_cast<std::uint32_t>(st.st_mode) & PermissionBits;
    return created | ((created & 0444) >> 2);
}

}  // namespace

TSkFileStamp FileStampOf(const std::string& path) {
    TSkFileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    if (st.st_mtime > 0 && st.st_mtime <= LatestTime)
        stamp.ModTime = static_cast<std::int64_t>(st.st_mtime);
    stamp.Mode = static_cast<std::uint32_t>(st.st_mode) & (TypeBits | PermissionBits);
    return stamp;
}

std::string FileStampText(const TSkFileStamp& stamp) {
    std::string text = "0";
    if (stamp.ModTime && *stamp.ModTime > 0)
        text += Octal(static_cast<std::uint64_t>(*stamp.ModTime));
    if (stamp.Mode)
        text += ' ' + Octal(*stamp.Mode & (TypeBits | PermissionBits));
    return text;
}

TSkFileStamp ParseFileStamp(const std::uint8_t* begin, const std::uint8_t* end) {
    TSkFileStamp stamp;
    const std::uint8_t* p = begin;
    const std::uint8_t* const timeStart = p;
    const auto time = ReadOctal(p, end, static_cast<std::uint64_t>(LatestTime));
    if (p == timeStart)
        return stamp;
    if (time && *time > 0)
        stamp.ModTime = static_cast<std::int64_t>(*time);
    if (p >= end || *p != ' ')
        return stamp;
    ++p;
    const std::uint8_t* const modeStart = p;
    const auto mode = ReadOctal(p, end, 0177777);
    if (p > modeStart && mode)
        stamp.Mode = static_cast<std::uint32_t>(*mode);
    return stamp;
}

int ApplyFileStamp(int fd, const TSkFileStamp& stamp) {
    int failure = 0;
    if (stamp.ModTime) {
        const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(*stamp.ModTime), 0}};
        if (::futimens(fd, times) != 0)
            failure = errno;
    }
    if (stamp.Mode && (*stamp.Mode & TypeBits) == RegularFile) {
        const std::uint32_t bits = *stamp.Mode & PermissionBits & AllowedBits(fd);
        if (::fchmod(fd, static_cast<mode_t>(bits)) != 0 && failure == 0)
            failure = errno;
    }
    return failure;
}

}  // namespace skcomm
