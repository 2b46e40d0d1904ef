// Placeholder until the port map lands.
#include "platform/PortMap.h"

namespace skos {
std::vector<PortEntry> EnumeratePorts() { return {}; }
bool IsComName(const std::string&) { return false; }
bool ResolveComName(const std::string&, std::string*) { return false; }
std::string UserPortMapPath() { return {}; }
}  // namespace skos
