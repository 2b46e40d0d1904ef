#include "platform/RemotePortName.h"

#include <arpa/inet.h>

#include <array>
#include <string_view>

#include "platform/System.h"

namespace skos {

namespace {

struct Scheme {
    std::string_view prefix;
    RemoteProtocol protocol;
};

constexpr std::array<Scheme, 2> kSchemes{{
    {"rfc2217://", RemoteProtocol::rfc2217},
    {"socket://", RemoteProtocol::rawSocket},
}};

// The longest host name the resolver takes (RFC 1035: 253 characters written out).
constexpr std::size_t kMaxHostName = 253;

// Returns a pointer into kSchemes, which lives as long as the program, or null if no prefix fits.
const Scheme* FindScheme(std::string_view name) {
    for (const Scheme& s : kSchemes) {
        if (name.size() >= s.prefix.size() &&
            SameNameIgnoringCase(name.substr(0, s.prefix.size()), s.prefix))
            return &s;
    }
    return nullptr;
}

// The result is false in every case, so a caller can report and leave in one return statement. A
// null `error` drops the text.
bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr)
        *error = why;
    return false;
}

// A decimal number of at most `maxDigits` digits and no sign.
bool ParseDecimal(std::string_view text, std::size_t maxDigits, std::uint64_t* value) {
    // The digit limit also rules out overflow: the callers pass 5 and 9, far below what 64 bits
    // hold. Leading zeros count towards it, so with a limit of 5 "00080" gives 80 but "000080" is
    // refused.
    if (text.empty() || text.size() > maxDigits)
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

bool IsHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// An IPv6 address, optionally followed by "%zone".
bool IsIpv6Address(std::string_view text) {
    const std::size_t percent = text.find('%');
    // Without a '%' the substr takes the whole text. The copy supplies the terminating null that
    // inet_pton needs, and the zone is cut off because inet_pton does not accept one.
    const std::string address(text.substr(0, percent));
    if (percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        if (zone.empty())
            return false;
        for (char c : zone) {
            if (!IsHostNameChar(c))
                return false;
        }
    }
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// HOST:PORT after the scheme; the host is left in out->host, the port in out->port.
bool ParseEndpoint(std::string_view text, RemotePortName* out, std::string* error) {
    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return Fail(error, "the IPv6 address has no closing ']'");
        // For "[::1]:4000" `close` is 4, so the host is the 3 characters "::1" and `rest` is
        // ":4000".
        host = text.substr(1, close - 1);
        if (!IsIpv6Address(host))
            return Fail(error, "'" + std::string(host) + "' is not an IPv6 address");
        rest = text.substr(close + 1);
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:4000"; the colon still in
        // it gives the unbracketed address away.
        const std::size_t colon = text.rfind(':');
        host = text.substr(0, colon == std::string_view::npos ? text.size() : colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        if (host.find(':') != std::string_view::npos)
            return Fail(error, "an IPv6 address must be written in brackets, as [::1]");
        if (host.empty())
            return Fail(error, "no host");
        if (host.size() > kMaxHostName)
            return Fail(error, "the host name is too long");
        for (char c : host) {
            if (!IsHostNameChar(c))
                return Fail(error, "the host '" + std::string(host) + "' has a character " +
                                       "that no host name has");
        }
    }
    // Both branches leave the colon in `rest`, so "[::1]4000" and "host:" both fail here.
    if (rest.empty() || rest.front() != ':' || rest.size() == 1)
        return Fail(error, "no port number (HOST:PORT)");
    std::uint64_t port = 0;
    if (!ParseDecimal(rest.substr(1), 5, &port))
        return Fail(error, "'" + std::string(rest.substr(1)) + "' is not a port number");
    // Five digits reach 99999, so this check must come before the cast to 16 bits, which would
    // turn 65536 into 0.
    if (port < 1 || port > 65535)
        return Fail(error, "port " + std::to_string(port) + " is out of range (1..65535)");
    out->host = std::string(host);
    out->port = static_cast<std::uint16_t>(port);
    return true;
}

bool ParseOptions(std::string_view text, RemotePortName* out, std::string* error) {
    constexpr std::string_view kTimeout = "timeout=";
    // A text shorter than the key just compares unequal, so a bare '?' with nothing after it is
    // refused too.
    if (text.substr(0, kTimeout.size()) != kTimeout)
        return Fail(error, "unknown option '" + std::string(text) + "' (known: timeout=MS)");
    std::uint64_t ms = 0;
    const std::string_view value = text.substr(kTimeout.size());
    if (!ParseDecimal(value, 9, &ms) || ms < 1 || ms > kMaxRemoteTimeoutMs)
        return Fail(error, "timeout '" + std::string(value) + "' is not a number of " +
                               "milliseconds in 1.." + std::to_string(kMaxRemoteTimeoutMs));
    out->timeoutMs = static_cast<std::uint32_t>(ms);
    return true;
}

}  // namespace

bool HasRemoteScheme(const std::string& name) {
    return FindScheme(name) != nullptr;
}

bool ParseRemotePortName(const std::string& name, RemotePortName* out, std::string* error) {
    const Scheme* scheme = FindScheme(name);
    if (scheme == nullptr)
        return Fail(error, "not a remote port name (rfc2217://HOST:PORT or socket://HOST:PORT)");
    // The view is made before substr so that `rest` points into `name`, not into a temporary
    // string.
    std::string_view rest = std::string_view(name).substr(scheme->prefix.size());
    RemotePortName parsed;
    parsed.protocol = scheme->protocol;
    const std::size_t query = rest.find('?');
    if (query != std::string_view::npos) {
        // Options are read before the endpoint, so if both are wrong the option's message is the
        // one reported.
        if (!ParseOptions(rest.substr(query + 1), &parsed, error))
            return false;
        rest = rest.substr(0, query);
    }
    if (!ParseEndpoint(rest, &parsed, error))
        return false;
    *out = parsed;
    return true;
}

std::string RemoteEndpoint(const RemotePortName& name) {
    // ParseEndpoint lets a colon into the host only for a bracketed IPv6 address, so a colon shows
    // that the brackets must be put back: "::1" with port 4000 gives "[::1]:4000".
    const bool v6 = name.host.find(':') != std::string::npos;
    return (v6 ? "[" + name.host + "]" : name.host) + ":" + std::to_string(name.port);
}

}  // namespace skos
