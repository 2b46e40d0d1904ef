// Names that arrive from the remote side of a file transfer, made safe for the target folder
// and fitted to its file system.
#pragma once

#include <cstddef>
#include <string>

namespace skcomm {

// The name a remote sender asks for, made into one plain file name for the target folder: the
// part after the last "/", "\" or ":"; its well-formed UTF-8 sequences kept as they are and
// every other byte taken as its character in code page 1252 (stored as UTF-8); control
// characters (C0, DEL and C1) replaced by "_"; an empty name, "." and ".." give a generated
// name. The result never names a folder or leaves the folder it is appended to.
std::string SafeReceivedName(const std::string& raw);

// The longest file name, in bytes, that the file system holding `folder` takes ("" is the
// current folder).
std::size_t FileNameLimit(const std::string& folder);

// `name` cut to at most `limit` bytes at a character boundary: the end of its stem goes, its
// extension (one of at most 32 bytes) stays. A name within the limit is returned as it is.
std::string ShortenFileName(const std::string& name, std::size_t limit);

// Where a received file called `name` (a plain file name) is stored in `folder` ("" or ending
// in a slash): `name`, shortened to what the folder's file system takes. With `unique`, a name
// no file has yet: "-1", "-2"... before the extension, as CreateUniqueFileName adds them, the
// stem shortened further where a number needs the room.
std::string ReceivedFilePath(const std::string& folder, const std::string& name, bool unique);

}  // namespace skcomm
