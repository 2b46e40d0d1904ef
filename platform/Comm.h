// The serial communications API: device control block, timeouts, properties, configuration and
// the calls that open and configure a serial device.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace skos {

// Flags word of the device control block (bit fields of the Windows DCB, as one 32-bit word).
inline constexpr DWORD DCB_fBinary = 0x1;
inline constexpr DWORD DCB_fParity = 0x2;
inline constexpr DWORD DCB_fOutxCtsFlow = 0x4;
inline constexpr DWORD DCB_fOutxDsrFlow = 0x8;
inline constexpr DWORD DCB_fDtrControlMask = 0x30;
inline constexpr DWORD DCB_fDtrControlShift = 4;
inline constexpr DWORD DCB_fDsrSensitivity = 0x40;
inline constexpr DWORD DCB_fTXContinueOnXoff = 0x80;
inline constexpr DWORD DCB_fOutX = 0x100;
inline constexpr DWORD DCB_fInX = 0x200;
inline constexpr DWORD DCB_fErrorChar = 0x400;
inline constexpr DWORD DCB_fNull = 0x800;
inline constexpr DWORD DCB_fRtsControlMask = 0x3000;
inline constexpr DWORD DCB_fRtsControlShift = 12;
inline constexpr DWORD DCB_fAbortOnError = 0x4000;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

// The device control block: 28 bytes, laid out as the Windows structure.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD Flags;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);

inline DWORD DcbDtrControl(const DCB& d) {
    return (d.Flags & DCB_fDtrControlMask) >> DCB_fDtrControlShift;
}
inline DWORD DcbRtsControl(const DCB& d) {
    return (d.Flags & DCB_fRtsControlMask) >> DCB_fRtsControlShift;
}

// The largest DWORD; as ReadIntervalTimeout it selects the special read timeouts.
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

// Device capabilities.
struct COMMPROP {
    WORD wPacketLength;
    WORD wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwReserved1;
    DWORD dwMaxTxQueue;
    DWORD dwMaxRxQueue;
    DWORD dwMaxBaud;
    DWORD dwProvSubType;
    DWORD dwProvCapabilities;
    DWORD dwSettableParams;
    DWORD dwSettableBaud;
    WORD wSettableData;
    WORD wSettableStopParity;
    DWORD dwCurrentTxQueue;
    DWORD dwCurrentRxQueue;
    DWORD dwProvSpec1;
    DWORD dwProvSpec2;
    WCHAR wcProvChar[1];
};
static_assert(sizeof(COMMPROP) == 64);

inline constexpr DWORD SP_SERIALCOMM = 0x1;
inline constexpr DWORD PST_UNSPECIFIED = 0x0;
inline constexpr DWORD PST_RS232 = 0x1;
inline constexpr DWORD PST_VIRTUAL = 0x100;  // our in-process virtual devices
// Remote ports (rfc2217://, socket://).
inline constexpr DWORD PST_TCPIP_TELNET = 0x102;
inline constexpr DWORD PCF_DTRDSR = 0x1;
inline constexpr DWORD PCF_RTSCTS = 0x2;
inline constexpr DWORD PCF_RLSD = 0x4;
inline constexpr DWORD PCF_PARITY_CHECK = 0x8;
inline constexpr DWORD PCF_XONXOFF = 0x10;
inline constexpr DWORD PCF_SETXCHAR = 0x20;
inline constexpr DWORD PCF_TOTALTIMEOUTS = 0x40;
inline constexpr DWORD PCF_INTTIMEOUTS = 0x80;
inline constexpr DWORD PCF_SPECIALCHARS = 0x100;
inline constexpr DWORD PCF_16BITMODE = 0x200;
inline constexpr DWORD SP_PARITY = 0x1;
inline constexpr DWORD SP_BAUD = 0x2;
inline constexpr DWORD SP_DATABITS = 0x4;
inline constexpr DWORD SP_STOPBITS = 0x8;
inline constexpr DWORD SP_HANDSHAKING = 0x10;
inline constexpr DWORD SP_PARITY_CHECK = 0x20;
inline constexpr DWORD SP_RLSD = 0x40;
inline constexpr DWORD BAUD_075 = 0x1;
inline constexpr DWORD BAUD_110 = 0x2;
inline constexpr DWORD BAUD_134_5 = 0x4;
inline constexpr DWORD BAUD_150 = 0x8;
inline constexpr DWORD BAUD_300 = 0x10;
inline constexpr DWORD BAUD_600 = 0x20;
inline constexpr DWORD BAUD_1200 = 0x40;
inline constexpr DWORD BAUD_1800 = 0x80;
inline constexpr DWORD BAUD_2400 = 0x100;
inline constexpr DWORD BAUD_4800 = 0x200;
inline constexpr DWORD BAUD_7200 = 0x400;
inline constexpr DWORD BAUD_9600 = 0x800;
inline constexpr DWORD BAUD_14400 = 0x1000;
inline constexpr DWORD BAUD_19200 = 0x2000;
inline constexpr DWORD BAUD_38400 = 0x4000;
inline constexpr DWORD BAUD_56K = 0x8000;
inline constexpr DWORD BAUD_128K = 0x10000;
inline constexpr DWORD BAUD_115200 = 0x20000;
inline constexpr DWORD BAUD_57600 = 0x40000;
inline constexpr DWORD BAUD_USER = 0x10000000;
inline constexpr WORD DATABITS_5 = 0x1;
inline constexpr WORD DATABITS_6 = 0x2;
inline constexpr WORD DATABITS_7 = 0x4;
inline constexpr WORD DATABITS_8 = 0x8;
inline constexpr WORD STOPBITS_10 = 0x1;
inline constexpr WORD STOPBITS_15 = 0x2;
inline constexpr WORD STOPBITS_20 = 0x4;
inline constexpr WORD PARITY_NONE = 0x100;
inline constexpr WORD PARITY_ODD = 0x200;
inline constexpr WORD PARITY_EVEN = 0x400;
inline constexpr WORD PARITY_MARK = 0x800;
inline constexpr WORD PARITY_SPACE = 0x1000;

// Device configuration: 52 bytes, laid out as the Windows structure.
struct COMMCONFIG {
    DWORD dwSize;
    WORD wVersion;
    WORD wReserved;
    DCB dcb;
    DWORD dwProviderSubType;
    DWORD dwProviderOffset;
    DWORD dwProviderSize;
    WCHAR wcProviderData[1];
};
static_assert(sizeof(COMMCONFIG) == 52);

// Event-mask bits (SetCommMask, WaitCommEvent).
inline constexpr DWORD EV_RXCHAR = 0x1;
inline constexpr DWORD EV_RXFLAG = 0x2;
inline constexpr DWORD EV_TXEMPTY = 0x4;
inline constexpr DWORD EV_CTS = 0x8;
inline constexpr DWORD EV_DSR = 0x10;
inline constexpr DWORD EV_RLSD = 0x20;
inline constexpr DWORD EV_BREAK = 0x40;
inline constexpr DWORD EV_ERR = 0x80;
inline constexpr DWORD EV_RING = 0x100;
inline constexpr DWORD EV_PERR = 0x200;
inline constexpr DWORD EV_RX80FULL = 0x400;
inline constexpr DWORD EV_EVENT1 = 0x800;
inline constexpr DWORD EV_EVENT2 = 0x1000;
inline constexpr DWORD EV_ALL = 0x1FFF;

// Line-error flags (ClearCommError).
inline constexpr DWORD CE_RXOVER = 0x1;
inline constexpr DWORD CE_OVERRUN = 0x2;
inline constexpr DWORD CE_RXPARITY = 0x4;
inline constexpr DWORD CE_FRAME = 0x8;
inline constexpr DWORD CE_BREAK = 0x10;
inline constexpr DWORD CE_TXFULL = 0x100;

// Modem status (GetCommModemStatus).
inline constexpr DWORD MS_CTS_ON = 0x10;
inline constexpr DWORD MS_DSR_ON = 0x20;
inline constexpr DWORD MS_RING_ON = 0x40;
inline constexpr DWORD MS_RLSD_ON = 0x80;

// PurgeComm flags.
inline constexpr DWORD PURGE_TXABORT = 0x1;
inline constexpr DWORD PURGE_RXABORT = 0x2;
inline constexpr DWORD PURGE_TXCLEAR = 0x4;
inline constexpr DWORD PURGE_RXCLEAR = 0x8;

// EscapeCommFunction codes.
inline constexpr DWORD SETXOFF = 1;
inline constexpr DWORD SETXON = 2;
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD RESETDEV = 7;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// Opens a device by name: a registered virtual port, a COMn name (resolved through the port map),
// or an absolute device path. A "\\.\" prefix is accepted and removed. Serial devices are always
// opened for exclusive use: a second open while the device is in use (from this process or
// another one) fails with ERROR_ACCESS_DENIED. A missing device fails with ERROR_FILE_NOT_FOUND.
// The name is UTF-8.
HANDLE CreateFileW(const std::string& name, DWORD desiredAccess, DWORD shareMode,
                   const SECURITY_ATTRIBUTES* security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

BOOL GetCommState(HANDLE device, DCB* dcb);
// Applies the whole block or nothing: a setting the device cannot take fails with
// ERROR_INVALID_PARAMETER and leaves the device as it was.
BOOL SetCommState(HANDLE device, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE device, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE device, const COMMTIMEOUTS* timeouts);
BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue);
BOOL GetCommMask(HANDLE device, DWORD* mask);
BOOL SetCommMask(HANDLE device, DWORD mask);
BOOL GetCommProperties(HANDLE device, COMMPROP* properties);
// The default configuration of a named device (not necessarily open). `size` holds the size of
// the record on entry; a smaller record fails with ERROR_INSUFFICIENT_BUFFER and `size` then
// tells the size needed. A device that does not exist fails with ERROR_FILE_NOT_FOUND.
BOOL GetDefaultCommConfigW(const std::string& name, COMMCONFIG* config, DWORD* size);

// The device path a handle was opened on (empty for an unknown handle).
std::string GetDevicePath(HANDLE device);

// ---- Overlapped (asynchronous) I/O ----
//
// A serial handle is always overlapped. ReadFile, WriteFile and WaitCommEvent with a record
// either complete at once (TRUE, the count or mask filled in, the record's event set) or return
// FALSE with last error ERROR_IO_PENDING; the operation then completes later, sets the record's
// event (a manual-reset event the caller owns; the call resets it when it starts) and
// GetOverlappedResult fetches the result. The record and the buffer must stay valid until the
// operation has completed or has been cancelled and its completion awaited.

// Status values of OVERLAPPED::Internal.
inline constexpr std::uintptr_t STATUS_PENDING = 0x103;

struct OVERLAPPED {
    std::uintptr_t Internal;      // STATUS_PENDING while in progress, else a Windows error code
    std::uintptr_t InternalHigh;  // bytes transferred
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// Device status (ClearCommError): hold flags and queue counts.
inline constexpr DWORD COMSTAT_fCtsHold = 0x01;
inline constexpr DWORD COMSTAT_fDsrHold = 0x02;
inline constexpr DWORD COMSTAT_fRlsdHold = 0x04;
inline constexpr DWORD COMSTAT_fXoffHold = 0x08;
inline constexpr DWORD COMSTAT_fXoffSent = 0x10;
inline constexpr DWORD COMSTAT_fEof = 0x20;
inline constexpr DWORD COMSTAT_fTxim = 0x40;
struct COMSTAT {
    DWORD Flags;     // COMSTAT_f* bits (the Windows record's bit fields, in the same order)
    DWORD cbInQue;   // bytes in the driver's input queue
    DWORD cbOutQue;  // bytes in the driver's output queue
};
static_assert(sizeof(COMSTAT) == 12);

// Reads what the input queue holds, as the handle's COMMTIMEOUTS say (ReadIntervalTimeout
// MAXDWORD with both totals 0: complete at once with what is queued, possibly nothing). With a
// null record the call blocks until done.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
// Queues bytes for the device; completes when the driver has taken them all (or the write
// timeouts end it with fewer).
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped);
// Waits for one of the events of the handle's mask. One wait at a time per handle (a second one
// fails with ERROR_INVALID_PARAMETER). SetCommMask completes a pending wait with a mask of 0.
BOOL WaitCommEvent(HANDLE device, DWORD* eventMask, OVERLAPPED* overlapped);
// The result of an overlapped operation. With `wait` FALSE an unfinished operation fails with
// ERROR_IO_INCOMPLETE; with TRUE the call blocks until it has finished. A cancelled operation
// fails with ERROR_OPERATION_ABORTED.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Cancels the handle's pending operation started with `overlapped` (all of them when null). The
// cancelled operations complete with ERROR_OPERATION_ABORTED. Nothing pending: ERROR_NOT_FOUND.
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);

// ---- Status and line control ----

// Reports and clears the device's line-error flags (CE_*) and fills `stat` (either may be null).
BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* stat);
// The modem input lines: MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON.
BOOL GetCommModemStatus(HANDLE device, DWORD* modemStat);
// SETXOFF, SETXON, SETRTS, CLRRTS, SETDTR, CLRDTR, RESETDEV, SETBREAK, CLRBREAK.
BOOL EscapeCommFunction(HANDLE device, DWORD function);
// PURGE_TXABORT / PURGE_RXABORT cancel pending writes / reads (they complete with
// ERROR_OPERATION_ABORTED); PURGE_TXCLEAR / PURGE_RXCLEAR drop the output / input queue.
BOOL PurgeComm(HANDLE device, DWORD flags);

}  // namespace skos
