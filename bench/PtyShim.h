// Lets libserialport open a pseudo-terminal. It looks a port up in sysfs (which has no entry for
// /dev/pts/N) and reads and sets modem lines (which a pseudo-terminal lacks, ENOTTY). While the
// shim is on, this program answers those lookups as for a virtual device and those modem-line
// calls as successful no-ops; every other call passes through unchanged.
#pragma once

namespace skbench {

void SetPtyShimEnabled(bool enabled);

}  // namespace skbench
