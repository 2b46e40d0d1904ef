// Placeholder until the POSIX tty device lands: no tty device can be opened.
#include "platform/CommDevice.h"
#include "platform/Errors.h"

namespace skos::detail {
std::shared_ptr<CommDevice> OpenTtyDevice(const std::string&) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}
bool TtyDefaultConfig(const std::string&, DCB*) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}
}  // namespace skos::detail
