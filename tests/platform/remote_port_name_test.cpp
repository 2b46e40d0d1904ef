// Names of remote ports: rfc2217://HOST:PORT and socket://HOST:PORT.
#include <gtest/gtest.h>

#include <string>

#include "platform/RemotePortName.h"

using namespace skos;

// Runs two tables of names through ParseRemotePortName, one of names it accepts and one of names
// it refuses. An accepted name is checked field by field and then turned back into text by
// RemoteEndpoint; a refused one must give a fitting message and leave the result as it was.
// HasRemoteScheme is tried beside the parser, since it looks at the start of a name and not at
// whether the rest is valid.
TEST(RemotePortName, ReadsHostPortAndOptions) {
    struct Case {
        const char* name;
        RemoteProtocol protocol;
        const char* host;
        std::uint16_t port;
        // Milliseconds. Rows without a timeout option expect kDefaultRemoteTimeoutMs;
        // "?timeout=250" expects 250.
        std::uint32_t timeoutMs;
        // RemoteEndpoint restores the brackets that parsing takes off an IPv6 host: "::1" with
        // port 4001 gives "[::1]:4001". Options are left out.
        const char* endpoint;
    } cases[] = {
        {"rfc2217://127.0.0.1:2000", RemoteProtocol::rfc2217, "127.0.0.1", 2000,
         kDefaultRemoteTimeoutMs, "127.0.0.1:2000"},
        {"socket://device-server.lab.example:65535", RemoteProtocol::rawSocket,
         "device-server.lab.example", 65535, kDefaultRemoteTimeoutMs,
         "device-server.lab.example:65535"},
        {"RFC2217://localhost:1", RemoteProtocol::rfc2217, "localhost", 1, kDefaultRemoteTimeoutMs,
         "localhost:1"},
        {"rfc2217://[::1]:4001", RemoteProtocol::rfc2217, "::1", 4001, kDefaultRemoteTimeoutMs,
         "[::1]:4001"},
        {"socket://[fe80::1%eth0]:23", RemoteProtocol::rawSocket, "fe80::1%eth0", 23,
         kDefaultRemoteTimeoutMs, "[fe80::1%eth0]:23"},
        {"rfc2217://10.0.0.7:7001?timeout=250", RemoteProtocol::rfc2217, "10.0.0.7", 7001, 250,
         "10.0.0.7:7001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(HasRemoteScheme(c.name));
        RemotePortName n;
        std::string error;
        ASSERT_TRUE(ParseRemotePortName(c.name, &n, &error)) << error;
        EXPECT_EQ(n.protocol, c.protocol);
        EXPECT_EQ(n.host, c.host);
        EXPECT_EQ(n.port, c.port);
        EXPECT_EQ(n.timeoutMs, c.timeoutMs);
        EXPECT_EQ(RemoteEndpoint(n), c.endpoint);
    }
}

TEST(RemotePortName, RefusesMalformedNamesWithAReason) {
    struct Case {
        const char* name;
        const char* reason;  // a part of the message
    } cases[] = {
        {"rfc2217://127.0.0.1", "no port number"},
        {"rfc2217://127.0.0.1:", "no port number"},
        {"rfc2217://:4000", "no host"},
        {"rfc2217://host:0", "out of range"},
        {"rfc2217://host:65536", "out of range"},
        {"rfc2217://host:123456", "not a port number"},
        {"rfc2217://host:+80", "not a port number"},
        {"rfc2217://host:80/", "not a port number"},
        {"rfc2217://::1:4000", "brackets"},
        {"rfc2217://[::1:4000", "closing"},
        {"rfc2217://[not-v6]:4000", "not an IPv6 address"},
        {"rfc2217://[::1]4000", "no port number"},
        {"rfc2217://user@host:4000", "character"},
        {"rfc2217://ho st:4000", "character"},
        {"rfc2217://host:4000?timeout=0", "timeout"},
        {"rfc2217://host:4000?timeout=600001", "timeout"},
        {"rfc2217://host:4000?speed=9600", "unknown option"},
        {"telnet://host:4000", "not a remote port name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemotePortName n;
        // No name in the table carries port 7, so a parser that stores a port before it finds the
        // fault changes this value and is caught below.
        n.port = 7;
        std::string error;
        EXPECT_FALSE(ParseRemotePortName(c.name, &n, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(n.port, 7) << "a refused name leaves the result alone";
    }
    EXPECT_FALSE(HasRemoteScheme("/dev/ttyS0"));
    EXPECT_FALSE(HasRemoteScheme("COM3"));
    // One slash after the colon is not enough; the scheme needs "://".
    EXPECT_FALSE(HasRemoteScheme("rfc2217:/host:1"));
}
