// The port map: COMn names for registered virtual ports, the user's mapping file and the serial
// devices found under /dev.
//
// Discovery can be pointed at another tree: $SKCOMM_DEV_DIR replaces /dev and
// $SKCOMM_SYSFS_TTY_DIR replaces /sys/class/tty (PortDetails.h).
#include "platform/PortMap.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "platform/PortDetails.h"
#include "platform/RemotePortName.h"
#include "platform/System.h"
#include "platform/VirtualPorts.h"

namespace skos {

namespace {

constexpr const char* kDeviceDescription = "serial port";
constexpr const char* kRfc2217Description = "remote serial port (RFC 2217)";
constexpr const char* kSocketDescription = "remote serial port (raw TCP)";
// More digits than this are no port number (and would not fit).
constexpr std::size_t kMaxNumberDigits = 9;

std::string_view TrimView(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The number of `text` when it is only decimal digits, of a size a port number can have.
bool ParseNumber(std::string_view text, unsigned int* n) {
    if (text.empty() || text.size() > kMaxNumberDigits)
        return false;
    unsigned int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned int>(c - '0');
    }
    *n = value;
    return true;
}

// "COM" in any case, followed by at least one more character.
bool HasComPrefix(std::string_view name) {
    return name.size() >= 4 && SameNameIgnoringCase(name.substr(0, 3), "COM");
}

// The number of a COMn name.
bool ComNumber(std::string_view name, unsigned int* n) {
    return HasComPrefix(name) && ParseNumber(name.substr(3), n);
}

// The first non-empty line of a small text file, trimmed.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view t = TrimView(line);
        if (!t.empty())
            return std::string(t);
    }
    return std::string();
}

// A short description of a tty: the product string of the USB device it belongs to, else
// "serial port".
std::string DeviceDescription(const std::string& ttyName) {
    std::string product = UsbProductOf(ttyName);
    return product.empty() ? kDeviceDescription : product;
}

// The UART type the kernel found for a ttyS port (PORT_UNKNOWN, 0, when there is none): from
// sysfs when it says, which needs no open of a port that may be in use; else from TIOCGSERIAL.
// False when it cannot be told.
bool UartType(const std::string& name, int* type) {
    const std::string fromSysfs = ReadLine(SysfsTtyDir() + "/" + name + "/type");
    unsigned int value = 0;
    if (ParseNumber(fromSysfs, &value)) {
        *type = static_cast<int>(value);
        return true;
    }
    const std::string path = DeviceDir() + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct serial_struct info {};
    const bool ok = ioctl(fd, TIOCGSERIAL, &info) == 0;
    ::close(fd);
    if (ok)
        *type = info.type;
    return ok;
}

// The numbers of the entries of `dir` named `prefix` followed by digits, in number order.
std::vector<unsigned int> NumberedNodes(const std::string& dir, std::string_view prefix) {
    std::vector<unsigned int> numbers;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return numbers;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        unsigned int n = 0;
        if (name.substr(0, prefix.size()) == prefix && ParseNumber(name.substr(prefix.size()), &n))
            numbers.push_back(n);
    }
    ::closedir(d);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A path made comparable with another path to the same device (links resolved where possible).
std::string CanonicalPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

class MapBuilder {
  public:
    // Gives `number` to `entry` unless an earlier source has taken the number or the device.
    void Take(unsigned int number, PortEntry entry) {
        const bool byName = entry.isVirtual || HasRemoteScheme(entry.device);
        const std::string key = byName ? entry.device : CanonicalPath(entry.device);
        if (byNumber_.count(number) != 0 || devices_.count(key) != 0)
            return;
        devices_.insert(key);
        byNumber_.emplace(number, std::move(entry));
    }

    // The lowest number above every number already given.
    unsigned int NextNumber() const {
        return byNumber_.empty() ? 1 : byNumber_.rbegin()->first + 1;
    }

    const std::map<unsigned int, PortEntry>& Entries() const { return byNumber_; }
    bool HasVirtualPort(const std::string& name) const { return devices_.count(name) != 0; }

  private:
    std::map<unsigned int, PortEntry> byNumber_;
    std::set<std::string> devices_;
};

void AddUserMappings(const std::vector<VirtualPortInfo>& virtualPorts, MapBuilder* map) {
    std::ifstream in(UserPortMapPath());
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = line;
        text = TrimView(text.substr(0, text.find('#')));
        const auto eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        unsigned int n = 0;
        const std::string_view device = TrimView(text.substr(eq + 1));
        if (!ComNumber(TrimView(text.substr(0, eq)), &n) || device.empty())
            continue;
        PortEntry e;
        e.name = "COM" + std::to_string(n);
        e.device = std::string(device);
        // A mapping may also name a virtual port.
        const auto v = std::find_if(virtualPorts.begin(), virtualPorts.end(),
                                    [&](const VirtualPortInfo& p) { return p.name == e.device; });
        if (v != virtualPorts.end()) {
            e.isVirtual = true;
            e.description = v->description;
        } else if (RemotePortName remote; ParseRemotePortName(e.device, &remote)) {
            e.description = remote.protocol == RemoteProtocol::rfc2217 ? kRfc2217Description
                                                                       : kSocketDescription;
        } else {
            e.description = DeviceDescription(
                std::filesystem::path(CanonicalPath(e.device)).filename().string());
        }
        map->Take(n, std::move(e));
    }
}

PortEntry DeviceEntry(unsigned int number, const std::string& ttyName) {
    PortEntry e;
    e.name = "COM" + std::to_string(number);
    e.device = DeviceDir() + "/" + ttyName;
    e.description = DeviceDescription(ttyName);
    return e;
}

void AddDiscoveredDevices(MapBuilder* map) {
    const std::string dev = DeviceDir();
    // ttyS<k> is COM<k+1>, but only when the kernel found a UART behind it.
    for (unsigned int k : NumberedNodes(dev, "ttyS")) {
        const std::string name = "ttyS" + std::to_string(k);
        int type = 0;
        if (!FileExists(SysfsTtyDir() + "/" + name + "/device") || !UartType(name, &type) ||
            type == PORT_UNKNOWN)
            continue;
        map->Take(k + 1, DeviceEntry(k + 1, name));
    }
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm"}) {
        for (unsigned int k : NumberedNodes(dev, prefix)) {
            const unsigned int number = map->NextNumber();
            map->Take(number, DeviceEntry(number, prefix + std::to_string(k)));
        }
    }
}

// The numbered entries, and the virtual ports that have no COMn name in registration order.
std::pair<MapBuilder, std::vector<PortEntry>> BuildMap() {
    MapBuilder map;
    std::vector<PortEntry> unnumbered;
    const std::vector<VirtualPortInfo> virtualPorts = ListVirtualPorts();
    for (const auto& v : virtualPorts) {
        PortEntry e{v.name, v.name, v.description, true};
        unsigned int n = 0;
        if (ComNumber(v.name, &n)) {
            map.Take(n, std::move(e));
        } else {
            unnumbered.push_back(std::move(e));
        }
    }
    AddUserMappings(virtualPorts, &map);
    // A virtual port that the user file gave a COMn name is listed under that name only.
    std::erase_if(unnumbered, [&](const PortEntry& e) { return map.HasVirtualPort(e.device); });
    AddDiscoveredDevices(&map);
    return {std::move(map), std::move(unnumbered)};
}

}  // namespace

std::vector<PortEntry> EnumeratePorts() {
    auto [map, unnumbered] = BuildMap();
    std::vector<PortEntry> ports;
    for (const auto& [number, entry] : map.Entries())
        ports.push_back(entry);
    ports.insert(ports.end(), unnumbered.begin(), unnumbered.end());
    return ports;
}

bool IsComName(const std::string& name) {
    return HasComPrefix(name) &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ResolveComName(const std::string& name, std::string* device) {
    unsigned int n = 0;
    if (!ComNumber(name, &n))
        return false;
    const auto [map, unnumbered] = BuildMap();
    const auto it = map.Entries().find(n);
    if (it == map.Entries().end())
        return false;
    *device = it->second.device;
    return true;
}

std::string UserPortMapPath() {
    const char* explicitPath = std::getenv("SKCOMM_PORTMAP");
    if (explicitPath != nullptr && *explicitPath != '\0')
        return explicitPath;
    const std::string dir = UserConfigDir();
    return dir.empty() ? std::string() : dir + "/portmap";
}

}  // namespace skos
