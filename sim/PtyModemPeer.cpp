// The simulated modem behind a new pseudo-terminal pair.
//
// The modem sits on the master side; a program opens the slave. A pseudo-terminal has no modem
// lines, so the program's open and close stand for DTR: while no program holds the slave open
// the master reports hang-up continuously, so the reader thread then only looks every 50 ms
// (a short sleep on its stop descriptor) whether a program has opened the device, and while a
// program has it open it sleeps in poll until bytes, the hang-up or the stop arrive.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/UniqueFd.h"
#include "sim/ModemPeers.h"

namespace sksim {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("cannot make a pseudo-terminal for the modem: " + what + ": " +
                             std::strerror(errno));
}

// How often a closed device is looked at for a new program.
constexpr int kOpenCheckMs = 50;
// How long a write waits for a program that does not read before the bytes are dropped.
constexpr auto kWriteGiveUp = std::chrono::seconds(2);

}  // namespace

struct PtyModemPeer::Impl {
    Impl(HayesModemOptions options, std::unique_ptr<FarParty> far,
         std::function<void(bool)> changed)
        : programChanged(std::move(changed)) {
        master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        if (master.Get() < 0)
            Fail("posix_openpt");
        if (grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0)
            Fail("grantpt/unlockpt");
        char name[128];
        if (ptsname_r(master.Get(), name, sizeof name) != 0)
            Fail("ptsname_r");
        path = name;
        // Raw mode for the device (on the master, termios calls act on the slave's settings),
        // so the line discipline neither echoes nor edits nor translates.
        struct termios t {};
        if (tcgetattr(master.Get(), &t) != 0)
            Fail("tcgetattr");
        cfmakeraw(&t);
        if (tcsetattr(master.Get(), TCSANOW, &t) != 0)
            Fail("tcsetattr");
        // Opening and closing the slave once puts the master in its hang-up state, which it
        // leaves when a program opens the device.
        const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            Fail("open " + path);
        ::close(slave);
        wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake.Get() < 0)
            Fail("eventfd");

        HayesModemLines lines;
        lines.send = [this](const std::string& bytes) { Write(bytes); };
        modem = std::make_unique<HayesModem>(std::move(options), std::move(lines), std::move(far));
        // The modem starts with DTR on, as the first program will set it: only a close (a drop)
        // and the next open change it.
        reader = std::thread([this] { ReadLoop(); });
    }

    ~Impl() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
        reader.join();
        modem.reset();
    }

    // Called by the modem, one call at a time. Bytes for a device no program has open are
    // dropped: the next program would otherwise read them as stale output.
    void Write(const std::string& bytes) {
        std::size_t done = 0;
        const auto giveUp = std::chrono::steady_clock::now() + kWriteGiveUp;
        while (done < bytes.size() && programOpen.load()) {
            const ssize_t n = ::write(master.Get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return;
            if (std::chrono::steady_clock::now() >= giveUp)
                return;
            struct pollfd p = {master.Get(), POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
    }

    // True when the stop descriptor fired within `timeoutMs`.
    bool Stopping(int timeoutMs) {
        struct pollfd p = {wake.Get(), POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void ProgramChanged(bool opened) {
        if (!opened) {
            programOpen = false;
            // What the program left unread is gone with it.
            tcflush(master.Get(), TCIOFLUSH);
        } else {
            programOpen = true;
        }
        modem->ComputerDtr(opened);
        if (programChanged)
            programChanged(opened);
    }

    void ReadLoop() {
        for (;;) {
            if (!programOpen.load()) {
                if (Stopping(kOpenCheckMs))
                    return;
                struct pollfd p = {master.Get(), POLLIN, 0};
                if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0)
                    ProgramChanged(true);
                continue;
            }
            struct pollfd fds[2] = {{master.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents & POLLIN) {
                char buffer[4096];
                const ssize_t n = ::read(master.Get(), buffer, sizeof buffer);
                if (n > 0) {
                    modem->ComputerSent(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                ProgramChanged(false);  // EIO: the last program has closed the device
                continue;
            }
            if (fds[0].revents & (POLLHUP | POLLERR))
                ProgramChanged(false);
        }
    }

    const std::function<void(bool)> programChanged;
    skos::UniqueFd master;
    skos::UniqueFd wake;
    std::string path;
    std::atomic<bool> programOpen{false};
    std::unique_ptr<HayesModem> modem;
    std::thread reader;
};

PtyModemPeer::PtyModemPeer(HayesModemOptions options, std::unique_ptr<FarParty> farParty,
                           std::function<void(bool opened)> programChanged)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(farParty),
                                   std::move(programChanged))) {}

PtyModemPeer::~PtyModemPeer() = default;

const std::string& PtyModemPeer::DevicePath() const {
    return impl_->path;
}

HayesModem& PtyModemPeer::Modem() {
    return *impl_->modem;
}

}  // namespace sksim
