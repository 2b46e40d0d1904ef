/*
 * Puts a Windows-style serial API over three kinds of device. Opening turns a name into a target
 * and a kind, lets the opener for that kind build a CommDevice, and stores it in the handle table.
 * Later calls look the handle up again and hand the work on: settings go to the device object,
 * while transfers, events and line control go straight to its driver. Failures are reported
 * through the return value and the last error, as on Windows.
 */
#include "platform/Comm.h"

#include <cctype>

#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/PortMap.h"

namespace skos {

namespace {

using detail::CommDevice;

// Removes a Windows device-namespace prefix ("\\.\COM3" opens COM3).
std::string StripDevicePrefix(const std::string& name) {
    // A name that is nothing but the prefix is kept whole, since nothing would be left to open.
    if (name.size() > 4 && name.compare(0, 4, "\\\\.\\") == 0)
        return name.substr(4);
    return name;
}

enum class DeviceKind { tty, virtualPort, remote };

// The remote test comes first, so it decides for a name that both tests would accept; whatever
// neither accepts is taken as a tty path.
DeviceKind KindOf(const std::string& target) {
    if (detail::IsRemotePortName(target))
        return DeviceKind::remote;
    return detail::IsVirtualPortName(target) ? DeviceKind::virtualPort : DeviceKind::tty;
}

// Where a device name leads: a virtual port name, a remote port name or a device path. False
// (with the last error set) when the name leads nowhere.
bool ResolveDeviceName(const std::string& rawName, std::string* target, DeviceKind* kind) {
    // `target` and `kind` are written only when the name resolves. The order of the tests matters:
    // port names are taken as they stand before the port map is asked.
    const std::string name = StripDevicePrefix(rawName);
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (detail::IsVirtualPortName(name) || detail::IsRemotePortName(name)) {
        *target = name;
        *kind = KindOf(name);
        return true;
    }
    if (IsComName(name)) {
        std::string device;
        // The port map may lead to a virtual or remote port as well as to a tty, so the kind is
        // taken from the mapped name and not from the COM name. The mapped name is not resolved a
        // second time.
        if (!ResolveComName(name, &device)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        *kind = KindOf(device);
        *target = device;
        return true;
    }
    // Only absolute paths count as ttys here: "/dev/ttyS0" is accepted, "ttyS0" falls through to
    // ERROR_FILE_NOT_FOUND.
    if (name[0] == '/') {
        *target = name;
        *kind = DeviceKind::tty;
        return true;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

// The shared pointer keeps the device alive for the whole call, even if another thread closes the
// handle meanwhile. Callers need only return their failure value on null, as the last error is
// already set.
std::shared_ptr<CommDevice> DeviceOf(HANDLE h) {
    auto dev = detail::LookupHandleAs<CommDevice>(h);
    if (!dev)
        SetLastError(ERROR_INVALID_HANDLE);
    return dev;
}

}  // namespace

// Access, sharing, security, flags and template are accepted for the Windows signature but have no
// effect.
HANDLE CreateFileW(const std::string& name, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   const SECURITY_ATTRIBUTES* /*security*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    // Serial devices exist or not; they are never created.
    if (creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string target;
    DeviceKind kind = DeviceKind::tty;
    if (!ResolveDeviceName(name, &target, &kind))
        return INVALID_HANDLE_VALUE;
    std::shared_ptr<CommDevice> dev;
    switch (kind) {
        case DeviceKind::virtualPort:
            dev = detail::OpenVirtualDevice(target);
            break;
        case DeviceKind::remote:
            dev = detail::OpenRemoteDevice(target);
            break;
        case DeviceKind::tty:
            dev = detail::OpenTtyDevice(target);
            break;
    }
    // The last error is left as the opener left it, so the caller sees the reason for the failure.
    if (!dev)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return detail::InsertHandle(std::move(dev));
}

BOOL GetCommState(HANDLE device, DCB* dcb) {
    auto dev = DeviceOf(device);
    if (!dev)
        return FALSE;
    // The handle is checked before the pointer, so a bad handle with a null block reports
    // ERROR_INVALID_HANDLE.
    if (dcb == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return dev->GetState(dcb) ? TRUE : FALSE;
}

BOOL SetCommState(HANDLE device, const DCB* dcb) {
    auto dev = DeviceOf(device);
    if (!dev)
        return FALSE;
    // Validation comes before SetState, so a block that breaks the general rules never reaches the
    // device. The null test must stay first because ValidateDcb takes a reference.
    if (dcb == nullptr || !CommDevice::ValidateDcb(*dcb)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return dev->SetState(*dcb) ? TRUE : FALSE;
}

BOOL GetCommTimeouts(HANDLE device, COMMTIMEOUTS* timeouts) {
    auto dev = DeviceOf(device);
    // The null check on `timeouts` is made in CommDevice::GetTimeouts, which also sets the error.
    return dev && dev->GetTimeouts(timeouts) ? TRUE : FALSE;
}

BOOL SetCommTimeouts(HANDLE device, const COMMTIMEOUTS* timeouts) {
    auto dev = DeviceOf(device);
    if (!dev)
        return FALSE;
    // Checked here because the device method takes a reference.
    if (timeouts == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return dev->SetTimeouts(*timeouts) ? TRUE : FALSE;
}

BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue) {
    auto dev = DeviceOf(device);
    return dev && dev->Setup(inQueue, outQueue) ? TRUE : FALSE;
}

BOOL GetCommMask(HANDLE device, DWORD* mask) {
    auto dev = DeviceOf(device);
    return dev && dev->GetMask(mask) ? TRUE : FALSE;
}

BOOL SetCommMask(HANDLE device, DWORD mask) {
    auto dev = DeviceOf(device);
    return dev && dev->SetMask(mask) ? TRUE : FALSE;
}

BOOL GetCommProperties(HANDLE device, COMMPROP* properties) {
    auto dev = DeviceOf(device);
    if (!dev)
        return FALSE;
    if (properties == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *properties = COMMPROP{};
    // The record was zeroed just above, so fields the device does not fill read as 0 and not as
    // the caller's old data.
    return dev->GetProperties(properties) ? TRUE : FALSE;
}

BOOL GetDefaultCommConfigW(const std::string& name, COMMCONFIG* config, DWORD* size) {
    if (size == nullptr || config == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With `*size` at 40, the call fails and leaves 52 there, so the caller can retry with enough
    // room. A larger size is accepted and comes back as 52.
    if (*size < sizeof(COMMCONFIG)) {
        *size = sizeof(COMMCONFIG);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::string target;
    DeviceKind kind = DeviceKind::tty;
    if (!ResolveDeviceName(name, &target, &kind))
        return FALSE;
    // Collected in a local block, so `config` stays untouched when the query fails.
    DCB dcb{};
    bool ok = false;
    // Stands for the tty case; the other two kinds replace it below.
    DWORD subType = PST_RS232;
    switch (kind) {
        case DeviceKind::virtualPort:
            ok = detail::VirtualDefaultConfig(target, &dcb);
            subType = PST_VIRTUAL;
            break;
        case DeviceKind::remote:
            // Read from the name alone: no connection is made for it.
            ok = detail::RemoteDefaultConfig(target, &dcb);
            subType = PST_TCPIP_TELNET;
            break;
        case DeviceKind::tty:
            ok = detail::TtyDefaultConfig(target, &dcb);
            break;
    }
    if (!ok)
        return FALSE;
    *config = COMMCONFIG{};
    config->dwSize = sizeof(COMMCONFIG);
    config->wVersion = 1;
    config->dcb = dcb;
    config->dwProviderSubType = subType;
    *size = sizeof(COMMCONFIG);
    return TRUE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    auto dev = DeviceOf(file);
    // `dev` owns the driver's lifetime during the call, which matters when a null record makes the
    // read block. The driver sets the result and the error; the same pattern serves the calls
    // below.
    return dev ? dev->Driver().Read(buffer, toRead, read, overlapped) : FALSE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped) {
    auto dev = DeviceOf(file);
    return dev ? dev->Driver().Write(buffer, toWrite, written, overlapped) : FALSE;
}

BOOL WaitCommEvent(HANDLE device, DWORD* eventMask, OVERLAPPED* overlapped) {
    auto dev = DeviceOf(device);
    return dev ? dev->Driver().WaitEvent(eventMask, overlapped) : FALSE;
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    auto dev = DeviceOf(file);
    // The record is looked up through the driver of `file`, so this must be the handle the
    // operation was started on.
    return dev ? dev->Driver().GetResult(overlapped, transferred, wait) : FALSE;
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
    auto dev = DeviceOf(file);
    return dev ? dev->Driver().Cancel(overlapped) : FALSE;
}

BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* stat) {
    auto dev = DeviceOf(device);
    return dev ? dev->Driver().ClearError(errors, stat) : FALSE;
}

BOOL GetCommModemStatus(HANDLE device, DWORD* modemStat) {
    auto dev = DeviceOf(device);
    return dev ? dev->Driver().ModemStatus(modemStat) : FALSE;
}

BOOL EscapeCommFunction(HANDLE device, DWORD function) {
    auto dev = DeviceOf(device);
    return dev ? dev->Driver().Escape(function) : FALSE;
}

BOOL PurgeComm(HANDLE device, DWORD flags) {
    auto dev = DeviceOf(device);
    return dev ? dev->Driver().Purge(flags) : FALSE;
}

std::string GetDevicePath(HANDLE device) {
    // Bypasses DeviceOf, so an unknown handle gives an empty string without ERROR_INVALID_HANDLE
    // being set here.
    auto dev = detail::LookupHandleAs<CommDevice>(device);
    return dev ? dev->Path() : std::string();
}

}  // namespace skos
