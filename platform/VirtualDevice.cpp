// In-process virtual serial devices: the registry of port names, the registration objects and
// the device object behind a handle opened on a virtual port.
#include "platform/VirtualDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/System.h"

namespace skos {

namespace detail {

namespace {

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
        if (SameNameIgnoringCase(p->name, name))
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
        e->link->ends.push_back(e.get());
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
    std::vector<std::shared_ptr<CommDriver>> lost;
    for (const auto& e : ends) {
        std::lock_guard<std::mutex> wire(e->link->mutex);
        e->plugged = false;
        e->peer = nullptr;
        auto& linked = e->link->ends;
        linked.erase(std::remove(linked.begin(), linked.end(), e.get()), linked.end());
        if (e->driver)
            lost.push_back(std::move(e->driver));
        e->injected.clear();
        ++e->injectedEpoch;
    }
    for (const auto& d : lost)
        d->DeviceLost(ERROR_DEVICE_NOT_CONNECTED);
    // The pacer moves bytes of this link only; it ends with the registration.
    if (ends.size() > 0) {
        VirtualLink& link = *ends.begin()[0]->link;
        {
            std::lock_guard<std::mutex> wire(link.mutex);
            link.pacerStop = true;
        }
        link.pacerWake.notify_all();
        if (link.pacer.joinable())
            link.pacer.join();
    }
}

// What the wire does for a port: every call reaches the pump of the link.
class VirtualBackend final : public CommBackend {
  public:
    explicit VirtualBackend(std::shared_ptr<VirtualPortState> port) : port_(std::move(port)) {}

    // A virtual device has no hardware limits: every validated block is kept whole.
    bool ApplyState(const DCB& dcb) override {
        std::lock_guard<std::mutex> lock(port_->link->mutex);
        if (!port_->plugged) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return false;
        }
        port_->dcb = dcb;
        return true;
    }
    void OutputAvailable() override { PumpLink(*port_->link); }
    void InputSpaceAvailable() override { PumpLink(*port_->link); }
    void ControlLinesChanged() override { PumpLink(*port_->link); }

  private:
    std::shared_ptr<VirtualPortState> port_;
};

class VirtualDevice final : public CommDevice {
  public:
    explicit VirtualDevice(std::shared_ptr<VirtualPortState> port)
        : CommDevice(port->name), port_(std::move(port)) {
        Driver().Attach(std::make_shared<VirtualBackend>(port_));
    }

    bool GetState(DCB* dcb) override {
        std::lock_guard<std::mutex> lock(port_->link->mutex);
        if (!PluggedLocked())
            return false;
        *dcb = port_->dcb;
        return true;
    }

    bool SetState(const DCB& dcb) override { return ValidateDcb(dcb) && Driver().SetState(dcb); }

    bool GetProperties(COMMPROP* p) override {
        if (!Plugged())
            return false;
        FillCommonProperties(p);
        p->dwProvSubType = PST_VIRTUAL;
        return true;
    }

    bool Setup(DWORD inQueue, DWORD outQueue) override {
        return Plugged() && CommDevice::Setup(inQueue, outQueue);
    }

    bool SetMask(DWORD mask) override { return Plugged() && CommDevice::SetMask(mask); }

    // Closing releases the port for the next open and drops its outputs; it works whether or not
    // the device is still plugged in.
    void Close() override {
        {
            std::lock_guard<std::mutex> lock(port_->link->mutex);
            port_->open = false;
            port_->driver.reset();
            port_->injected.clear();
            ++port_->injectedEpoch;
        }
        PumpLink(*port_->link);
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

// ---- The wire ----

// Moves up to `limit` bytes from one driver core's output to another's input, as far as the
// receiver takes them. A null receiver (an end that is not open) takes everything: bytes sent to
// a closed port are lost, as on a cable.
std::size_t Transfer(CommDriver& from, CommDriver* to, std::size_t limit) {
    BYTE buffer[512];
    std::size_t total = 0;
    while (total < limit) {
        std::uint64_t ticket = 0;
        const std::size_t n =
            from.PeekOutput(buffer, std::min(sizeof buffer, limit - total), &ticket);
        if (n == 0)
            break;
        const std::size_t taken = to != nullptr ? to->Receive(buffer, nullptr, n) : n;
        from.ConsumeOutput(taken, ticket);
        total += taken;
        if (taken < n)
            break;
    }
    return total;
}

// Requires the link mutex held. The open driver of the other end of `e`, or null.
std::shared_ptr<CommDriver> PeerDriverLocked(const VirtualPortState& e) {
    return e.peer != nullptr && e.peer->plugged ? e.peer->driver : nullptr;
}

// Delivers what was injected into `e`, in order, as far as its input queue takes the bytes.
void DeliverInjected(VirtualLink& link, VirtualPortState& e, CommDriver& driver) {
    std::vector<VirtualInjection> batch;
    std::uint64_t epoch = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(link.mutex);
            if (batch.size() > 0 && epoch == e.injectedEpoch) {
                // The previous batch was delivered whole.
                e.injected.erase(e.injected.begin(),
                                 e.injected.begin() + static_cast<std::ptrdiff_t>(batch.size()));
            }
            batch.assign(e.injected.begin(),
                         e.injected.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min<std::size_t>(e.injected.size(), 256)));
            epoch = e.injectedEpoch;
        }
        if (batch.empty())
            return;
        std::size_t delivered = 0;
        while (delivered < batch.size()) {
            const VirtualInjection& item = batch[delivered];
            if (item.kind == VirtualInjection::Kind::kByte) {
                // A run of bytes goes in with one call.
                std::vector<BYTE> bytes;
                std::vector<BYTE> marks;
                std::size_t end = delivered;
                while (end < batch.size() && batch[end].kind == VirtualInjection::Kind::kByte) {
                    bytes.push_back(batch[end].byte);
                    marks.push_back(static_cast<BYTE>(batch[end].value));
                    ++end;
                }
                const std::size_t taken = driver.Receive(bytes.data(), marks.data(), bytes.size());
                delivered += taken;
                if (taken < bytes.size())
                    break;
                continue;
            }
            if (item.kind == VirtualInjection::Kind::kError)
                driver.ReceiveError(item.value);
            else if (item.kind == VirtualInjection::Kind::kBreak)
                driver.ReceiveBreak();
            else
                driver.SignalEvents(item.value);
            ++delivered;
        }
        if (delivered < batch.size()) {
            // The input queue is full: keep the rest for the pass after the next read.
            std::lock_guard<std::mutex> lock(link.mutex);
            if (epoch == e.injectedEpoch) {
                e.injected.erase(e.injected.begin(),
                                 e.injected.begin() + static_cast<std::ptrdiff_t>(delivered));
            }
            return;
        }
    }
}

// One pass over the ends of a link: modem inputs from the peer's outputs, a break the peer
// started, injected input, and (without pacing) the bytes the peer sent.
void PumpPass(VirtualLink& link) {
    struct EndWork {
        VirtualPortState* end;
        std::shared_ptr<CommDriver> driver;
        std::shared_ptr<CommDriver> peerDriver;
        ModemInputs inputs;
        bool breakStarted;
    };
    std::vector<EndWork> work;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        for (VirtualPortState* e : link.ends) {
            EndWork w{e, e->driver, PeerDriverLocked(*e), {}, false};
            bool peerBreak = false;
            if (w.peerDriver) {
                const ControlOutputs out = w.peerDriver->Outputs();
                w.inputs.cts = out.rts;
                w.inputs.dsr = out.dtr;
                w.inputs.rlsd = out.dtr;
                peerBreak = out.breakOn;
            }
            if (e->rlsdDriven)
                w.inputs.rlsd = *e->rlsdDriven;
            w.inputs.ring = e->ring;
            w.breakStarted = peerBreak && !e->peerBreakSeen;
            e->peerBreakSeen = peerBreak;
            work.push_back(std::move(w));
        }
    }
    for (EndWork& w : work) {
        if (!w.driver)
            continue;
        w.driver->SetModemInputs(w.inputs);
        if (w.breakStarted)
            w.driver->ReceiveBreak();
        DeliverInjected(link, *w.end, *w.driver);
    }
    if (link.pacing)
        return;
    for (EndWork& w : work) {
        if (!w.peerDriver)
            continue;
        // Up to where the receiver's input flow control stops the sender; the receiver's
        // notification of the stop brings the next pass, which shows the sender the stop.
        const std::size_t limit =
            w.driver ? std::max<std::size_t>(1, w.driver->InputRoomBeforeFlowStop()) : SIZE_MAX;
        if (Transfer(*w.peerDriver, w.driver.get(), limit) == limit)
            PumpLink(link);  // there may be more: go round once more (this thread pumps)
    }
}

// Moves the bytes of a link with a line model per direction: each byte reaches the receiver
// one frame time after the line became busy with it (when paced), plus the latency, with the
// model's errors. Waits without a deadline while nothing is sent or in flight.
void PacerLoop(VirtualLink* link) {
    using Clock = LineModel::Clock;
    const VirtualWireOptions& options = link->options;
    // Direction i carries the bytes to end i, from its peer.
    std::vector<LineModel> lines;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        for (VirtualPortState* e : link->ends) {
            const bool fromFirst = e->peer == link->ends.front();
            LineModelOptions o;
            o.baud = options.pacing ? options.baud : 0;
            o.frame = options.frame.value_or(LineFrame{});
            o.latency = options.latency;
            o.bitErrorRate = options.bitErrorRate;
            o.dropRate = options.dropRate;
            o.seed = options.seed + (fromFirst ? 0 : 1);
            lines.emplace_back(o);
        }
    }
    std::vector<BYTE> buffer;
    bool timed = false;  // whether `wake` holds a time to wake up at
    Clock::time_point wake = Clock::now();
    std::unique_lock<std::mutex> lock(link->mutex);
    for (;;) {
        if (timed) {
            link->pacerWake.wait_until(lock, wake,
                                       [&] { return link->pacerStop || link->pacerWork; });
        } else {
            link->pacerWake.wait(lock, [&] { return link->pacerStop || link->pacerWork; });
        }
        if (link->pacerStop)
            return;
        link->pacerWork = false;
        struct Wire {
            std::shared_ptr<CommDriver> from;
            std::shared_ptr<CommDriver> to;
        };
        std::vector<Wire> wires;
        for (VirtualPortState* e : link->ends)
            wires.push_back({PeerDriverLocked(*e), e->driver});
        lock.unlock();

        timed = false;
        bool again = false;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < wires.size() && i < lines.size(); ++i) {
            LineModel& line = lines[i];
            const Wire& w = wires[i];
            if (w.from && options.pacing) {
                const DCB dcb = w.from->State();
                line.SetPace(options.baud != 0 ? options.baud : dcb.BaudRate,
                             options.frame.value_or(FrameOfDcb(dcb)));
            }
            // What has arrived goes to the receiver as far as it takes it, never past its
            // input-flow mark in one step (the sender then sees the stop as on a real line).
            // A receiver that is not open loses it.
            const auto deliver = [&] {
                const BYTE* arrived = nullptr;
                const std::size_t n = line.Deliverable(now, &arrived);
                if (n == 0)
                    return;
                std::size_t taken = n;
                if (w.to) {
                    const std::size_t limit =
                        std::max<std::size_t>(1, w.to->InputRoomBeforeFlowStop());
                    taken = w.to->Receive(arrived, nullptr, std::min(n, limit));
                    // Stopped at the mark rather than refused: go round once more.
                    again = again || (taken == limit && taken < n);
                }
                line.Consume(taken);
            };
            deliver();
            if (!w.from) {
                line.Idle();
            } else {
                BYTE probe = 0;
                if (w.from->PeekOutput(&probe, 1, nullptr) == 0) {
                    line.Idle();
                } else if (const std::size_t room = line.Room(now); room > 0) {
                    buffer.resize(std::min<std::size_t>(room, 64 * 1024));
                    const std::size_t n = w.from->TakeOutput(buffer.data(), buffer.size());
                    line.Send(buffer.data(), n, now);
                    deliver();
                }
            }
            if (const auto next = line.NextEvent(now)) {
                if (!timed || *next < wake)
                    wake = *next;
                timed = true;
            }
        }
        lock.lock();
        link->pacerWork = link->pacerWork || again;
        for (std::size_t i = 0; i < link->ends.size() && i < lines.size(); ++i) {
            if (VirtualPortState* sender = link->ends[i]->peer)
                sender->sent = lines[i].Counters();
        }
    }
}

}  // namespace

void PumpLink(VirtualLink& link) {
    std::unique_lock<std::mutex> lock(link.mutex);
    const std::uint64_t mine = ++link.requested;
    if (link.pacing) {
        link.pacerWork = true;
        link.pacerWake.notify_all();
    }
    if (link.pumping) {
        if (link.pumper == std::this_thread::get_id())
            return;  // the running pass loop of this thread goes round again
        link.pumped.wait(lock, [&] { return link.done >= mine; });
        return;
    }
    link.pumping = true;
    link.pumper = std::this_thread::get_id();
    while (link.done < link.requested) {
        const std::uint64_t target = link.requested;
        lock.unlock();
        PumpPass(link);
        lock.lock();
        link.done = target;
        link.pumped.notify_all();
    }
    link.pumping = false;
    link.pumper = std::thread::id();
}

void StartPacer(VirtualLink& link) {
    if (link.pacing)
        link.pacer = std::thread(PacerLoop, &link);
}

VirtualPortState::VirtualPortState(std::string portName, std::string portDescription,
                                   std::shared_ptr<VirtualLink> sharedLink)
    : name(std::move(portName)),
      description(std::move(portDescription)),
      link(std::move(sharedLink)),
      dcb(CommDevice::DefaultDcb()) {}

VirtualLineState VirtualPortState::LinesLocked() const {
    VirtualLineState s;
    if (driver) {
        const ControlOutputs own = driver->Outputs();
        s.dtr = own.dtr;
        s.rts = own.rts;
    }
    if (const auto peerDriver = PeerDriverLocked(*this)) {
        const ControlOutputs out = peerDriver->Outputs();
        s.cts = out.rts;
        s.dsr = out.dtr;
        s.rlsd = out.dtr;
    }
    if (rlsdDriven)
        s.rlsd = *rlsdDriven;
    s.ring = ring;
    return s;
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
    auto device = std::make_shared<VirtualDevice>(port);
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
        port->driver = device->SharedDriver();
        port->peerBreakSeen = false;
    }
    // The peer sees the lines of the freshly opened port.
    PumpLink(*port->link);
    return device;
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

// Queues injected items for an open port and runs the pump to deliver them.
void Inject(detail::VirtualPortState& port, const std::vector<detail::VirtualInjection>& items) {
    {
        std::lock_guard<std::mutex> lock(port.link->mutex);
        if (!port.open || !port.plugged)
            return;
        port.injected.insert(port.injected.end(), items.begin(), items.end());
    }
    detail::PumpLink(*port.link);
}

using Kind = detail::VirtualInjection::Kind;

}  // namespace

void VirtualPort::InjectInput(const void* data, std::size_t count) {
    std::vector<detail::VirtualInjection> items;
    items.reserve(count);
    const BYTE* bytes = static_cast<const BYTE*>(data);
    for (std::size_t i = 0; i < count; ++i)
        items.push_back({Kind::kByte, bytes[i], 0});
    Inject(*state_, items);
}

void VirtualPort::InjectInput(const std::string& bytes) {
    InjectInput(bytes.data(), bytes.size());
}

void VirtualPort::InjectByteWithError(BYTE byte, DWORD errors) {
    Inject(*state_, {{Kind::kByte, byte, errors}});
}

void VirtualPort::InjectError(DWORD errors) {
    Inject(*state_, {{Kind::kError, 0, errors}});
}

void VirtualPort::InjectBreak() {
    Inject(*state_, {{Kind::kBreak, 0, 0}});
}

void VirtualPort::InjectEvents(DWORD events) {
    Inject(*state_, {{Kind::kEvents, 0, events}});
}

void VirtualPort::PulseRing() {
    for (const bool level : {true, false}) {
        {
            std::lock_guard<std::mutex> lock(state_->link->mutex);
            if (!state_->plugged)
                return;
            state_->ring = level;
        }
        detail::PumpLink(*state_->link);
    }
}

LineCounters VirtualPort::SentCounters() const {
    std::lock_guard<std::mutex> lock(state_->link->mutex);
    return state_->sent;
}

void VirtualPort::DriveRlsd(std::optional<bool> level) {
    {
        std::lock_guard<std::mutex> lock(state_->link->mutex);
        if (!state_->plugged)
            return;
        state_->rlsdDriven = level;
    }
    detail::PumpLink(*state_->link);
}

namespace {

std::shared_ptr<detail::VirtualPortState> NewPort(const std::string& name, std::string description,
                                                  std::shared_ptr<detail::VirtualLink> link) {
    return std::make_shared<detail::VirtualPortState>(name, std::move(description),
                                                      std::move(link));
}

}  // namespace

VirtualNullModem::VirtualNullModem(const std::string& nameA, const std::string& nameB,
                                   VirtualWireOptions options)
    : a_(NewPort(nameA, "virtual null-modem to " + nameB,
                 std::make_shared<detail::VirtualLink>(options))),
      b_(NewPort(nameB, "virtual null-modem to " + nameA, a_.state_->link)) {
    if (!nameA.empty() && SameNameIgnoringCase(nameA, nameB)) {
        throw std::invalid_argument("virtual null-modem needs two different port names, got \"" +
                                    nameA + "\" and \"" + nameB + "\"");
    }
    {
        std::lock_guard<std::mutex> wire(a_.state_->link->mutex);
        a_.state_->peer = b_.state_.get();
        b_.state_->peer = a_.state_.get();
    }
    detail::RegisterPorts({a_.state_, b_.state_});
    detail::StartPacer(*a_.state_->link);
}

VirtualNullModem::~VirtualNullModem() {
    detail::UnregisterPorts({a_.state_, b_.state_});
}

VirtualLoopback::VirtualLoopback(const std::string& name, VirtualWireOptions options)
    : port_(
          NewPort(name, "virtual loopback plug", std::make_shared<detail::VirtualLink>(options))) {
    {
        std::lock_guard<std::mutex> wire(port_.state_->link->mutex);
        port_.state_->peer = port_.state_.get();
    }
    detail::RegisterPorts({port_.state_});
    detail::StartPacer(*port_.state_->link);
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
