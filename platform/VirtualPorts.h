// In-process virtual serial devices.
//
// A null-modem pair is two ports wired as a null-modem cable: each side's DTR drives the peer's
// DSR and RLSD, each side's RTS drives the peer's CTS, and (with data transfer) what one side
// writes the other receives. A loopback plug is one port wired back to itself: RTS to CTS, DTR
// to DSR and RLSD, output to input. Both keep full device semantics (state, queues, timeouts,
// event mask, properties) and are opened by CreateFileW under their registered names, which may
// be COMn names. A registration lasts as long as its object; destroying it while a handle is
// still open unplugs the device (later calls on that handle fail).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Comm.h"

namespace skos {

namespace detail {
struct VirtualPortState;
}

// The modem-line state of one virtual port, as the port sees it.
struct VirtualLineState {
    bool dtr = false;  // its own outputs
    bool rts = false;
    bool cts = false;  // its inputs, driven by the wiring
    bool dsr = false;
    bool rlsd = false;
    bool ring = false;
};

// One end of a virtual device, for tests and simulated peers.
class VirtualPort {
  public:
    explicit VirtualPort(std::shared_ptr<detail::VirtualPortState> state);
    const std::string& Name() const;
    bool IsOpen() const;
    // The configuration last written with SetCommState (or the default one).
    DCB State() const;
    VirtualLineState Lines() const;

  private:
    // The registering objects wire and register the states of their ports.
    friend class VirtualNullModem;
    friend class VirtualLoopback;

    std::shared_ptr<detail::VirtualPortState> state_;
};

class VirtualNullModem {
  public:
    // Raises std::invalid_argument when a name is empty, the two names are equal (ignoring
    // case), or a name is already registered.
    VirtualNullModem(const std::string& nameA, const std::string& nameB);
    ~VirtualNullModem();
    VirtualNullModem(const VirtualNullModem&) = delete;
    VirtualNullModem& operator=(const VirtualNullModem&) = delete;

    VirtualPort& A() { return a_; }
    VirtualPort& B() { return b_; }

  private:
    VirtualPort a_;
    VirtualPort b_;
};

class VirtualLoopback {
  public:
    explicit VirtualLoopback(const std::string& name);
    ~VirtualLoopback();
    VirtualLoopback(const VirtualLoopback&) = delete;
    VirtualLoopback& operator=(const VirtualLoopback&) = delete;

    VirtualPort& Port() { return port_; }

  private:
    VirtualPort port_;
};

struct VirtualPortInfo {
    std::string name;
    std::string description;  // "virtual null-modem to COM11", "virtual loopback plug"
};

// The registered virtual ports, in registration order.
std::vector<VirtualPortInfo> ListVirtualPorts();

}  // namespace skos
