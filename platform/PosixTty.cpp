// The POSIX tty device: real serial ports and pseudo-terminals behind a serial handle.
//
// The device is opened raw and non-blocking, and for exclusive use: an advisory flock on the
// device (which also conflicts between two opens in one process, and which root does not bypass)
// plus TIOCEXCL (which keeps other programs that do not take the lock from opening it).
//
// Behind the handle, the device is a small user-space driver: the serial driver core
// (CommDriver.h) keeps the queues, events, error flags and flow control, and TtyBackend connects
// it to the kernel through one I/O thread per open device (TtyIo.h).
//
// The device control block is split in two. What the kernel enforces per byte (speed, data
// bits, parity, stop bits, CTS/RTS flow through CRTSCTS, on a real UART parity checking through
// INPCK) is written to the kernel and read back from it, so GetState reports what the device really
// has. The rest (XON/XOFF flow and its characters, DSR output flow, DTR handshake, RTS toggle, the
// error character, null stripping, DSR sensitivity, fTXContinueOnXoff, the XonLim/XoffLim
// thresholds, the event character) is the core's: it is kept there and reported back as set.
// The kernel's IXON and IXOFF stay off, so the core sees the XON/XOFF bytes; on a real UART
// PARMRK stays on, so breaks and error bytes are always seen.
//
// A pseudo-terminal has no modem lines: its modem status is CTS, DSR and RLSD on (RING off) and
// never changes; DTR and RTS changes do nothing and fail nothing. A break request is passed to
// the kernel, which accepts it on a pseudo-terminal without effect. A pseudo-terminal can have no
// parity or framing errors and receives no breaks, so it runs without error marks (IGNBRK and
// IGNPAR on, PARMRK and INPCK off): with marks on, the kernel's line discipline leaves its raw
// fast path and input slows to a fraction. Parity checking is then the core's setting alone,
// reported back as set.
//
// On a real UART the backend reports transmit-empty itself, once the kernel's output queue has
// drained (a pseudo-terminal's always reads as empty, so there the core's hand-over counts), and
// reads the modem lines afresh when the core is about to report them.
#include <fcntl.h>
#include <linux/major.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Termios.h"
#include "platform/TtyIo.h"
#include "platform/UniqueFd.h"

namespace skos::detail {

namespace {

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

// Whether a character device number is the slave side of a pseudo-terminal (the numbered ones
// under /dev/pts, or an old-style /dev/ttyp*).
bool IsPseudoTerminal(dev_t rdev) {
    const unsigned int maj = major(rdev);
    return (maj >= UNIX98_PTY_SLAVE_MAJOR &&
            maj < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) ||
           maj == PTY_SLAVE_MAJOR;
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

// The device side of the driver core: owns the descriptor and the I/O thread, applies device
// control blocks to the kernel and drives the control lines the core asks for.
class TtyBackend : public CommBackend, public TtyIoSink {
  public:
    TtyBackend(int fd, CommDriver* driver, const TtyIoOptions& options)
        : fd_(fd), driver_(driver), options_(options), io_(fd, this, options) {}
    ~TtyBackend() override { Stop(); }

    bool Start() {
        if (!io_.Start()) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        ControlLinesChanged();  // the lines as the core wants them from the start
        return true;
    }

    // Ends the I/O thread and releases the device. Idempotent.
    void Stop() {
        io_.Stop();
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

    void Wake() { io_.Wake(); }

    // What the kernel holds, merged into `dcb`. False with the last error set.
    bool ReadState(DCB* dcb) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!CheckOpenLocked())
            return false;
        TermiosState t;
        if (!GetTermios(fd_, &t)) {
            SetDeviceError(errno);
            return false;
        }
        TermiosToDcb(t, dcb, options_.errorMarks);
        return true;
    }

    bool IsOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return CheckOpenLocked();
    }

    // ---- CommBackend ----

    bool ApplyState(const DCB& dcb) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!CheckOpenLocked())
            return false;
        TermiosState old;
        if (!GetTermios(fd_, &old)) {
            SetDeviceError(errno);
            return false;
        }
        TermiosState wanted = old;
        DcbToTermios(dcb, &wanted, options_.errorMarks);
        TermiosState got;
        if (!SetTermios(fd_, wanted))
            return RefuseLocked(old, errno);
        if (!GetTermios(fd_, &got))
            return RefuseLocked(old, errno);
        // A driver may round a rate it cannot make or drop hardware flow control instead of
        // failing; either is a refusal of the block.
        if (!TermiosHonours(wanted, got))
            return RefuseLocked(old, EINVAL);
        io_.ConfigureInput((dcb.Flags & DCB_fParity) != 0, dcb.Parity != NOPARITY);
        return true;
    }

    void OutputAvailable() override { io_.WriteNow(); }
    void InputSpaceAvailable() override { io_.ReadNow(); }

    void ControlLinesChanged() override {
        // The wanted levels are read under the lock, so that crossing notifications leave the
        // lines as the core last wanted them.
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0)
            return;
        const ControlOutputs want = driver_->Outputs();
        // A failure here means the device is going; the I/O thread reports that.
        SetModemLines(fd_, want.dtr ? 1 : 0, want.rts ? 1 : 0);
        if (want.breakOn != breakOn_) {
            breakOn_ = want.breakOn;
            ioctl(fd_, want.breakOn ? TIOCSBRK : TIOCCBRK);
        }
    }

    // On a real UART the lines are read now rather than taken from the last look.
    void RefreshModemInputs() override { io_.RefreshLines(); }
    // What the kernel holds is read now rather than when the I/O thread next gets to it.
    void RefreshInput() override { io_.PumpInput(); }
    // The thread that waits for events reads the input itself.
    bool ServeEventWait(HANDLE event) override { return io_.ServeEventWait(event); }
    void InputWanted() override { io_.InputWanted(); }

    void OutputPurged() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0)
            DropKernelOutput(fd_);
    }

    // ---- TtyIoSink ----

    std::size_t InputRoom() override { return driver_->InputRoom(); }
    std::size_t Receive(const BYTE* data, const BYTE* marks, std::size_t count) override {
        return driver_->Receive(data, marks, count);
    }
    void ReceiveBreak() override { driver_->ReceiveBreak(); }
    void ReceiveError(DWORD errors) override {
        if ((errors & CE_RXOVER) != 0)
            driver_->ReportInputOverflow();
        if ((errors & ~CE_RXOVER) != 0)
            driver_->ReceiveError(errors & ~CE_RXOVER);
    }
    std::size_t PeekOutput(BYTE* buf, std::size_t max, std::uint64_t* ticket) override {
        return driver_->PeekOutput(buf, max, ticket);
    }
    void ConsumeOutput(std::size_t count, std::uint64_t ticket) override {
        driver_->ConsumeOutput(count, ticket);
    }
    void OutputDrained() override { driver_->OutputDrained(); }
    bool WantsLines() override {
        if (!options_.modemLines)
            return false;
        constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
        constexpr DWORD kLineFlow = DCB_fOutxCtsFlow | DCB_fOutxDsrFlow | DCB_fDsrSensitivity;
        return (driver_->Mask() & kLineEvents) != 0 || (driver_->State().Flags & kLineFlow) != 0;
    }
    void SetModemInputs(const ModemInputs& inputs) override { driver_->SetModemInputs(inputs); }
    void DeviceLost(DWORD error) override { driver_->DeviceLost(error); }
    bool InputNeedsWatching() override { return driver_->InputNeedsWatching(); }
    std::int64_t CharacterTimeNs() override { return driver_->CharacterTimeNs(); }

  private:
    // Requires mutex_ held. Puts the previous termios back after a failed change and reports the
    // failure: a setting the device cannot take is ERROR_INVALID_PARAMETER.
    bool RefuseLocked(const TermiosState& old, int err) {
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

    std::mutex mutex_;  // guards fd_ and breakOn_
    int fd_;
    bool breakOn_ = false;
    CommDriver* driver_;  // the device's core; outlives the I/O thread (stopped in Stop)
    TtyIoOptions options_;
    TtyIo io_;
};

class PosixTtyDevice : public CommDevice {
  public:
    explicit PosixTtyDevice(std::string path) : CommDevice(std::move(path)) {}
    ~PosixTtyDevice() override { Close(); }

    // Connects the opened descriptor (now owned by the device) to the driver core and starts its
    // I/O thread. False with the last error set.
    bool Start(int fd, const TtyIoOptions& options) {
        backend_ = std::make_shared<TtyBackend>(fd, &Driver(), options);
        Driver().Attach(backend_, BackendTraits{.reportsTxEmpty = options.drainWatch});
        return backend_->Start();
    }

    bool GetState(DCB* dcb) override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        DCB d = Driver().State();
        if (!backend_->ReadState(&d))
            return false;
        d.DCBlength = sizeof(DCB);
        d.Flags |= DCB_fBinary;
        *dcb = d;
        return true;
    }

    bool SetState(const DCB& dcb) override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!backend_->IsOpen())
            return false;
        DCB d = dcb;
        d.DCBlength = sizeof(DCB);
        d.Flags |= DCB_fBinary;
        if (!Driver().SetState(d))
            return false;
        backend_->Wake();  // flow settings and line watching may have changed
        return true;
    }

    bool GetProperties(COMMPROP* p) override {
        if (!backend_->IsOpen())
            return false;
        FillCommonProperties(p);
        p->dwProvSubType = PST_RS232;
        if (TtyIo::kEventWaiterReads)
            p->dwProvSpec1 |= PROVSPEC1_WAITER_READS;
        return true;
    }

    bool Setup(DWORD inQueue, DWORD outQueue) override {
        if (!backend_->IsOpen() || !CommDevice::Setup(inQueue, outQueue))
            return false;
        backend_->Wake();  // the input queue may have more room
        return true;
    }

    bool SetMask(DWORD mask) override {
        if (!backend_->IsOpen() || !CommDevice::SetMask(mask))
            return false;
        backend_->Wake();  // line events may now be wanted, or no longer
        return true;
    }

    void Close() override {
        Driver().Close();
        if (backend_)
            backend_->Stop();
    }

  private:
    std::mutex stateMutex_;  // makes SetState and GetState whole against each other
    std::shared_ptr<TtyBackend> backend_;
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
    // A real UART marks line errors and reports transmit-empty when its own queue has drained;
    // a pseudo-terminal has no line errors and its queue always reads as empty.
    TtyIoOptions options;
    options.errorMarks = !IsPseudoTerminal(st.st_rdev);
    options.drainWatch = options.errorMarks;
    MakeRawTermios(&t, options.errorMarks);
    if (!SetTermios(fd.Get(), t)) {
        SetDeviceError(errno);
        ioctl(fd.Get(), TIOCNXCL);
        return nullptr;
    }
    int lines = 0;
    options.modemLines = ioctl(fd.Get(), TIOCMGET, &lines) == 0;
    auto dev = std::make_shared<PosixTtyDevice>(path);
    if (!dev->Start(fd.Release(), options)) {
        dev->Close();
        return nullptr;
    }
    return dev;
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
