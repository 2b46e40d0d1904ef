// Internal state of the in-process virtual serial devices.
//
// Each virtual port has one VirtualPortState, shared by the registry (while the port is
// registered), the object that registered it (VirtualNullModem, VirtualLoopback, through its
// VirtualPort views) and the device object of an open handle. The ends of one device (both
// sides of a null-modem pair, or the single side of a loopback plug) share one VirtualLink, whose
// mutex guards the state of every end, so that anything crossing the wire is seen consistently by
// both sides.
//
// The wire itself is a pump: whenever an end's driver core has something to send, has room again,
// or changes its control lines, the pump moves bytes from the sender's output queue into the
// receiver's input queue (as far as the receiver takes them: back-pressure, nothing is lost),
// drives each end's modem inputs from the other end's outputs, and delivers what a test injected.
// Without pacing the pump runs on the thread that caused the change, so a write is in the peer's
// input queue when WriteFile returns. With pacing, a thread of the link moves the bytes at the
// sender's baud rate and frame length instead.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDriver.h"
#include "platform/VirtualPorts.h"

namespace skos::detail {

struct VirtualPortState;

// What the ends of one virtual device share.
struct VirtualLink {
    explicit VirtualLink(const VirtualWireOptions& wireOptions)
        : options(wireOptions),
          pacing(wireOptions.pacing || wireOptions.latency.count() > 0 ||
                 wireOptions.bitErrorRate > 0 || wireOptions.dropRate > 0) {}

    // Guards the states of the ends and everything below.
    std::mutex mutex;
    // The plugged-in ends (one for a loopback plug, two for a null-modem pair).
    std::vector<VirtualPortState*> ends;

    // Pump passes: `requested` counts the requests, `done` the requests served by a finished
    // pass; one thread pumps at a time.
    std::condition_variable pumped;
    std::uint64_t requested = 0;
    std::uint64_t done = 0;
    bool pumping = false;
    std::thread::id pumper;

    const VirtualWireOptions options;
    // Whether the bytes cross through the line models of the pacer thread (paced, or with
    // latency or errors) instead of at once.
    const bool pacing;
    std::thread pacer;
    std::condition_variable pacerWake;
    bool pacerWork = false;
    bool pacerStop = false;
};

// Something injected into a port's input by the test API, delivered in order.
struct VirtualInjection {
    enum class Kind { kByte, kError, kBreak, kEvents };
    Kind kind;
    BYTE byte = 0;
    DWORD value = 0;  // CE_ bits of a byte or error, EV_ bits of events
};

struct VirtualPortState {
    VirtualPortState(std::string portName, std::string portDescription,
                     std::shared_ptr<VirtualLink> sharedLink);

    // Fixed at construction.
    const std::string name;
    const std::string description;
    const std::shared_ptr<VirtualLink> link;

    // Guarded by link->mutex.
    //
    // The end at the other side of the wire (this end itself for a loopback plug). Set while the
    // port is plugged in; cleared when its registration object unplugs the device, so it is
    // never followed once the peer may be gone.
    VirtualPortState* peer = nullptr;
    bool plugged = false;
    bool open = false;
    // The driver core of the open handle (null while closed).
    std::shared_ptr<CommDriver> driver;
    // The block last set (the default one after an open).
    DCB dcb;
    bool ring = false;
    // RLSD as driven by VirtualPort::DriveRlsd; empty while the wiring drives it.
    std::optional<bool> rlsdDriven;
    // The peer's break level as this end last saw it.
    bool peerBreakSeen = false;
    std::deque<VirtualInjection> injected;
    // What the line model did to the bytes this end sent, as the pacer last published it.
    LineCounters sent;
    std::uint64_t injectedEpoch = 0;  // changes when `injected` is dropped

    // Requires link->mutex held. The line state as this end sees it: its own outputs, and its
    // inputs driven by the peer's outputs (DTR to DSR and RLSD, RTS to CTS; RLSD by
    // `rlsdDriven` instead while that is set).
    VirtualLineState LinesLocked() const;
};

// The registered port of that name (case-insensitive), or null.
std::shared_ptr<VirtualPortState> FindVirtualPort(const std::string& name);

// Runs pump passes until one has run that started after this call (or, called from inside a
// pass, makes the running pass loop go round again).
void PumpLink(VirtualLink& link);

// Starts the link's pacer thread when the link is paced (after its ends are registered; it ends
// when they are unregistered).
void StartPacer(VirtualLink& link);

}  // namespace skos::detail
