// The modification time and permission bits that a file's information block carries (the block
// after ZMODEM's ZFILE header, the YMODEM header block): read from a file to be sent, written as
// the block's octal fields after the size, read back by a receiver and applied to the file it
// stored. The fields are those of lrzsz: "size mtime mode ...", mtime the seconds since
// 1970-01-01 00:00 UTC and mode the file's st_mode, both in octal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace skcomm {

struct TSkFileStamp {
    // Seconds since 1970-01-01 00:00 UTC; nothing when unknown (a block's 0 means unknown).
    std::optional<std::int64_t> ModTime;
    // The file type and permission bits as st_mode holds them (0100644), never the set-user-ID,
    // set-group-ID or sticky bits; nothing when unknown.
    std::optional<std::uint32_t> Mode;
};

// The stamp of the file at `path`; nothing of it when the file cannot be looked at.
TSkFileStamp FileStampOf(const std::string& path);

// The stamp as the block carries it after the size and a space: "0" and the time in octal
// digits, then a space and the mode in octal digits ("012451107000 100644"). An unknown time is
// "0"; an unknown mode is left out.
std::string FileStampText(const TSkFileStamp& stamp);

// Reads the fields FileStampText writes from the bytes [begin, end): octal digits for the time,
// one space, octal digits for the mode. A field with another digit in it, a value out of its
// range (a time past the year 9999, a mode above 0177777), or a time of 0, is unknown; reading
// ends at the first byte that is neither an octal digit nor the space between the two fields.
TSkFileStamp ParseFileStamp(const std::uint8_t* begin, const std::uint8_t* end);

// Gives the received file open on `fd` the stamp's modification time (its access time becomes
// now) and, when the stamp's mode is that of a regular file, its permission bits (read, write,
// execute; never set-user-ID, set-group-ID or sticky) less what the process's umask takes away.
// Call it after the last write. Returns 0, or the errno of the step that failed (the others are
// still made).
int ApplyFileStamp(int fd, const TSkFileStamp& stamp);

}  // namespace skcomm
