// Free helpers of the library: millisecond timeouts on the 32-bit tick counter, a busy delay, a
// port probe, bit tests, caret notation for control characters, and file-name helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/WinTypes.h"

namespace skcomm {

// A timeout started at `Ticks` (the system tick count) lasting `Delay` milliseconds.
struct TSkTimeEvent {
    skos::DWORD Ticks = 0;
    skos::DWORD Delay = 0;
};

// Starts `timer` now with `delay` milliseconds.
void InitTimer(TSkTimeEvent& timer, skos::DWORD delay);
// True once strictly more than `Delay` ms have passed since `Ticks`; safe across the counter's
// wrap. A delay of 0xFFFFFFFF never expires.
bool TimerExpired(const TSkTimeEvent& timer);

// Busy-waits `delay` milliseconds without sleeping; with `processMessages` the application's
// pending work runs in every pass (call it on the main thread then).
void SysDelay(skos::DWORD delay, bool processMessages);

// Probes "COM<port>": 1 when it exists and is free, 2 when there is no such port, 0 when it
// cannot be opened for another reason (typically in use).
std::int32_t GetPortState(std::int32_t port);

// Removes leading and trailing characters with codes 32 and below.
std::string AnsiTrim(const std::string& s);
// The smaller of the two (the first when they are equal).
std::int32_t MinInteger(std::int32_t a, std::int32_t b);
// The character 0 becomes a space; others are returned unchanged.
char CN(char c);
// True when a AND b is above 0 as a signed value (bit 31 alone counts as false).
bool BitOn(std::int32_t a, std::int32_t b);
// True when a AND b is 0.
bool BitOff(std::int32_t a, std::int32_t b);

// Caret notation: "^M" is carriage return, "^a" is 1; a caret before anything but a letter is
// kept with that character ("^1" stays "^1"); "^^" is one literal caret; a trailing caret is
// dropped.
std::string StrCtrl(const std::string& s);

// Empties `object` first, then destroys what it held.
template <class T>
void FreeObject(std::unique_ptr<T>& object) {
    std::unique_ptr<T> held(std::move(object));
    object.reset();
    held.reset();
}

// Appends the path delimiter unless `path` is empty or already ends in one.
std::string AddPathSlash(const std::string& path);

// The size (low 32 bits) of the first directory entry matching the expanded name (wildcards
// allowed), or -1 when nothing matches.
std::int32_t GetFileSize(const std::string& fileName);

// `fileName` when no such file exists, else the first free "<name>-<n><ext>", n = 1, 2, ...
std::string CreateUniqueFileName(const std::string& fileName);

}  // namespace skcomm
