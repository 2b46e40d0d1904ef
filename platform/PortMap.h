// Port names on POSIX: which device a "COMn" name stands for, and the list of known ports.
//
// The map is built from three sources, in this order of precedence:
//   1. registered virtual ports whose name is a COMn name;
//   2. the user mapping file: lines "COMn=/dev/path" ('#' starts a comment; the device may also
//      be a virtual port's name or a remote port, "COMn=rfc2217://HOST:PORT"), read from
//      $SKCOMM_PORTMAP if set, else $XDG_CONFIG_HOME/skcomm/portmap (or ~/.config/skcomm/portmap);
//   3. serial devices discovered under /dev: ttyS<k> gets COM<k+1> (only when a UART is present),
//      then ttyUSB*, ttyACM*, ttyAMA*, rfcomm* in name order take the lowest free numbers above
//      every number already used.
// A number taken by an earlier source is not given again by a later one.
#pragma once

#include <string>
#include <vector>

namespace skos {

struct PortEntry {
    std::string name;         // "COM3", or the virtual port's own name
    std::string device;       // the device path, or the virtual port's name
    std::string description;  // one short line
    bool isVirtual = false;
};

// Every known port: the COMn entries in number order, then virtual ports without a COMn name.
std::vector<PortEntry> EnumeratePorts();

// True when `name` has the form COM<digits> (case-insensitive).
bool IsComName(const std::string& name);

// The device a COMn name stands for (a device path or a virtual port name); false when the
// number is not mapped.
bool ResolveComName(const std::string& name, std::string* device);

// The path of the user mapping file.
std::string UserPortMapPath();

}  // namespace skos
