/*
 * Holds what the kinds of serial device have in common. Timeouts, queue sizes and the event mask
 * live in the driver, and the methods here forward to it after checking output pointers. The rules
 * for a valid control block, the default block and the shared capabilities are also kept here, so
 * that they are the same for each kind that uses them.
 */
#include "platform/CommDevice.h"

#include "platform/Errors.h"

namespace skos::detail {

bool CommDevice::GetTimeouts(COMMTIMEOUTS* timeouts) {
    // The caller in Comm.cpp passes its pointer on unchecked, so null has to be caught here.
    if (timeouts == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *timeouts = driver_->Timeouts();
    return true;
}

bool CommDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    return driver_->SetTimeouts(timeouts);
}

bool CommDevice::Setup(DWORD inQueue, DWORD outQueue) {
    return driver_->Setup(inQueue, outQueue);
}

bool CommDevice::GetMask(DWORD* mask) {
    if (mask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *mask = driver_->Mask();
    return true;
}

bool CommDevice::SetMask(DWORD mask) {
    return driver_->SetMask(mask);
}

// Checks only rules that need no device, so it can run before one is touched; SetState may still
// refuse a block that passes.
bool CommDevice::ValidateDcb(const DCB& d) {
    bool ok = d.BaudRate > 0 && d.ByteSize >= 5 && d.ByteSize <= 8 && d.Parity <= SPACEPARITY &&
              d.StopBits <= TWOSTOPBITS;
    // One and a half stop bits go only with 5 data bits, and two stop bits only with 6 to 8: 8
    // bits with ONE5STOPBITS fails, as does 5 with TWOSTOPBITS.
    if (ok && d.StopBits == ONE5STOPBITS && d.ByteSize != 5)
        ok = false;
    if (ok && d.StopBits == TWOSTOPBITS && d.ByteSize == 5)
        ok = false;
    // Equal XON and XOFF characters could not be told apart, but this matters only with software
    // flow control on; a zeroed pair passes otherwise.
    if (ok && (d.Flags & (DCB_fOutX | DCB_fInX)) != 0 && d.XonChar == d.XoffChar)
        ok = false;
    if (!ok)
        SetLastError(ERROR_INVALID_PARAMETER);
    return ok;
}

DCB CommDevice::DefaultDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    // Gives 0x1011: binary mode, with DTR and RTS held on and no handshaking.
    d.Flags = DCB_fBinary | (DTR_CONTROL_ENABLE << DCB_fDtrControlShift) |
              (RTS_CONTROL_ENABLE << DCB_fRtsControlShift);
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    // The usual XON (Ctrl-Q) and XOFF (Ctrl-S), set although flow control starts off, so that
    // turning it on later passes ValidateDcb.
    d.XonChar = 17;
    d.XoffChar = 19;
    return d;
}

// Leaves dwProvSubType and the reserved fields alone, so the record should arrive zeroed, as
// GetCommProperties passes it.
void CommDevice::FillCommonProperties(COMMPROP* p) {
    p->wPacketLength = sizeof(COMMPROP);
    p->wPacketVersion = 2;
    p->dwServiceMask = SP_SERIALCOMM;
    p->dwMaxTxQueue = 0;  // no fixed maximum
    p->dwMaxRxQueue = 0;
    p->dwMaxBaud = BAUD_USER;
    // The driver core gives every kind of device the same flow control, special characters and
    // timeouts.
    p->dwProvCapabilities = PCF_DTRDSR | PCF_RTSCTS | PCF_RLSD | PCF_PARITY_CHECK | PCF_XONXOFF |
                            PCF_SETXCHAR | PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS | PCF_SPECIALCHARS;
    p->dwSettableParams = SP_PARITY | SP_BAUD | SP_DATABITS | SP_STOPBITS | SP_HANDSHAKING |
                          SP_PARITY_CHECK | SP_RLSD;
    p->dwSettableBaud = BAUD_075 | BAUD_110 | BAUD_134_5 | BAUD_150 | BAUD_300 | BAUD_600 |
                        BAUD_1200 | BAUD_1800 | BAUD_2400 | BAUD_4800 | BAUD_7200 | BAUD_9600 |
                        BAUD_14400 | BAUD_19200 | BAUD_38400 | BAUD_56K | BAUD_128K | BAUD_115200 |
                        BAUD_57600 | BAUD_USER;
    p->wSettableData = DATABITS_5 | DATABITS_6 | DATABITS_7 | DATABITS_8;
    p->wSettableStopParity = STOPBITS_10 | STOPBITS_15 | STOPBITS_20 | PARITY_NONE | PARITY_ODD |
                             PARITY_EVEN | PARITY_MARK | PARITY_SPACE;
    // Read from the driver at each call, unlike the fixed values above.
    p->dwCurrentTxQueue = driver_->OutQueueSize();
    p->dwCurrentRxQueue = driver_->InQueueSize();
}

}  // namespace skos::detail
