// The far side of a benchmark: a forked process on the master of a pseudo-terminal pair that
// echoes, swallows or produces bytes on command, so that the side under measurement shares no
// thread or scheduler queue with it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "Pattern.h"

namespace skbench {

class Peer {
  public:
    // Forks the peer process on `masterFd`; it starts idle (reads and discards).
    explicit Peer(int masterFd);
    // Asks the peer to quit, then reaps it (killing it if it does not leave within a second).
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Every byte received is sent straight back.
    void Echo();
    // Receives `count` bytes, checks them against PatternByte, then reports on ReplyFd.
    void Sink(std::uint64_t count);
    // Sends `count` pattern bytes as fast as the pseudo-terminal takes them.
    void Source(std::uint64_t count);
    // Received bytes are read and dropped.
    void Idle();

    // Readable when the peer reports the end of a Sink: one byte, 'D' (all bytes as expected)
    // or 'X' (a byte differed).
    int ReplyFd() const { return reply_; }
    // Waits up to `timeoutMs` for a Sink report; returns it, or 0 on timeout.
    char WaitReply(int timeoutMs) const;

  private:
    void Command(char op, std::uint64_t count);

    pid_t pid_ = -1;
    int command_ = -1;
    int reply_ = -1;
};

}  // namespace skbench
