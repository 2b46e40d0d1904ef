// In-process virtual serial devices: the registry of port names, the registration objects and
// the device object behind a handle opened on a virtual port.
#include "platform/VirtualDevice.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "platform/CommDevice.h"
#include "platform/Errors.h"

namespace skos {

namespace detail {

namespace {

bool SameName(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

// The process-wide table of registered ports, in registration order.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<VirtualPortState>> ports;
};

// Constant-initialised, so it is in place before any other static object of the process is
// built and is torn down after them all: a registration held in a static object elsewhere may
// still unregister itself at exit.
constinit Registry registry;

Registry& TheRegistry() {
    return registry;
}

// Requires the registry mutex held.
std::shared_ptr<VirtualPortState> FindLocked(const Registry& r, const std::string& name) {
    for (const auto& p : r.ports) {
        if (SameName(p->name, name))
            return p;
    }
    return nullptr;
}

void CheckPortName(const std::string& name) {
    if (name.empty())
        throw std::invalid_argument("virtual port name must not be empty");
    if (name.find('/') != std::string::npos) {
        throw std::invalid_argument("virtual port name \"" + name + "\" must not contain '/'");
    }
}

// Registers the ends of one device together: either all names are free or none is taken.
void RegisterPorts(std::initializer_list<std::shared_ptr<VirtualPortState>> ends) {
    for (const auto& e : ends)
        CheckPortName(e->name);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& e : ends) {
        if (FindLocked(r, e->name)) {
            throw std::invalid_argument("virtual port \"" + e->name + "\" is already registered");
        }
    }
    for (const auto& e : ends) {
        std::lock_guard<std::mutex> wire(e->link->mutex);
        e->plugged = true;
        r.ports.push_back(e);
    }
}

// Removes the ends from the registry (no new opens), then unplugs them: handles still open on
// them fail from now on, and the peer pointers are dropped before the registration object lets
// go of its states.
void UnregisterPorts(std::initializer_list<std::shared_ptr<VirtualPortState>> ends) {
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& e : ends) {
            r.ports.erase(std::remove(r.ports.begin(), r.ports.end(), e), r.ports.end());
        }
    }
    for (const auto& e : ends) {
        std::lock_guard<std::mutex> wire(e->link->mutex);
        e->plugged = false;
        e->peer = nullptr;
        e->dtr = false;
        e->rts = false;
    }
}

class VirtualDevice final : public CommDevice {
  public:
    explicit VirtualDevice(std::shared_ptr<VirtualPortState> port)
        : CommDevice(port->name), port_(std::move(port)) {}

    bool GetState(DCB* dcb) override {
        std::lock_guard<std::mutex> lock(port_->link->mutex);
        if (!PluggedLocked())
            return false;
        *dcb = port_->dcb;
        return true;
    }

    // A virtual device has no hardware limits: every block that passes validation is kept whole.
    bool SetState(const DCB& dcb) override {
        if (!ValidateDcb(dcb))
            return false;
        std::lock_guard<std::mutex> lock(port_->link->mutex);
        if (!PluggedLocked())
            return false;
        port_->dcb = dcb;
        port_->ApplyControlLinesLocked();
        return true;
    }

    bool GetProperties(COMMPROP* p) override {
        if (!Plugged())
            return false;
        FillCommonProperties(p);
        p->dwProvSubType = PST_VIRTUAL;
        p->dwProvCapabilities = PCF_DTRDSR | PCF_RTSCTS | PCF_RLSD | PCF_PARITY_CHECK |
                                PCF_XONXOFF | PCF_SETXCHAR | PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS |
                                PCF_SPECIALCHARS;
        return true;
    }

    bool Setup(DWORD inQueue, DWORD outQueue) override {
        return Plugged() && CommDevice::Setup(inQueue, outQueue);
    }

    bool SetMask(DWORD mask) override { return Plugged() && CommDevice::SetMask(mask); }

    // Closing releases the port for the next open and drops its outputs; it works whether or not
    // the device is still plugged in.
    void Close() override {
        std::lock_guard<std::mutex> lock(port_->link->mutex);
        port_->open = false;
        port_->dtr = false;
        port_->rts = false;
    }

  private:
    // Requires the link mutex held. Sets ERROR_DEVICE_NOT_CONNECTED when the port is unplugged.
    bool PluggedLocked() const {
        if (port_->plugged)
            return true;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    bool Plugged() const {
        std::lock_guard<std::mutex> lock(port_->link->mutex);
        return PluggedLocked();
    }

    std::shared_ptr<VirtualPortState> port_;
};

}  // namespace

VirtualPortState::VirtualPortState(std::string portName, std::string portDescription,
                                   std::shared_ptr<VirtualLink> sharedLink)
    : name(std::move(portName)),
      description(std::move(portDescription)),
      link(std::move(sharedLink)),
      dcb(CommDevice::DefaultDcb()) {}

VirtualLineState VirtualPortState::LinesLocked() const {
    VirtualLineState s;
    s.dtr = dtr;
    s.rts = rts;
    if (peer != nullptr) {
        s.cts = peer->rts;
        s.dsr = peer->dtr;
        s.rlsd = peer->dtr;
    }
    return s;
}

void VirtualPortState::ApplyControlLinesLocked() {
    // Handshake raises the line while the input queue has room, which it always has while no
    // data can arrive; toggle raises RTS only while there is something to send.
    const DWORD dtrMode = DcbDtrControl(dcb);
    dtr = dtrMode != DTR_CONTROL_DISABLE;
    const DWORD rtsMode = DcbRtsControl(dcb);
    rts = rtsMode == RTS_CONTROL_ENABLE || rtsMode == RTS_CONTROL_HANDSHAKE;
}

std::shared_ptr<VirtualPortState> FindVirtualPort(const std::string& name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return FindLocked(r, name);
}

bool IsVirtualPortName(const std::string& name) {
    return FindVirtualPort(name) != nullptr;
}

std::shared_ptr<CommDevice> OpenVirtualDevice(const std::string& name) {
    auto port = FindVirtualPort(name);
    if (!port) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(port->link->mutex);
        // Unplugged between the lookup and now: gone as far as the caller can tell.
        if (!port->plugged) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (port->open) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        port->open = true;
        port->dcb = CommDevice::DefaultDcb();
        port->ApplyControlLinesLocked();
    }
    return std::make_shared<VirtualDevice>(std::move(port));
}

bool VirtualDefaultConfig(const std::string& name, DCB* dcb) {
    if (!FindVirtualPort(name)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    *dcb = CommDevice::DefaultDcb();
    return true;
}

}  // namespace detail

VirtualPort::VirtualPort(std::shared_ptr<detail::VirtualPortState> state)
    : state_(std::move(state)) {}

const std::string& VirtualPort::Name() const {
    return state_->name;
}

bool VirtualPort::IsOpen() const {
    std::lock_guard<std::mutex> lock(state_->link->mutex);
    return state_->open;
}

DCB VirtualPort::State() const {
    std::lock_guard<std::mutex> lock(state_->link->mutex);
    return state_->dcb;
}

VirtualLineState VirtualPort::Lines() const {
    std::lock_guard<std::mutex> lock(state_->link->mutex);
    return state_->LinesLocked();
}

namespace {

std::shared_ptr<detail::VirtualPortState> NewPort(const std::string& name, std::string description,
                                                  std::shared_ptr<detail::VirtualLink> link) {
    return std::make_shared<detail::VirtualPortState>(name, std::move(description),
                                                      std::move(link));
}

}  // namespace

VirtualNullModem::VirtualNullModem(const std::string& nameA, const std::string& nameB)
    : a_(NewPort(nameA, "virtual null-modem to " + nameB, std::make_shared<detail::VirtualLink>())),
      b_(NewPort(nameB, "virtual null-modem to " + nameA, a_.state_->link)) {
    if (!nameA.empty() && detail::SameName(nameA, nameB)) {
        throw std::invalid_argument("virtual null-modem needs two different port names, got \"" +
                                    nameA + "\" and \"" + nameB + "\"");
    }
    {
        std::lock_guard<std::mutex> wire(a_.state_->link->mutex);
        a_.state_->peer = b_.state_.get();
        b_.state_->peer = a_.state_.get();
    }
    detail::RegisterPorts({a_.state_, b_.state_});
}

VirtualNullModem::~VirtualNullModem() {
    detail::UnregisterPorts({a_.state_, b_.state_});
}

VirtualLoopback::VirtualLoopback(const std::string& name)
    : port_(NewPort(name, "virtual loopback plug", std::make_shared<detail::VirtualLink>())) {
    {
        std::lock_guard<std::mutex> wire(port_.state_->link->mutex);
        port_.state_->peer = port_.state_.get();
    }
    detail::RegisterPorts({port_.state_});
}

VirtualLoopback::~VirtualLoopback() {
    detail::UnregisterPorts({port_.state_});
}

std::vector<VirtualPortInfo> ListVirtualPorts() {
    auto& r = detail::TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<VirtualPortInfo> out;
    out.reserve(r.ports.size());
    for (const auto& p : r.ports)
        out.push_back({p->name, p->description});
    return out;
}

}  // namespace skos
