// The POSIX tty device: real serial ports and pseudo-terminals behind a serial handle.
//
// The device is opened raw and non-blocking, and for exclusive use: an advisory flock on the
// device (which also conflicts between two opens in one process, and which root does not bypass)
// plus TIOCEXCL (which keeps other programs that do not take the lock from opening it).
//
// The device control block is split in two. Everything termios can hold (speed, data bits,
// parity, stop bits, CTS/RTS flow, XON/XOFF flow and characters, parity checking) is written to
// the kernel and read back from it, so GetState reports what the device really has. Linux has no
// direct equivalent for DSR output flow, DTR handshake, RTS toggle, the error character, null
// stripping, DSR sensitivity, fTXContinueOnXoff and the XonLim/XoffLim thresholds: these are
// accepted, kept with the device (the driver-side state) and reported back as set. The device's
// user-space driver (its I/O thread with driver-side queues, added with the data path) enforces
// them; DTR and RTS in handshake or toggle mode are likewise left to that I/O path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Termios.h"

namespace skos::detail {

namespace {

// Closes the descriptor it owns.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The error of a failed ioctl on an open device: the device gone (a hung-up tty, an unplugged
// adapter) is "device not connected"; the rest as errno says.
DWORD SetDeviceError(int err) {
    if (err == EIO || err == ENODEV || err == ENXIO) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return SetLastErrorFromErrno(err);
}

// Whether a character device number belongs to a tty driver, as the kernel's list of tty drivers
// says (lines "name node major minor-range type"). Without that list every character device
// counts as one: telling otherwise would mean opening it.
bool IsTtyDeviceNumber(dev_t rdev) {
    std::ifstream drivers("/proc/tty/drivers");
    if (!drivers)
        return true;
    const unsigned int maj = major(rdev);
    const unsigned int min = minor(rdev);
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name, node, range;
        unsigned int driverMajor = 0;
        if (!(fields >> name >> node >> driverMajor >> range) || driverMajor != maj)
            continue;
        unsigned int first = 0;
        unsigned int last = 0;
        const auto dash = range.find('-');
        try {
            first = static_cast<unsigned int>(std::stoul(range.substr(0, dash)));
            last = dash == std::string::npos
                       ? first
                       : static_cast<unsigned int>(std::stoul(range.substr(dash + 1)));
        } catch (const std::exception&) {
            continue;
        }
        if (min >= first && min <= last)
            return true;
    }
    return false;
}

// Checks that `path` names a character device without opening it. False with the last error set:
// ERROR_FILE_NOT_FOUND when nothing is there, ERROR_NOT_SUPPORTED for anything else.
bool StatCharDevice(const std::string& path, struct stat* st) {
    if (::stat(path.c_str(), st) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISCHR(st->st_mode)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return true;
}

class PosixTtyDevice : public CommDevice {
  public:
    PosixTtyDevice(std::string path, int fd) : CommDevice(std::move(path)), fd_(fd) {}
    ~PosixTtyDevice() override { Close(); }

    bool GetState(DCB* dcb) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!CheckOpenLocked())
            return false;
        TermiosState t;
        if (!GetTermios(fd_, &t)) {
            SetDeviceError(errno);
            return false;
        }
        DCB d = dcb_;
        TermiosToDcb(t, &d);
        d.DCBlength = sizeof(DCB);
        *dcb = d;
        return true;
    }

    bool SetState(const DCB& dcb) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!CheckOpenLocked())
            return false;
        TermiosState old;
        if (!GetTermios(fd_, &old)) {
            SetDeviceError(errno);
            return false;
        }
        TermiosState wanted = old;
        DcbToTermios(dcb, &wanted);
        TermiosState got;
        if (!SetTermios(fd_, wanted))
            return Refuse(old, errno);
        if (!GetTermios(fd_, &got))
            return Refuse(old, errno);
        // A driver may round a rate it cannot make or drop hardware flow control instead of
        // failing; either is a refusal of the block.
        if (!TermiosHonours(wanted, got))
            return Refuse(old, EINVAL);
        if (!SetModemLines(
                fd_, LineRequest(DcbDtrControl(dcb), DTR_CONTROL_ENABLE, DTR_CONTROL_DISABLE),
                LineRequest(DcbRtsControl(dcb), RTS_CONTROL_ENABLE, RTS_CONTROL_DISABLE))) {
            return Refuse(old, errno);
        }
        dcb_ = dcb;
        dcb_.DCBlength = sizeof(DCB);
        dcb_.Flags |= DCB_fBinary;
        return true;
    }

    bool GetProperties(COMMPROP* p) override {
        if (!CheckOpen())
            return false;
        FillCommonProperties(p);
        p->dwProvSubType = PST_RS232;
        p->dwProvCapabilities = PCF_DTRDSR | PCF_RTSCTS | PCF_RLSD | PCF_PARITY_CHECK |
                                PCF_XONXOFF | PCF_SETXCHAR | PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS |
                                PCF_SPECIALCHARS;
        return true;
    }

    bool Setup(DWORD inQueue, DWORD outQueue) override {
        return CheckOpen() && CommDevice::Setup(inQueue, outQueue);
    }

    bool SetMask(DWORD mask) override { return CheckOpen() && CommDevice::SetMask(mask); }

    void Close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0)
            return;
        // The exclusive flag stays with the tty while anything else keeps it open (the master
        // of a pseudo-terminal): clear it so that the next open is not refused.
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    // -1 (leave to the driver), 1 (raise) or 0 (lower) for a DTR or RTS control mode.
    static int LineRequest(DWORD mode, DWORD enable, DWORD disable) {
        if (mode == enable)
            return 1;
        if (mode == disable)
            return 0;
        return -1;
    }

    // Requires mutex_ held. Puts the previous termios back after a failed change and reports the
    // failure: a setting the device cannot take is ERROR_INVALID_PARAMETER.
    bool Refuse(const TermiosState& old, int err) {
        SetTermios(fd_, old);
        if (err == EINVAL || err == ERANGE) {
            SetLastError(ERROR_INVALID_PARAMETER);
        } else {
            SetDeviceError(err);
        }
        return false;
    }

    bool CheckOpenLocked() {
        if (fd_ >= 0)
            return true;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }

    bool CheckOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return CheckOpenLocked();
    }

    std::mutex mutex_;  // guards fd_ and dcb_
    int fd_;
    // The block last set; before any, the one a freshly opened device has.
    DCB dcb_ = DefaultDcb();
};

}  // namespace

std::shared_ptr<CommDevice> OpenTtyDevice(const std::string& path) {
    struct stat st {};
    if (!StatCharDevice(path, &st))
        return nullptr;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        const int err = errno;
        // A device node without hardware behind it (a ttyS<k> with no UART) is no device.
        if (err == EIO || err == ENXIO || err == ENODEV) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        } else {
            SetLastErrorFromErrno(err);  // EACCES, and EBUSY for an exclusive tty: access denied
        }
        return nullptr;
    }
    TermiosState t;
    if (!GetTermios(fd.Get(), &t)) {
        SetLastError(errno == ENOTTY || errno == EINVAL ? ERROR_NOT_SUPPORTED
                                                        : ErrorFromErrno(errno));
        return nullptr;
    }
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return nullptr;
    }
    if (ioctl(fd.Get(), TIOCEXCL) != 0) {
        SetDeviceError(errno);
        return nullptr;
    }
    MakeRawTermios(&t);
    if (!SetTermios(fd.Get(), t)) {
        SetDeviceError(errno);
        ioctl(fd.Get(), TIOCNXCL);
        return nullptr;
    }
    return std::make_shared<PosixTtyDevice>(path, fd.Release());
}

bool TtyDefaultConfig(const std::string& path, DCB* dcb) {
    struct stat st {};
    if (!StatCharDevice(path, &st))
        return false;
    if (!IsTtyDeviceNumber(st.st_rdev)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    *dcb = CommDevice::DefaultDcb();
    return true;
}

}  // namespace skos::detail
