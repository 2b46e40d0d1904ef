// The device object behind a serial handle. Internal to the platform layer.
//
// Each open serial handle names one CommDevice. The implementations are the POSIX tty device
// (real serial ports and pseudo-terminals), the in-process virtual device and the remote port
// over TCP; later ones (the Windows-native device) plug in the same way. The base class owns the
// device's driver core (CommDriver.h), which holds what every kind of device keeps the same way
// (timeouts, event mask, queues, line and error state) and serves the data path; it also validates
// device control blocks. The implementations map the block onto their device and attach a backend
// to the core to move bytes and line changes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Comm.h"
#include "platform/CommDriver.h"
#include "platform/KernelObject.h"

namespace skos::detail {

class CommDevice : public KernelObject {
  public:
    explicit CommDevice(std::string path)
        : path_(std::move(path)), driver_(std::make_shared<CommDriver>()) {}

    // The name the device was opened by (a device path or a virtual port name).
    const std::string& Path() const { return path_; }

    // Each returns false with the thread's last error set on failure.
    virtual bool GetState(DCB* dcb) = 0;
    // All or nothing: on failure the device keeps its previous state.
    virtual bool SetState(const DCB& dcb) = 0;
    virtual bool GetProperties(COMMPROP* properties) = 0;

    bool GetTimeouts(COMMTIMEOUTS* timeouts);
    bool SetTimeouts(const COMMTIMEOUTS& timeouts);
    virtual bool Setup(DWORD inQueue, DWORD outQueue);
    bool GetMask(DWORD* mask);
    virtual bool SetMask(DWORD mask);

    // The driver core behind the data-path calls.
    CommDriver& Driver() { return *driver_; }
    const std::shared_ptr<CommDriver>& SharedDriver() const { return driver_; }

    // Releases the device; called once, when its handle is closed (after the driver core has
    // ended the pending operations and let go of its backend).
    virtual void Close() = 0;
    void OnHandleClosed() override {
        driver_->Close();
        Close();
    }

    // Checks a block against what every serial device accepts: a baud rate above 0, 5 to 8 data
    // bits, a parity code 0..4, a stop-bits code 0..2 with 1.5 only for 5 data bits and 2 not
    // for 5 data bits, and distinct XON and XOFF characters when software flow is on.
    // Sets ERROR_INVALID_PARAMETER and returns false otherwise.
    static bool ValidateDcb(const DCB& dcb);

    // The configuration a freshly opened device has: 9600 baud, 8 data bits, no parity, one
    // stop bit, no flow control, DTR and RTS enabled, XON 17, XOFF 19.
    static DCB DefaultDcb();

  protected:
    // Fills the parts of COMMPROP that follow from the queue sizes and common capabilities.
    void FillCommonProperties(COMMPROP* p);

  private:
    std::string path_;
    std::shared_ptr<CommDriver> driver_;
};

// Openers used by CreateFileW. Each returns the device, or null with the last error set.
std::shared_ptr<CommDevice> OpenTtyDevice(const std::string& path);
// Null when `name` is not a registered virtual port (last error ERROR_FILE_NOT_FOUND).
std::shared_ptr<CommDevice> OpenVirtualDevice(const std::string& name);
bool IsVirtualPortName(const std::string& name);
// A remote port (RemotePortName.h): connects to it. Null with the last error set: a network
// error code when the server cannot be reached or does not speak the port's protocol,
// ERROR_INVALID_NAME for a name that is not valid.
std::shared_ptr<CommDevice> OpenRemoteDevice(const std::string& name);
bool IsRemotePortName(const std::string& name);
// Default configuration of a device that is not necessarily open.
bool TtyDefaultConfig(const std::string& path, DCB* dcb);
bool VirtualDefaultConfig(const std::string& name, DCB* dcb);
bool RemoteDefaultConfig(const std::string& name, DCB* dcb);

}  // namespace skos::detail
