// Placeholder until the virtual devices land.
#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/VirtualPorts.h"

namespace skos {
std::vector<VirtualPortInfo> ListVirtualPorts() { return {}; }
namespace detail {
std::shared_ptr<CommDevice> OpenVirtualDevice(const std::string&) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}
bool IsVirtualPortName(const std::string&) { return false; }
bool VirtualDefaultConfig(const std::string&, DCB*) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}
}  // namespace detail
}  // namespace skos
