// The port party holds its port open through the serial API. A reader thread takes what
// arrives (reads that return as soon as bytes are there, or after a short wait, so that the
// thread sees the stop) and passes it to the caller; the modem's own thread writes what the
// caller sent, waiting while the port's output is full (back-pressure on the caller).
#include "sim/PortParty.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/Comm.h"
#include "platform/Errors.h"
#include "platform/Sync.h"

namespace sksim {

namespace {

class PortParty final : public FarParty {
  public:
    explicit PortParty(const std::string& name)
        : port_(skos::CreateFileW(name, skos::GENERIC_READ | skos::GENERIC_WRITE, 0, nullptr,
                                  skos::OPEN_EXISTING, 0, 0)) {
        if (port_ == skos::INVALID_HANDLE_VALUE)
            Fail("opening", name);
        // Reads end as soon as a byte is there, or after 100 ms; writes give up after 10 s
        // rather than hang on a far computer that never reads.
        const skos::COMMTIMEOUTS timeouts{skos::MAXDWORD, skos::MAXDWORD, 100, 0, 10000};
        if (!skos::SetCommTimeouts(port_, &timeouts)) {
            const skos::DWORD code = skos::GetLastError();
            skos::CloseHandle(port_);
            skos::SetLastError(code);
            Fail("setting up", name);
        }
        reader_ = std::thread([this] { ReadLoop(); });
    }

    ~PortParty() override {
        stop_ = true;
        reader_.join();
        skos::CloseHandle(port_);
    }

    PortParty(const PortParty&) = delete;
    PortParty& operator=(const PortParty&) = delete;

    void Connected(std::function<void(const std::string&)> toCaller) override {
        std::lock_guard<std::mutex> lock(mutex_);
        toCaller_ = std::move(toCaller);
    }

    void Received(const std::string& bytes) override {
        skos::DWORD written = 0;
        skos::WriteFile(port_, bytes.data(), static_cast<skos::DWORD>(bytes.size()), &written,
                        nullptr);
    }

    void Disconnected() override {
        std::lock_guard<std::mutex> lock(mutex_);
        toCaller_ = nullptr;
    }

  private:
    [[noreturn]] static void Fail(const std::string& what, const std::string& port) {
        const skos::DWORD code = skos::GetLastError();
        throw std::runtime_error(what + " the far party's port " + port + " failed (" +
                                 std::to_string(code) + "), " + skos::SystemErrorText(code));
    }

    void ReadLoop() {
        char buffer[4096];
        while (!stop_) {
            skos::DWORD got = 0;
            if (!skos::ReadFile(port_, buffer, sizeof buffer, &got, nullptr))
                return;  // the device is gone
            if (got == 0)
                continue;
            // Under the lock: the caller's path is valid only until Disconnected returns (and
            // it never waits, so Disconnected is not held up for long).
            std::lock_guard<std::mutex> lock(mutex_);
            if (toCaller_)
                toCaller_(std::string(buffer, got));
        }
    }

    const skos::HANDLE port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::function<void(const std::string&)> toCaller_;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<FarParty> MakePortParty(const std::string& port) {
    return std::make_unique<PortParty>(port);
}

}  // namespace sksim
