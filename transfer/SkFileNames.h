// Names that arrive from the remote side of a file transfer, made safe for the target folder.
#pragma once

#include <string>

namespace skcomm {

// The name a remote sender asks for, made into one plain file name for the target folder: the
// part after the last "/", "\" or ":", each byte taken as the character with that code (stored
// as UTF-8), control characters replaced by "_"; an empty name, "." and ".." give a generated
// name. The result never names a folder or leaves the folder it is appended to.
std::string SafeReceivedName(const std::string& raw);

}  // namespace skcomm
