// Internal state of the in-process virtual serial devices.
//
// Each virtual port has one VirtualPortState, shared by the registry (while the port is
// registered), the object that registered it (VirtualNullModem, VirtualLoopback, through its
// VirtualPort views) and the device object of an open handle. The ends of one device (both
// sides of a null-modem pair, or the single side of a loopback plug) share one VirtualLink, whose
// mutex guards the state of every end, so that anything crossing the wire (line levels now) is
// seen consistently by both sides.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Comm.h"
#include "platform/VirtualPorts.h"

namespace skos::detail {

// What the ends of one virtual device share.
struct VirtualLink {
    std::mutex mutex;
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
    DCB dcb;
    // The port's own outputs.
    bool dtr = false;
    bool rts = false;

    // Requires link->mutex held. The line state as this end sees it: its own outputs, and its
    // inputs driven by the peer's outputs (DTR to DSR and RLSD, RTS to CTS).
    VirtualLineState LinesLocked() const;
    // Requires link->mutex held. Sets DTR and RTS from the control modes of `dcb`.
    void ApplyControlLinesLocked();
};

// The registered port of that name (case-insensitive), or null.
std::shared_ptr<VirtualPortState> FindVirtualPort(const std::string& name);

}  // namespace skos::detail
