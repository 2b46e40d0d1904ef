// Serial handles and overlapped records for tests, closed when the test ends (also when an
// assertion ends it early).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Sync.h"

namespace sktest {

inline skos::HANDLE OpenPort(const std::string& name) {
    return skos::CreateFileW(name, skos::GENERIC_READ | skos::GENERIC_WRITE, 0, nullptr,
                             skos::OPEN_EXISTING, skos::FILE_FLAG_OVERLAPPED, 0);
}

class OpenedPort {
  public:
    explicit OpenedPort(const std::string& name)
        : h_(OpenPort(name)), error_(skos::GetLastError()) {}
    ~OpenedPort() {
        if (h_ != skos::INVALID_HANDLE_VALUE)
            skos::CloseHandle(h_);
    }
    OpenedPort(const OpenedPort&) = delete;
    OpenedPort& operator=(const OpenedPort&) = delete;

    skos::HANDLE get() const { return h_; }
    bool ok() const { return h_ != skos::INVALID_HANDLE_VALUE; }
    skos::DWORD error() const { return error_; }
    skos::BOOL Close() {
        const skos::BOOL r = skos::CloseHandle(h_);
        h_ = skos::INVALID_HANDLE_VALUE;
        return r;
    }

  private:
    skos::HANDLE h_;
    skos::DWORD error_;
};

// An overlapped record with its own manual-reset completion event.
class Overlapped {
  public:
    Overlapped() : ov_{} {
        ov_.hEvent = skos::CreateEventW(nullptr, skos::TRUE, skos::FALSE, nullptr);
    }
    ~Overlapped() { skos::CloseHandle(ov_.hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    skos::OVERLAPPED* get() { return &ov_; }
    skos::HANDLE event() const { return ov_.hEvent; }
    bool Signaled(skos::DWORD waitMs = 0) const {
        return skos::WaitForSingleObject(ov_.hEvent, waitMs) == skos::WAIT_OBJECT_0;
    }

  private:
    skos::OVERLAPPED ov_;
};

// Writes all of `bytes` with one blocking write; false when it fails or takes fewer.
inline bool WritePort(skos::HANDLE h, const std::string& bytes) {
    skos::DWORD written = 0;
    return skos::WriteFile(h, bytes.data(), static_cast<skos::DWORD>(bytes.size()), &written,
                           nullptr) == skos::TRUE &&
           written == bytes.size();
}

// Reads until `count` bytes have come or a read brings nothing (the handle's timeouts decide how
// long a read waits).
inline std::string ReadPort(skos::HANDLE h, std::size_t count) {
    std::string got;
    std::string buf(65536, '\0');
    while (got.size() < count) {
        skos::DWORD n = 0;
        const auto want = static_cast<skos::DWORD>(std::min(buf.size(), count - got.size()));
        if (!skos::ReadFile(h, buf.data(), want, &n, nullptr) || n == 0)
            break;
        got.append(buf.data(), n);
    }
    return got;
}

// A new device's block (CommDevice::DefaultDcb) with this framing and these flags added.
inline skos::DCB Framing(skos::DWORD baud, skos::BYTE bits, skos::BYTE parity, skos::BYTE stop,
                         skos::DWORD flags = 0) {
    skos::DCB d = skos::detail::CommDevice::DefaultDcb();
    d.BaudRate = baud;
    d.ByteSize = bits;
    d.Parity = parity;
    d.StopBits = stop;
    d.Flags |= flags;
    return d;
}

// Makes reads complete as soon as a byte is there, or after `ms` without one.
inline bool ReadsWaitForAByte(skos::HANDLE h, skos::DWORD ms = 5000) {
    skos::COMMTIMEOUTS t{skos::MAXDWORD, skos::MAXDWORD, ms, 0, 0};
    return skos::SetCommTimeouts(h, &t) == skos::TRUE;
}

// Waits with WaitCommEvent (the handle's mask must have them) until every event of `wanted` has
// come, or `timeoutMs` has passed; returns the events seen.
inline skos::DWORD AwaitEvents(skos::HANDLE h, skos::DWORD wanted, int timeoutMs = 5000) {
    skos::DWORD seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((seen & wanted) != wanted && std::chrono::steady_clock::now() < deadline) {
        Overlapped ov;
        skos::DWORD events = 0;
        if (!skos::WaitCommEvent(h, &events, ov.get()) &&
            skos::GetLastError() != skos::ERROR_IO_PENDING)
            break;
        if (!ov.Signaled(static_cast<skos::DWORD>(timeoutMs))) {
            skos::CancelIoEx(h, ov.get());
            break;
        }
        skos::DWORD n = 0;
        if (skos::GetOverlappedResult(h, ov.get(), &n, skos::FALSE))
            seen |= events;
    }
    return seen;
}

}  // namespace sktest
