// The skcomm program on remote ports, run as a user runs it: cat and probe through ser2net, a
// ZMODEM send to rz behind ser2net, and the messages for a server that is not there and for a
// name that is not valid.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/Program.h"
#include "support/Pty.h"
#include "support/Ser2net.h"
#include "support/TempFiles.h"

namespace {

using namespace std::chrono_literals;
using sktest::RunResult;
using sktest::RunSkcomm;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A loopback port nobody listens on.
std::string ClosedPort() {
    // The socket is bound but never put into the listening state, and closed before the number is
    // returned, so a connection to that port is refused at once instead of timing out.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname then writes the chosen port back into the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    // The kernel gives the port in network byte order, so it is turned round before it is printed.
    return std::to_string(ntohs(a.sin_port));
}

TEST(RemoteCli, CatTalksThroughSer2net) {
    SKTEST_SKIP_WITHOUT_SER2NET();
    sktest::PtyPair pty;
    sktest::Ser2net server(pty.SlavePath());
    // The same exchange runs over both kinds of name. Byte 0xFF starts a command in the Telnet
    // protocol that RFC 2217 builds on and must be doubled there, while a raw socket passes it as
    // it is; in both cases a single 0xFF has to arrive.
    for (const std::string& name : {server.Rfc2217Name(), server.SocketName()}) {
        SCOPED_TRACE(name);
        // The shell's printf turns \377 (octal) into byte 0xFF. Its input ends right after that,
        // and --idle 1000 keeps cat open long enough to receive the answer.
        const std::string command = "printf 'hello \\377' | " + std::string(SKCOMM_APP_PATH) +
                                    " cat " + name + " --baud 115200 --idle 1000 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        // Six characters with the space and the 0xFF make 7 bytes. Reading them before answering
        // also proves that the whole path to the device is open, so the answer is not sent too
        // early.
        EXPECT_EQ(sktest::ReadFd(pty.MasterFd(), 7), "hello \xFF");
        ASSERT_EQ(write(pty.MasterFd(), "world\xFF", 6), 6);
        std::string out;
        std::array<char, 256> buf{};
        std::size_t n;
        // The loop ends when the pipe closes, that is when cat has ended by itself after its idle
        // time.
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        // The status of a shell pipeline is that of its last command, so this is the status of cat
        // and not of printf.
        const int st = pclose(p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
        EXPECT_EQ(out, "world\xFF");
        std::this_thread::sleep_for(200ms);  // ser2net lets the device go
    }
}

TEST(RemoteCli, ProbeShowsWhatTheServerTook) {
    SKTEST_SKIP_WITHOUT_SER2NET();
    sktest::PtyPair pty;
    sktest::Ser2net server(pty.SlavePath());
    const RunResult r =
        RunSkcomm("probe " + server.Rfc2217Name() + " --baud 38400 --parity even", true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "baud      38400\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "parity    even\n")) << r.out;
    // Read from the terminal itself, this shows that the server applied the speed and did not
    // merely confirm it. Parity cannot be checked this way, as a pseudo-terminal does not keep it.
    EXPECT_EQ(pty.SlaveSettings().ospeed, 38400u);
}

TEST(RemoteCli, SendsByZmodemToRzBehindSer2net) {
    SKTEST_SKIP_WITHOUT_SER2NET();
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::PtyPair pty;
    sktest::Ser2net server(pty.SlavePath());
    sktest::TempDir ours("skcomm-rcli-ours");
    sktest::TempDir theirs("skcomm-rcli-theirs");
    // 200 * 1024 + 17 is 204817 bytes, so the file does not end on a 1024-byte boundary and its
    // last block is a partial one.
    const std::string data = sktest::RandomBytes(200 * 1024 + 17, 70);
    sktest::WriteFile(ours.Path() / "remote.bin", data);
    // rz sits on the master side, in the place of the device behind the server, and is started
    // before the sender so that somebody answers the first frames.
    sktest::LrzszProcess rz("rz", {}, pty.MasterFd(), theirs.Path().string());
    sktest::SkcommProcess program({"send", server.Rfc2217Name(), "--protocol", "zmodem",
                                   "--timeout", "2500", "--max-errors", "10",
                                   ours.File("remote.bin")});
    ASSERT_TRUE(program.Started());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!program.Exited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The outcome is noted before Finish(), which is told to interrupt a program that is still
    // running; afterwards one could no longer tell whether it had ended by itself.
    const bool ended = program.Exited();
    const int status = program.Finish(ended ? 0 : SIGINT);
    const std::string out = program.Rest() + program.Errors();
    EXPECT_TRUE(ended) << out;
    EXPECT_EQ(status, 0) << out << "\n" << rz.Log();
    EXPECT_TRUE(Contains(out, "skcomm send: transfer completed (exit code 0)")) << out;
    const auto path = theirs.Path() / "remote.bin";
    // The sender can be done slightly before rz has written its last bytes to disk. The result of
    // the wait is not needed, since the comparison below fails anyway if the file stays short.
    sktest::WaitUntil([&] { return sktest::ReadFile(path).size() == data.size(); }, 2s);
    EXPECT_TRUE(sktest::ReadFile(path) == data) << "the file arrived changed";
}

TEST(RemoteCli, SaysWhichServerCannotBeReachedAndWhy) {
    const std::string port = ClosedPort();
    const RunResult refused = RunSkcomm("probe rfc2217://127.0.0.1:" + port, true);
    EXPECT_EQ(refused.status, 1);
    // The whole output is compared, so nothing else may be printed. The numbers are those of
    // Windows sockets, 10061 for a refused connection and 11001 below for an unknown host,
    // whatever the system's own errno is.
    EXPECT_EQ(refused.out, "Can't open specified device rfc2217://127.0.0.1:" + port +
                               " (Error 10061, No connection could be made because the target "
                               "machine actively refused it.)\n");
    // A DNS label longer than 63 characters: refused by the resolver without asking a server.
    const std::string unknownHost = "socket://" + std::string(64, 'x') + ".invalid:4000";
    const RunResult unknown = RunSkcomm("cat " + unknownHost + " < /dev/null", true);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(Contains(unknown.out, unknownHost + " (Error 11001, No such host is known.)"))
        << unknown.out;
    struct Case {
        const char* port;
        const char* says;
    } malformed[] = {
        {"rfc2217://127.0.0.1", "PORT 'rfc2217://127.0.0.1': no port number (HOST:PORT)"},
        {"socket://host:99999", "PORT 'socket://host:99999': port 99999 is out of range"},
        {"rfc2217://::1:4000", "must be written in brackets"},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.port);
        const RunResult r = RunSkcomm(std::string("probe '") + c.port + "'", true);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(r.out, c.says)) << r.out;
    }
}

}  // namespace
