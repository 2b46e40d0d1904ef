// A far party that is the modem end of a serial port: what the caller sends through the modem
// goes out on that port, and what arrives on it goes back to the caller while a call is
// connected. A far computer opens the other end of the port's cable (for example a virtual
// null-modem pair that carries its bytes through a line model).
#pragma once

#include <memory>
#include <string>

#include "sim/HayesModem.h"

namespace sksim {

// Opens `port` for the party's life; raises std::runtime_error when it cannot. Bytes that
// arrive while no call is connected are dropped.
std::unique_ptr<FarParty> MakePortParty(const std::string& port);

}  // namespace sksim
