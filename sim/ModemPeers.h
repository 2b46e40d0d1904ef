// The simulated modem on a wire: on the modem's end of a virtual null-modem pair, or on the far
// side of a new pseudo-terminal pair.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/VirtualPorts.h"
#include "sim/HayesModem.h"

namespace sksim {

// Runs a HayesModem on end B of `wire`; the computer opens end A. Carrier appears as A's RLSD,
// ring pulses as A's EV_RING, and A's DTR reaches the modem as its DTR input; A sees DSR on
// (modem ready) while the peer runs. The peer opens end B for its life and drives A's RLSD
// (VirtualPort::DriveRlsd), so `wire` must outlive it.
class VirtualModemPeer {
  public:
    VirtualModemPeer(skos::VirtualNullModem& wire, HayesModemOptions options = {},
                     std::unique_ptr<FarParty> farParty = MakeEchoParty());
    ~VirtualModemPeer();
    VirtualModemPeer(const VirtualModemPeer&) = delete;
    VirtualModemPeer& operator=(const VirtualModemPeer&) = delete;

    HayesModem& Modem();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs a HayesModem on the master side of a new pseudo-terminal pair; a program opens
// DevicePath() as its modem. A pseudo-terminal has no modem lines: the program closing the
// device counts as DTR dropping (the modem hangs up and waits, in command mode, for the next
// program); rings are RING lines only. Raises std::runtime_error when no pair can be made.
// `programChanged`, when given, is told (on the peer's thread) each time a program has opened
// the device (true) or closed it (false); it may call the modem.
class PtyModemPeer {
  public:
    explicit PtyModemPeer(HayesModemOptions options = {},
                          std::unique_ptr<FarParty> farParty = MakeEchoParty(),
                          std::function<void(bool opened)> programChanged = {});
    ~PtyModemPeer();
    PtyModemPeer(const PtyModemPeer&) = delete;
    PtyModemPeer& operator=(const PtyModemPeer&) = delete;

    const std::string& DevicePath() const;
    HayesModem& Modem();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sksim
