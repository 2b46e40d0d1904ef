/*
 * Runs a real ser2net on two free loopback ports in front of one serial device, for tests of the
 * network side. The constructor picks ports and calls Launch, which writes the configuration,
 * forks the server and watches the kernel's socket table until both ports belong to that very
 * process. A shim preloaded on request works with two files in the same temporary folder: the
 * device log, which the Wait methods poll, and the modem inputs, which SetModemInputs replaces.
 * The child is ended with the object.
 */
#include "support/Ser2net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ProgramPath.h"

namespace sktest {

namespace {

using Clock = std::chrono::steady_clock;

// A loopback port that is free now (it may be taken again before ser2net binds it; Start then
// fails and says so).
std::uint16_t FreePort() {
    // The port is left at 0 in the bind, which makes the kernel choose a free one; getsockname
    // then tells which.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(errno));
    ::close(s);
    return ntohs(a.sin_port);
}

// The inode of the socket listening on 127.0.0.1:`port`, from the kernel's table (connecting
// to find out would count as a client of ser2net); 0 when nothing listens there.
unsigned long ListenerInode(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The inode is the tenth field. State 0A is a listening socket; accepted connections have
        // the same local address and port but another state.
        if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode &&
            local == wanted && state == "0A")
            return inode;
    }
    return 0;
}

// Whether process `pid` holds the socket with `inode`.
bool HoldsSocket(pid_t pid, unsigned long inode) {
    // The links in a process's fd folder read like "socket:[12345]" for sockets.
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    // With an error code the iterator does not throw when the process is already gone: the range
    // is empty and the answer is false.
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor may be closed between listing and reading; the link then comes back empty
        // and does not match.
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError).string() == wanted)
            return true;
    }
    return false;
}

// Who listens on a port ser2net was given.
enum class Listener { nobody, ours, another };

Listener ListenerOf(std::uint16_t port, pid_t ours) {
    const unsigned long inode = ListenerInode(port);
    if (inode == 0)
        return Listener::nobody;
    return HoldsSocket(ours, inode) ? Listener::ours : Listener::another;
}

// Two accepters for one device: RFC 2217 (Telnet) and raw TCP.
std::string ConfigFor(const std::string& device, std::uint16_t telnetPort, std::uint16_t rawPort,
                      const Ser2net::Options& o) {
    // Both accepters get the same connector text, for instance "9600n81" for 9600 baud. The
    // chardelay option is written only to turn the delay off.
    const std::string connector = "  connector: serialdev," + device + "," +
                                  std::to_string(o.baud) + "n81,local\n" +
                                  (o.charDelay ? "" : "  options:\n    chardelay: false\n");
    return "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
           std::to_string(telnetPort) + "\n" + connector +
           "connection: &raw\n  accepter: tcp,127.0.0.1," + std::to_string(rawPort) + "\n" +
           connector;
}

// True only once per process: waitpid gives 0 while it runs and an error after it was collected.
// The callers therefore drop the pid after a true.
bool ExitedOrCollect(pid_t pid, int* status) {
    return ::waitpid(pid, status, WNOHANG) == pid;
}

}  // namespace

std::optional<std::string> FindSer2net() {
    // The sbin folders are often missing from an ordinary user's PATH.
    return SearchPath("ser2net", {"/usr/sbin", "/sbin"});
}

std::string Ser2netMissingMessage() {
    return "ser2net is not installed: the tests against a real RFC 2217 server do not run. "
           "Install the Debian package ser2net (scripts/setup.sh does, as root).";
}

Ser2net::Ser2net(const std::string& device, const Options& options) : dir_("skcomm-ser2net") {
    // A free port can be taken by another test between the look and ser2net's bind: then the
    // ports are chosen again.
    constexpr int kAttempts = 5;
    // Only a false from Launch leads to another attempt; its exceptions end the constructor at
    // once. The destructor does not run then, so Launch has to end or collect its child before it
    // gives up.
    for (int attempt = 1;; ++attempt) {
        telnetPort_ = FreePort();
        // The first port is already released again, so the kernel may offer the same one twice.
        do {
            rawPort_ = FreePort();
        } while (rawPort_ == telnetPort_);
        if (Launch(device, options))
            return;
        if (attempt == kAttempts)
            throw std::runtime_error("ser2net could not listen on free ports: " + Log());
    }
}

bool Ser2net::Launch(const std::string& device, const Options& options) {
    const std::optional<std::string> program = FindSer2net();
    if (!program)
        throw std::runtime_error(Ser2netMissingMessage());
    WriteFile(dir_.File("ser2net.yaml"), ConfigFor(device, telnetPort_, rawPort_, options));
    // Modem inputs start with no bit set, until SetModemInputs replaces the file.
    WriteFile(dir_.File("inputs"), "0\n");
    const std::string log = dir_.File("ser2net.log");
    const std::string config = dir_.File("ser2net.yaml");
    const std::string pidFile = dir_.File("ser2net.pid");
    std::vector<std::string> env = {"SKTEST_PTY_LINES_LOG=" + dir_.File("device.log"),
                                    "SKTEST_PTY_LINES_INPUTS=" + dir_.File("inputs")};
    if (options.modemLines) {
#ifdef SKTEST_PTY_LINES_SHIM
        env.push_back(std::string("LD_PRELOAD=") + SKTEST_PTY_LINES_SHIM);
#else
        throw std::runtime_error("this program is built without the modem-line shim for ser2net");
#endif
    }
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<char*> envp;
    // An inherited LD_PRELOAD is left out, so the child has either the shim's entry alone or none.
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            envp.push_back(*e);
    }
    // envp points into the strings of env, so env must not change from here until the fork.
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* const argv[] = {"ser2net",       "-n",   "-u", "-c", config.c_str(), "-P",
                                pidFile.c_str(), nullptr};
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        // -n: stay in the foreground; -u: no UUCP lock files; -P: a pid file of its own.
        ::execve(program->c_str(), const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Both ports must be held by this child. Just finding a listener would also accept a
        // stranger that took the port first.
        const Listener telnet = ListenerOf(telnetPort_, pid_);
        const Listener raw = ListenerOf(rawPort_, pid_);
        if (telnet == Listener::ours && raw == Listener::ours)
            return true;
        int status = 0;
        // Also reached when execve failed and the child left with 127; the constructor then tries
        // again and finally reports the log.
        if (ExitedOrCollect(pid_, &status)) {
            pid_ = -1;  // it could not bind a port that was taken meanwhile
            return false;
        }
        if (telnet == Listener::another || raw == Listener::another) {
            End(SIGKILL);  // a port was taken meanwhile
            return false;
        }
        if (Clock::now() > deadline) {
            End(SIGKILL);
            throw std::runtime_error("ser2net did not listen within 10 s: " + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Ser2net::~Ser2net() {
    End(SIGTERM);
}

std::string Ser2net::Rfc2217Name(const std::string& suffix) const {
    return "rfc2217://127.0.0.1:" + std::to_string(telnetPort_) + suffix;
}

std::string Ser2net::SocketName(const std::string& suffix) const {
    return "socket://127.0.0.1:" + std::to_string(rawPort_) + suffix;
}

// Sends the signal, waits up to 3 s, then kills for certain, and collects the process in either
// case. Calling it again does nothing, because pid_ is -1 afterwards; kill with that value would
// signal every process it may reach.
void Ser2net::End(int sig) {
    if (pid_ <= 0)
        return;
    ::kill(pid_, sig);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!ExitedOrCollect(pid_, &status)) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

std::string Ser2net::DeviceLog() const {
    return ReadFile(dir_.File("device.log"));
}

// Reads the whole log anew each round and counts the lines that start with prefix, so lines from
// before the call count as well unless ClearDeviceLog was called. The log is looked at at least
// once, even with a timeout of 0.
bool Ser2net::WaitForDeviceLog(const std::string& prefix, int timeoutMs, int count) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::istringstream lines(DeviceLog());
        std::string line;
        int found = 0;
        while (std::getline(lines, line)) {
            if (line.rfind(prefix, 0) == 0)
                ++found;
        }
        if (found >= count)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Only the newest "termios " line counts: if an older one contains the text but a later one does
// not, the wait goes on.
bool Ser2net::WaitForSettings(const std::string& text, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::istringstream lines(DeviceLog());
        std::string line;
        std::string last;
        while (std::getline(lines, line)) {
            if (line.rfind("termios ", 0) == 0)
                last = line;
        }
        if (last.find(text) != std::string::npos)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Ser2net::ClearDeviceLog() {
    WriteFile(dir_.File("device.log"), "");
}

void Ser2net::SetModemInputs(int bits) {
    // Written whole and renamed, so the shim never reads half a number.
    WriteFile(dir_.File("inputs.new"), std::to_string(bits) + "\n");
    // Within one folder, rename swaps the file in one step: a reader opens either the old number
    // or the new one.
    std::rename(dir_.File("inputs.new").c_str(), dir_.File("inputs").c_str());
}

std::string Ser2net::Log() const {
    return ReadFile(dir_.File("ser2net.log"));
}

}  // namespace sktest
