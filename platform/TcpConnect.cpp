/*
 * Opens a TCP connection under one absolute deadline that the name lookup and all connection
 * attempts share. ConnectTcp gets a list of addresses from Resolve and tries them in order with
 * ConnectOne until one connects. Inside, failures travel as errno values or resolver codes and are
 * turned into Windows codes just before they are stored as the last error.
 */
#include "platform/TcpConnect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/UniqueFd.h"

namespace skos::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A copy of one resolver result that stays valid after freeaddrinfo releases the list.
struct Address {
    int family = 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::vector<Address> CopyAddresses(const addrinfo* list) {
    std::vector<Address> out;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        address.family = a->ai_family;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        out.push_back(address);
    }
    return out;
}

// `err` matters only for EAI_SYSTEM, where the resolver leaves the real reason in errno.
DWORD ResolverError(int status, int err) {
    switch (status) {
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EAI_SYSTEM:
            return ErrorFromErrno(err);
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return WSANO_DATA;
        default:
            return WSAHOST_NOT_FOUND;
    }
}

// On a zero return the caller owns *result and must release it with freeaddrinfo.
int LookUp(const std::string& host, const std::string& service, int flags, addrinfo** result) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return getaddrinfo(host.c_str(), service.c_str(), &hints, result);
}

// A name lookup on a helper thread of its own. The thread owns a share of the state, so a caller
// that gives up at its deadline leaves it to finish and clean up alone.
struct Lookup {
    // Guards all the fields below, which the helper thread writes and the waiting caller reads.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    int err = 0;
    std::vector<Address> addresses;
};

// The addresses of `host`, or none with the last error set.
std::vector<Address> Resolve(const std::string& host, std::uint16_t port,
                             Clock::time_point deadline) {
    const std::string service = std::to_string(port);
    addrinfo* numeric = nullptr;
    // A literal address is parsed here without any name lookup, so it needs no helper thread. Any
    // failure falls through to the full lookup.
    const int status = LookUp(host, service, AI_NUMERICHOST, &numeric);
    if (status == 0) {
        std::vector<Address> out = CopyAddresses(numeric);
        freeaddrinfo(numeric);
        return out;
    }
    auto lookup = std::make_shared<Lookup>();
    // The strings are captured by value because the thread may outlive the call, and with it the
    // caller's host.
    std::thread([lookup, host, service] {
        addrinfo* list = nullptr;
        const int s = LookUp(host, service, 0, &list);
        // Taken before the calls below can change it, and handed over through the shared state
        // because errno is separate for each thread.
        const int err = errno;
        std::vector<Address> found;
        if (s == 0) {
            found = CopyAddresses(list);
            freeaddrinfo(list);
        }
        // Locked only after the slow lookup. If the lock were held during it, the waiter could not
        // take the mutex back at its deadline.
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->status = s;
        lookup->err = err;
        lookup->addresses = std::move(found);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate covers spurious wake-ups and a lookup that finished before the wait began.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        SetLastError(WSAETIMEDOUT);
        return {};
    }
    if (lookup->status != 0) {
        SetLastError(ResolverError(lookup->status, lookup->err));
        return {};
    }
    if (lookup->addresses.empty())
        SetLastError(WSANO_DATA);
    return std::move(lookup->addresses);
}

// Rounds down to whole milliseconds and never goes below 0, because a negative timeout would make
// poll wait forever. With 1500.9 ms left it gives 1500; the cap of 2^30 keeps the value within
// int.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void Configure(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// Connects to one address before the deadline; 0, or the errno of the failure (ETIMEDOUT when the
// deadline passed).
int ConnectOne(const Address& a, Clock::time_point deadline, UniqueFd* out) {
    // Non-blocking from the start, so that connect returns with EINPROGRESS and the wait happens
    // in poll, which can be limited.
    UniqueFd fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd.Get() < 0)
        return errno;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
        if (errno != EINPROGRESS)
            return errno;
        for (;;) {
            pollfd p{fd.Get(), POLLOUT, 0};
            // The remaining time is worked out anew in each round, so interruptions by signals do
            // not extend the deadline.
            const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return errno;
            if (ready == 0)
                return ETIMEDOUT;
            break;
        }
        // A writable socket only means that the attempt has ended. SO_ERROR tells whether it
        // succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return errno;
        if (err != 0)
            return err;
    }
    Configure(fd.Get());
    // Ownership passes to the caller only on success; on the earlier returns the local fd keeps
    // it.
    out->Reset(fd.Release());
    return 0;
}

}  // namespace

DWORD SocketError(int err) {
    // A connection that died without an answer (keep-alive, unacknowledged data) timed out; one
    // that the other side reset breaks writes with EPIPE.
    if (err == ETIMEDOUT)
        return WSAETIMEDOUT;
    if (err == EPIPE)
        return WSAECONNRESET;
    return ErrorFromErrno(err);
}

int ConnectTcp(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    const std::vector<Address> addresses = Resolve(host, port, deadline);
    // Resolve has already set the last error.
    if (addresses.empty())
        return -1;
    int err = ETIMEDOUT;
    for (const Address& a : addresses) {
        UniqueFd fd;
        err = ConnectOne(a, deadline, &fd);
        if (err == 0) {
            SetLastError(ERROR_SUCCESS);
            return fd.Release();
        }
        // A timeout ends the search, since addresses tried after the deadline would have no time
        // left. After other errors the next address gets its turn, and the last failure is the one
        // reported.
        if (err == ETIMEDOUT)
            break;
    }
    SetLastError(SocketError(err));
    return -1;
}

}  // namespace skos::detail
