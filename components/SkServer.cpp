// The port server and its clients.
#include "components/SkServer.h"

#include <vector>

#include "core/SkUtils.h"
#include "platform/Comm.h"

namespace skcomm {

// --- TSkServerClient --------------------------------------------------------------------------

TSkServerClient::TSkServerClient(skfw::TComponent* owner) : TSkCustomComm(owner) {}

TSkServerClient::~TSkServerClient() {
    SetServer(nullptr);
    // The port's threads call this class's overrides and its relay: they end while both are
    // still whole. The inherited destructor then closes the device. The global lock is not held
    // while they end: a handler on the event thread may take it (see ReleaseDevice).
    DestroyThreads();
}

void TSkServerClient::SetServer(TSkServer* value) {
    if (FServer != nullptr)
        FServer->RemoveClient(this);
    FServer = value;
    if (FServer != nullptr) {
        FServer->AddClient(this);
        FreeNotification(FServer);
    }
}

void TSkServerClient::HandleDataEvent() {
    // The server is looked up when the work runs on the main thread: it may have changed
    // since the event came.
    FRelay.Run([this] {
        if (FServer != nullptr)
            FServer->ClientDataEvent(this);
    });
}

void TSkServerClient::HandleLineEvent(std::uint32_t evtMask) {
    FRelay.Run([this, evtMask] {
        if (FServer != nullptr)
            FServer->ClientLineEvent(this, evtMask);
    });
}

void TSkServerClient::Notification(skfw::TComponent* component, skfw::TOperation operation) {
    TSkCustomComm::Notification(component, operation);
    if (operation == skfw::TOperation::opRemove && FServer != nullptr &&
        component == static_cast<skfw::TComponent*>(FServer))
        SetServer(nullptr);
}

// --- TSkServer --------------------------------------------------------------------------------

TSkServer::TSkServer(skfw::TComponent* owner) : TSkComponent(owner) {}

TSkServer::~TSkServer() {
    while (FClients.Count() > 0)
        FClients.Last()->SetServer(nullptr);
}

void TSkServer::AddClient(TSkServerClient* client) {
    FClients.Add(client);
}

void TSkServer::RemoveClient(TSkServerClient* client) {
    FClients.Remove(client);
}

std::vector<TSkServerClient*> TSkServer::ClientsNow() const {
    std::vector<TSkServerClient*> clients;
    clients.reserve(static_cast<std::size_t>(FClients.Count()));
    for (int i = 0; i < FClients.Count(); ++i)
        clients.push_back(FClients[i]);
    return clients;
}

void TSkServer::BroadCast(const void* buf, std::int32_t count) {
    // A write that waits for room on the main thread runs the hand-offs of the ports meanwhile,
    // and so the server's handlers, which may detach or destroy clients.
    for (TSkServerClient* client : ClientsNow()) {
        if (FClients.IndexOf(client) >= 0)
            client->WriteBuf(buf, count);
    }
}

void TSkServer::CloseAll() {
    // Closing runs OnClose and the pending hand-offs of the port's threads.
    for (TSkServerClient* client : ClientsNow()) {
        if (FClients.IndexOf(client) >= 0)
            client->Close();
    }
}

void TSkServer::ClientDataEvent(TSkServerClient* client) {
    // The count query keeps the error flags it clears for the line handling's error report.
    const std::int32_t count = client->ReadBufUsed();
    if (count > 0 && FOnClientRxChar)
        FOnClientRxChar(this, client, count);
}

void TSkServer::ClientLineEvent(TSkServerClient* client, std::uint32_t evtMask) {
    const auto bits = static_cast<std::int32_t>(evtMask);
    if (BitOn(bits, skos::EV_ERR)) {
        const TSkCommStatus status = client->GetCommStatus();
        if (FOnClientError)
            FOnClientError(this, client, static_cast<std::int32_t>(status.Errors));
    }
    struct Entry {
        skos::DWORD bit;
        const TSkClientEvent& handler;
    };
    const Entry order[] = {
        {skos::EV_RXFLAG, FOnClientRxFlag},     {skos::EV_CTS, FOnClientCts},
        {skos::EV_DSR, FOnClientDsr},           {skos::EV_RING, FOnClientRing},
        {skos::EV_RLSD, FOnClientRlsd},         {skos::EV_TXEMPTY, FOnClientTxEmpty},
        {skos::EV_BREAK, FOnClientBreak},       {skos::EV_PERR, FOnClientPErr},
        {skos::EV_RX80FULL, FOnClientRx80Full}, {skos::EV_EVENT1, FOnClientEvent1},
        {skos::EV_EVENT2, FOnClientEvent2},
    };
    for (const Entry& e : order) {
        if (BitOn(bits, static_cast<std::int32_t>(e.bit)) && e.handler)
            e.handler(this, client);
    }
}

}  // namespace skcomm
