// Client dispatch: the relay object, the client base class, and how the comm component hands
// received data and line events to its clients, its own events and an attached display.
#include <vector>

#include "core/SkComm.h"
#include "core/SkUtils.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"

namespace skcomm {

namespace {

// The attached dispatchers at the start of a walk. The walk goes over this copy and skips a
// dispatcher that has left the live list since (a client detached or destroyed by an earlier
// client's handler); clients attached during the walk are served from the next event on.
std::vector<TSkDispatcher*> Snapshot(const skfw::TListOf<TSkDispatcher>& clients) {
    std::vector<TSkDispatcher*> copy;
    copy.reserve(static_cast<std::size_t>(clients.Count()));
    for (int i = 0; i < clients.Count(); ++i)
        copy.push_back(clients[i]);
    return copy;
}

}  // namespace

// --- TSkDispatcher ----------------------------------------------------------------------------

TSkDispatcher::TSkDispatcher(ISkCommUser* owner) : FOwner(owner) {}

TSkDispatcher::~TSkDispatcher() {
    if (FComm != nullptr)
        FComm->RemoveClient(this);
}

std::int32_t TSkDispatcher::WriteBuf(const void* buf, std::int32_t count) {
    return FComm != nullptr ? FComm->WriteBuf(buf, count) : 0;
}

bool TSkDispatcher::WriteText(const std::string& s) {
    return FComm != nullptr && FComm->WriteText(s);
}

bool TSkDispatcher::WriteChar(char ch) {
    return FComm != nullptr && FComm->WriteChar(ch);
}

void TSkDispatcher::PurgeRead() {
    if (FComm != nullptr)
        FComm->PurgeRead();
}

void TSkDispatcher::PurgeWrite() {
    if (FComm != nullptr)
        FComm->PurgeWrite();
}

void TSkDispatcher::PurgeReadWrite() {
    if (FComm != nullptr)
        FComm->PurgeReadWrite();
}

void TSkDispatcher::SetDTRState(bool value) {
    if (FComm != nullptr)
        FComm->SetDTR(value);
}

void TSkDispatcher::DataEvent(PSkData data, std::int32_t count) {
    if (FActive)
        FOwner->DataChanged(data, count);
}

void TSkDispatcher::LineEvent(std::uint32_t evtMask) {
    if (FActive)
        FOwner->LineChanged(evtMask);
}

// --- TSkCommComponent -------------------------------------------------------------------------

TSkCommComponent::TSkCommComponent(skfw::TComponent* owner)
    : TSkComponent(owner), FDispatcher(std::make_unique<TSkDispatcher>(this)) {}

TSkCommComponent::~TSkCommComponent() {
    // Detaches it from the comm component, if it is still attached.
    FDispatcher.reset();
}

void TSkCommComponent::SetComm(TSkComm* value) {
    // A comm component being destroyed has already detached every dispatcher: it is not
    // touched again.
    if (FComm != nullptr && FDispatcher->Comm() == FComm)
        FComm->RemoveClient(FDispatcher.get());
    FComm = value;
    if (FComm != nullptr) {
        FComm->InsertClient(FDispatcher.get());
        FreeNotification(FComm);
    }
}

void TSkCommComponent::Notification(skfw::TComponent* component, skfw::TOperation operation) {
    TSkComponent::Notification(component, operation);
    if (operation == skfw::TOperation::opRemove && FComm != nullptr &&
        component == static_cast<skfw::TComponent*>(FComm))
        SetComm(nullptr);
}

void TSkCommComponent::DataChanged(PSkData /*data*/, std::int32_t /*count*/) {}

void TSkCommComponent::LineChanged(std::uint32_t /*evtMask*/) {}

// --- the comm component's side ----------------------------------------------------------------

void TSkCustomComm::InsertClient(TSkDispatcher* client) {
    client->SetComm(this);
    FClients.Add(client);
}

void TSkCustomComm::RemoveClient(TSkDispatcher* client) {
    if (FClients.IndexOf(client) < 0)
        return;
    client->SetComm(nullptr);
    FClients.Remove(client);
}

void TSkCustomComm::DestroyClients() {
    while (FClients.Count() > 0)
        RemoveClient(FClients.Last());
}

void TSkCustomComm::HandleDataEvent() {
    const std::int32_t count = ReadBufUsed();
    if (count <= 0)
        return;
    if (FClients.Count() > 0) {
        std::vector<char> block(static_cast<std::size_t>(count));
        const std::int32_t read = ReadBuf(block.data(), count);
        WriteBuffer(block.data(), read);
        return;
    }
    // No client: the bytes stay in the driver for the application.
    if (FOnRxChar)
        FOnRxChar(this, count);
}

void TSkCustomComm::HandleLineEvent(std::uint32_t evtMask) {
    const auto bits = static_cast<std::int32_t>(evtMask);
    if (BitOn(bits, skos::EV_ERR))
        ClearLineErrors();
    if (FClients.Count() > 0)
        WriteEvents(evtMask);
    struct Entry {
        skos::DWORD bit;
        const TNotifyEvent& handler;
    };
    const Entry order[] = {
        {skos::EV_RXFLAG, FOnRxFlag},     {skos::EV_CTS, FOnCts},
        {skos::EV_DSR, FOnDsr},           {skos::EV_RING, FOnRing},
        {skos::EV_RLSD, FOnRlsd},         {skos::EV_TXEMPTY, FOnTxEmpty},
        {skos::EV_BREAK, FOnBreak},       {skos::EV_PERR, FOnPErr},
        {skos::EV_RX80FULL, FOnRx80Full}, {skos::EV_EVENT1, FOnEvent1},
        {skos::EV_EVENT2, FOnEvent2},
    };
    for (const Entry& e : order) {
        if (BitOn(bits, static_cast<std::int32_t>(e.bit)) && e.handler)
            e.handler(this);
    }
}

void TSkCustomComm::WriteBuffer(PSkData data, std::int32_t count) {
    if (FControlsEnabled) {
        for (TSkDispatcher* client : Snapshot(FClients)) {
            if (FClients.IndexOf(client) >= 0)
                client->DataEvent(data, count);
        }
    }
    if (FOnRxBuf)
        FOnRxBuf(this, data, count);
}

void TSkCustomComm::WriteEvents(std::uint32_t evtMask) {
    if (!FControlsEnabled)
        return;
    for (TSkDispatcher* client : Snapshot(FClients)) {
        if (FClients.IndexOf(client) >= 0)
            client->LineEvent(evtMask);
    }
}

void TSkCustomComm::UpdateDisplay() {
    if (FDisplay.load() == nullptr)
        return;
    skfw::TApplication& app = skfw::Application();
    if (app.IsMainThread()) {
        RefreshDisplay();
        return;
    }
    // The display is a control of the main thread, and reading the lines here could wait for
    // the global lock that a Close on the main thread holds while it waits for this thread.
    if (FDisplayRefresh->pending.exchange(true))
        return;
    app.Post([refresh = FDisplayRefresh] {
        refresh->pending = false;  // an event from now on asks again
        if (refresh->comm != nullptr)
            refresh->comm->RefreshDisplay();
    });
}

void TSkCustomComm::RefreshDisplay() {
    if (ISkDisplay* display = FDisplay.load())
        display->UpdateDisplay(this);
}

void TSkCustomComm::SetDisplay(ISkDisplay* value) {
    auto* component = dynamic_cast<skfw::TComponent*>(value);
    if (value != nullptr && component == nullptr)
        throw skfw::EInvalidOperation("The display of a comm component must be a component");
    FDisplay = value;
    FDisplayComponent = component;
    if (component != nullptr)
        FreeNotification(component);
}

}  // namespace skcomm
