#include "platform/PortDetails.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace skos {

namespace {

namespace fs = std::filesystem;

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The first line of a small sysfs file without its line end and surrounding blanks ("" when the
// file cannot be read).
std::string ReadAttribute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return std::string();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string_view t = line;
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && blank(t.back()))
        t.remove_suffix(1);
    return std::string(t);
}

// The sysfs folder of the USB device a tty belongs to: the device link of a ttyACM points at a
// USB interface, whose parent is the device; that of a ttyUSB at a port below the interface.
// "" when neither holds a USB device's attributes.
std::string UsbDeviceFolder(const std::string& ttyName) {
    const std::string device = SysfsTtyDir() + "/" + ttyName + "/device";
    for (const char* up : {"/..", "/../.."}) {
        const std::string folder = device + up;
        std::error_code ec;
        if (fs::exists(folder + "/idVendor", ec) || fs::exists(folder + "/product", ec))
            return folder;
    }
    return std::string();
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? std::string() : p.string();
}

// The first link in /dev/serial/by-id, in name order, that leads to `device` (canonical).
std::string ByIdLink(const std::string& device) {
    const std::string folder = DeviceDir() + "/serial/by-id";
    std::error_code ec;
    std::vector<std::string> links;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path().string());
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) {
        if (Canonical(link) == device)
            return link;
    }
    return std::string();
}

}  // namespace

std::string DeviceDir() {
    return EnvOr("SKCOMM_DEV_DIR", "/dev");
}

std::string SysfsTtyDir() {
    return EnvOr("SKCOMM_SYSFS_TTY_DIR", "/sys/class/tty");
}

std::string UsbProductOf(const std::string& ttyName) {
    const std::string folder = UsbDeviceFolder(ttyName);
    return folder.empty() ? std::string() : ReadAttribute(folder + "/product");
}

PortDetails ReadPortDetails(const std::string& devicePath) {
    PortDetails details;
    const std::string device = Canonical(devicePath);
    if (device.empty())
        return details;
    details.byId = ByIdLink(device);
    const std::string folder = UsbDeviceFolder(fs::path(device).filename().string());
    if (!folder.empty()) {
        UsbDeviceInfo usb;
        usb.vendorId = ReadAttribute(folder + "/idVendor");
        usb.productId = ReadAttribute(folder + "/idProduct");
        usb.serial = ReadAttribute(folder + "/serial");
        usb.manufacturer = ReadAttribute(folder + "/manufacturer");
        usb.product = ReadAttribute(folder + "/product");
        details.usb = usb;
    }
    return details;
}

}  // namespace skos
