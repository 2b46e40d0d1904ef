// What the system tells about a serial device beyond its path, for a user choosing a port: its
// stable name under /dev/serial/by-id and, for a USB device, the IDs and strings of the device
// from sysfs. Discovery reads /dev and /sys/class/tty, or the trees $SKCOMM_DEV_DIR and
// $SKCOMM_SYSFS_TTY_DIR name instead (tests point them at a fake tree).
#pragma once

#include <optional>
#include <string>

namespace skos {

// A USB device's identity as its descriptors give it; a field it does not have is empty.
struct UsbDeviceInfo {
    std::string vendorId;   // four hex digits, "0403"
    std::string productId;  // "6001"
    std::string serial;
    std::string manufacturer;
    std::string product;
};

struct PortDetails {
    // The /dev/serial/by-id link that leads to the device ("" when none does).
    std::string byId;
    // The USB device the tty belongs to, when it belongs to one.
    std::optional<UsbDeviceInfo> usb;
};

// The folder that holds the device nodes: $SKCOMM_DEV_DIR, else /dev.
std::string DeviceDir();
// The folder with a directory per tty: $SKCOMM_SYSFS_TTY_DIR, else /sys/class/tty.
std::string SysfsTtyDir();

// The details of the device at `devicePath` (a path below DeviceDir, or a link to one).
PortDetails ReadPortDetails(const std::string& devicePath);

// The product string of the USB device behind the tty `ttyName` ("ttyUSB0"), "" when it has
// none.
std::string UsbProductOf(const std::string& ttyName);

}  // namespace skos
