// Lets libserialport open a pseudo-terminal. It looks a port up in sysfs (which has no entry for
// /dev/pts/N) and reads and sets modem lines (which a pseudo-terminal lacks: ENOTTY). For the one
// device the shim is set to, this program answers those lookups as for a virtual device and those
// modem-line calls as successful no-ops; every other call, and every call on another device,
// passes through unchanged.
#pragma once

#include <string>

namespace skbench {

// Aims the shim at the pseudo-terminal slave `devicePath`; false if it is not one.
bool SetPtyShimDevice(const std::string& devicePath);
void ClearPtyShim();

}  // namespace skbench
