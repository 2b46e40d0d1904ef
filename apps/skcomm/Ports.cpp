// skcomm ports: one line per port: name, device, description.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "apps/skcomm/Commands.h"
#include "platform/PortMap.h"
#include "platform/VirtualPorts.h"

namespace skapp {

void RegisterBuiltinVirtualPorts() {
    static std::unique_ptr<skos::VirtualNullModem> pair;
    static std::unique_ptr<skos::VirtualLoopback> loop;
    if (!pair)
        pair = std::make_unique<skos::VirtualNullModem>("VCOM1", "VCOM2");
    if (!loop)
        loop = std::make_unique<skos::VirtualLoopback>("VLOOP1");
}

int RunPorts(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: skcomm ports\n");
        return 2;
    }
    const auto ports = skos::EnumeratePorts();
    std::size_t nameWidth = 4, deviceWidth = 6;
    for (const auto& p : ports) {
        nameWidth = std::max(nameWidth, p.name.size());
        deviceWidth = std::max(deviceWidth, p.device.size());
    }
    for (const auto& p : ports) {
        std::printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), p.name.c_str(),
                    static_cast<int>(deviceWidth), p.device.c_str(), p.description.c_str());
    }
    return 0;
}

}  // namespace skapp
