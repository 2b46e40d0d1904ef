// In-process virtual serial devices.
//
// A null-modem pair is two ports wired as a null-modem cable: each side's DTR drives the peer's
// DSR and RLSD, each side's RTS drives the peer's CTS, a break sent by one side is received by the
// other, and what one side writes the other receives. A loopback plug is one port wired back to
// itself: RTS to CTS, DTR to DSR and RLSD, output to input. Both run on the serial driver core
// (CommDriver.h) and so have full device semantics (state, queues, timeouts, event mask, events,
// errors, flow control, properties); they are opened by CreateFileW under their registered names,
// which may be COMn names.
//
// A simulated modem on one end may drive the other end's RLSD itself (VirtualPort::DriveRlsd),
// as the carrier-detect wire of a modem cable, instead of the wiring.
//
// Data cross the wire with back-pressure: a writer's bytes stay in its output queue (and its
// WriteFile stays pending) while the receiver's input queue is full, so nothing is lost. Bytes
// sent while the receiving end is not open are lost, as on a cable. By default the bytes cross
// at once (WriteFile returns with them in the peer's input queue); with pacing they cross at the
// sender's baud rate, one frame (start bit, data bits, parity bit, stop bits) per byte, and a
// line model may add latency, bit errors and dropped bytes (VirtualWireOptions).
//
// A registration lasts as long as its object; destroying it while a handle is still open unplugs
// the device: pending operations complete with ERROR_DEVICE_NOT_CONNECTED, later calls on that
// handle fail with it, and CloseHandle still works.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Comm.h"
#include "platform/LineModel.h"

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

// Options of a virtual device. With pacing or any of the line effects set, the bytes cross
// through a line model (LineModel.h) on a thread of the device, one model per direction.
struct VirtualWireOptions {
    // Move the bytes at the sender's baud rate and frame (or at `baud` and `frame` when set)
    // instead of at once.
    bool pacing = false;
    DWORD baud = 0;
    std::optional<LineFrame> frame = std::nullopt;
    // The line effects: one-way latency, bit errors (of the data bits) and dropped bytes, from
    // a generator seeded with `seed` (the direction from the second end of a null-modem pair
    // uses seed + 1).
    std::chrono::nanoseconds latency{0};
    double bitErrorRate = 0;
    double dropRate = 0;
    std::uint64_t seed = 1;
};

// One end of a virtual device, for tests and simulated peers.
//
// The Inject calls act on the port's input as if the wire had delivered it, in the order of the
// calls; each returns once the driver has seen it (bytes that do not fit into a full input queue
// wait, in order, until there is room). They do nothing while the port is not open.
class VirtualPort {
  public:
    explicit VirtualPort(std::shared_ptr<detail::VirtualPortState> state);
    const std::string& Name() const;
    bool IsOpen() const;
    // The configuration last written with SetCommState (or the default one).
    DCB State() const;
    VirtualLineState Lines() const;

    // Received bytes.
    void InjectInput(const void* data, std::size_t count);
    void InjectInput(const std::string& bytes);
    // One received byte with line errors (CE_RXPARITY, CE_FRAME, CE_OVERRUN).
    void InjectByteWithError(BYTE byte, DWORD errors);
    // Line errors without a byte (an overrun that lost bytes, a frame with no character).
    void InjectError(DWORD errors);
    void InjectBreak();
    // The ring indicator goes on and off again (one EV_RING).
    void PulseRing();
    // Drives the port's carrier-detect input (RLSD) directly, as a modem does on a modem cable,
    // instead of from the peer's DTR: true or false holds it at that level (an open port sees
    // EV_RLSD on each change), nullopt hands it back to the wiring. The setting outlives opens
    // and closes of the port; its DSR still follows the peer's DTR.
    void DriveRlsd(std::optional<bool> level);
    // Device-specific events: EV_PERR, EV_EVENT1, EV_EVENT2.
    void InjectEvents(DWORD events);
    // What the line model has done to the bytes this port sent (all zero when the device has no
    // line model): bytes carried, bits flipped, bytes dropped.
    LineCounters SentCounters() const;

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
    VirtualNullModem(const std::string& nameA, const std::string& nameB,
                     VirtualWireOptions options = {});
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
    explicit VirtualLoopback(const std::string& name, VirtualWireOptions options = {});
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
