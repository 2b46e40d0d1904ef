// Texts and numbers shared by the serial port engine: its message patterns and version.
#pragma once

#include <cstdint>

namespace skcomm {

// The engine's version, one byte per field from the most significant down (1.8.0.0).
inline constexpr std::uint32_t SkVersionNr = 0x01080000u;

// Refusals and plain messages.
extern const char sPortOpen[];
extern const char sPortClosed[];
extern const char sDefaultParams[];

// Device opening; the device path is formatted in, then the OS error by the error routine.
extern const char sDeviceNotFound[];
extern const char sCantOpenDevice[];
extern const char sOpenErrorSuffix[];

// Failed device calls: "(%d), %s" receive the OS error code and its text.
extern const char sWriteDcbError[];
extern const char sEventMaskError[];
extern const char sTimeoutsError[];
extern const char sBuffersError[];
extern const char sPropertiesError[];

// Reading, writing, status and line control.
extern const char sOutputFull[];
extern const char sWriteError[];
extern const char sReadError[];
extern const char sStatusError[];
extern const char sModemStateError[];
extern const char sPurgeError[];
extern const char sCommFunctionError[];
extern const char sDtrHandshake[];
extern const char sRtsHandshake[];
// A device that failed under the open port; the device name is formatted in, then the OS error.
extern const char sDeviceLost[];

}  // namespace skcomm
