// Opening a TCP connection within a time limit, with failures given as the Windows network error
// codes (Errors.h has their texts). Internal to the platform layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace skos::detail {

// A dead connection is found out by keep-alive probes after this much silence, one every
// kKeepAliveIntervalS, and given up after kKeepAliveProbes unanswered ones; data that the other
// side does not acknowledge for kUserTimeoutMs ends it too.
inline constexpr int kKeepAliveIdleS = 10;
inline constexpr int kKeepAliveIntervalS = 5;
inline constexpr int kKeepAliveProbes = 3;
inline constexpr unsigned int kUserTimeoutMs = 30000;

// Resolves `host` (a name, or an IPv4 or IPv6 address) and connects to `port` on the first of
// its addresses that accepts, all before `deadline`. A name is looked up on a helper thread, so
// that a slow resolver cannot hold the caller past the deadline. Returns the connected socket
// (non-blocking, close-on-exec, without Nagle's delay, with keep-alive probes; the caller owns
// it), or -1 with the last error set: WSAHOST_NOT_FOUND or WSATRY_AGAIN when the name does not
// resolve, WSAETIMEDOUT when the deadline passed, else the reason the last address refused
// (WSAECONNREFUSED, WSAENETUNREACH, ...).
int ConnectTcp(const std::string& host, std::uint16_t port,
               std::chrono::steady_clock::time_point deadline);

// The Windows code for a failed call on a connected socket (`err` is its errno).
DWORD SocketError(int err);

}  // namespace skos::detail
