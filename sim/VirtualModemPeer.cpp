// The simulated modem on end B of a virtual null-modem pair.
//
// The peer holds end B open through the serial API. A reader thread waits for B's events: bytes
// (the computer's writes on A) go to the modem, and a DSR change (A's DTR, by the null-modem
// wiring) is the computer's DTR. B's DTR stays on, so the computer sees DSR (modem ready) while
// the peer runs; carrier is driven on A's RLSD directly, as a modem cable carries it, and ring
// pulses on A's ring indicator.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/Errors.h"
#include "platform/Sync.h"
#include "sim/ModemPeers.h"

namespace sksim {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& port) {
    const skos::DWORD code = skos::GetLastError();
    throw std::runtime_error(what + " on " + port + " failed (" + std::to_string(code) + "), " +
                             skos::SystemErrorText(code));
}

// A manual-reset event, closed with its owner.
class Event {
  public:
    Event() : h_(skos::CreateEventW(nullptr, skos::TRUE, skos::FALSE, nullptr)) {}
    ~Event() { skos::CloseHandle(h_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    skos::HANDLE get() const { return h_; }

  private:
    skos::HANDLE h_;
};

}  // namespace

struct VirtualModemPeer::Impl {
    Impl(skos::VirtualNullModem& w, HayesModemOptions options, std::unique_ptr<FarParty> far)
        : wire(w), port(OpenModemEnd(w.B().Name())) {
        wire.A().DriveRlsd(false);
        modem = std::make_unique<HayesModem>(
            std::move(options),
            HayesModemLines{[this](const std::string& bytes) { Write(bytes); },
                            [this](bool on) { wire.A().DriveRlsd(on); },
                            [this] { wire.A().PulseRing(); }},
            std::move(far));
        reader = std::thread([this] { ReadLoop(); });
    }

    ~Impl() {
        skos::SetEvent(stop.get());
        reader.join();
        // The modem's timer thread may still write to B: it goes before B is closed.
        modem.reset();
        skos::CloseHandle(port);
        wire.A().DriveRlsd(std::nullopt);
    }

    // Opens end B (its default block keeps DTR and RTS on) with reads that return at once with
    // what is there.
    static skos::HANDLE OpenModemEnd(const std::string& name) {
        const skos::HANDLE h =
            skos::CreateFileW(name, skos::GENERIC_READ | skos::GENERIC_WRITE, 0, nullptr,
                              skos::OPEN_EXISTING, skos::FILE_FLAG_OVERLAPPED, 0);
        if (h == skos::INVALID_HANDLE_VALUE)
            Fail("opening the modem end", name);
        // Writes give up after a while rather than hang on a computer end that never reads.
        const skos::COMMTIMEOUTS timeouts{skos::MAXDWORD, 0, 0, 0, 5000};
        if (!skos::SetCommTimeouts(h, &timeouts) ||
            !skos::SetCommMask(h, skos::EV_RXCHAR | skos::EV_DSR)) {
            const skos::DWORD code = skos::GetLastError();
            skos::CloseHandle(h);
            skos::SetLastError(code);
            Fail("setting up the modem end", name);
        }
        return h;
    }

    // Called by the modem, one call at a time.
    void Write(const std::string& bytes) {
        skos::OVERLAPPED ov{};
        ov.hEvent = writeDone.get();
        skos::DWORD written = 0;
        if (!skos::WriteFile(port, bytes.data(), static_cast<skos::DWORD>(bytes.size()), &written,
                             &ov) &&
            skos::GetLastError() == skos::ERROR_IO_PENDING) {
            skos::GetOverlappedResult(port, &ov, &written, skos::TRUE);
        }
    }

    void PassInput() {
        skos::COMSTAT stat{};
        skos::ClearCommError(port, nullptr, &stat);
        while (stat.cbInQue > 0) {
            char buffer[1024];
            skos::OVERLAPPED ov{};
            ov.hEvent = readDone.get();
            skos::DWORD got = 0;
            const skos::DWORD want = std::min<skos::DWORD>(stat.cbInQue, sizeof buffer);
            if (!skos::ReadFile(port, buffer, want, &got, &ov)) {
                if (skos::GetLastError() != skos::ERROR_IO_PENDING ||
                    !skos::GetOverlappedResult(port, &ov, &got, skos::TRUE))
                    return;
            }
            if (got == 0)
                return;
            modem->ComputerSent(buffer, got);
            skos::ClearCommError(port, nullptr, &stat);
        }
    }

    void PassDtr() {
        skos::DWORD status = 0;
        if (skos::GetCommModemStatus(port, &status))
            modem->ComputerDtr((status & skos::MS_DSR_ON) != 0);
    }

    void ReadLoop() {
        PassDtr();
        PassInput();
        const skos::HANDLE waits[2] = {eventDone.get(), stop.get()};
        for (;;) {
            skos::OVERLAPPED ov{};
            ov.hEvent = eventDone.get();
            skos::DWORD mask = 0;
            if (!skos::WaitCommEvent(port, &mask, &ov)) {
                if (skos::GetLastError() != skos::ERROR_IO_PENDING)
                    return;  // the device is gone
                if (skos::WaitForMultipleObjects(2, waits, skos::FALSE, skos::INFINITE) !=
                    skos::WAIT_OBJECT_0) {
                    skos::CancelIoEx(port, &ov);
                    skos::DWORD ignored = 0;
                    skos::GetOverlappedResult(port, &ov, &ignored, skos::TRUE);
                    return;
                }
                skos::DWORD ignored = 0;
                if (!skos::GetOverlappedResult(port, &ov, &ignored, skos::FALSE))
                    return;
            }
            if (mask & skos::EV_DSR)
                PassDtr();
            PassInput();
        }
    }

    skos::VirtualNullModem& wire;
    const skos::HANDLE port;
    Event stop;
    Event eventDone;
    Event readDone;
    Event writeDone;
    std::unique_ptr<HayesModem> modem;
    std::thread reader;
};

VirtualModemPeer::VirtualModemPeer(skos::VirtualNullModem& wire, HayesModemOptions options,
                                   std::unique_ptr<FarParty> farParty)
    : impl_(std::make_unique<Impl>(wire, std::move(options), std::move(farParty))) {}

VirtualModemPeer::~VirtualModemPeer() = default;

HayesModem& VirtualModemPeer::Modem() {
    return *impl_->modem;
}

}  // namespace sksim
