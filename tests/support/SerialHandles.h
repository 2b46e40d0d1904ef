// Serial handles and overlapped records for tests, closed when the test ends (also when an
// assertion ends it early).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/Comm.h"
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

}  // namespace sktest
