// Names of remote serial ports, reached over TCP:
//
//   rfc2217://HOST:PORT   a serial port behind a terminal server that speaks the Telnet
//                         com-port option (ser2net's "telnet(rfc2217)" accepter, for example)
//   socket://HOST:PORT    raw bytes over a TCP connection (settings are kept locally)
//
// HOST is a host name, an IPv4 address or an IPv6 address in brackets ("[::1]", also with a
// zone: "[fe80::1%eth0]"); PORT is a TCP port number, 1..65535. The scheme is matched without
// regard to case. A name may end in "?timeout=MS": how long connecting, and every wait for the
// server's answer, may take, in milliseconds (1..600000; kDefaultRemoteTimeoutMs otherwise).
#pragma once

#include <cstdint>
#include <string>

namespace skos {

inline constexpr std::uint32_t kDefaultRemoteTimeoutMs = 5000;
inline constexpr std::uint32_t kMaxRemoteTimeoutMs = 600000;

enum class RemoteProtocol { rfc2217, rawSocket };

struct RemotePortName {
    RemoteProtocol protocol = RemoteProtocol::rfc2217;
    std::string host;  // as given, an IPv6 address without its brackets
    std::uint16_t port = 0;
    std::uint32_t timeoutMs = kDefaultRemoteTimeoutMs;
};

// Whether `name` begins with "rfc2217://" or "socket://" (whether or not the rest is valid).
bool HasRemoteScheme(const std::string& name);

// Reads a remote port name. False when it is not a valid one; `*error` (when given) then says
// what is wrong, in a few words ("no port number", "port 0 is out of range", ...).
bool ParseRemotePortName(const std::string& name, RemotePortName* out,
                         std::string* error = nullptr);

// "HOST:PORT", with an IPv6 address in brackets, for messages.
std::string RemoteEndpoint(const RemotePortName& name);

}  // namespace skos
