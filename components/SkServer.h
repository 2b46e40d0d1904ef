// The port server: one set of event handlers for several serial ports. A server client is a
// full port component that reports its received data and line events to its server, which
// raises them with the client as an argument.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "components/SkInterface.h"
#include "core/SkClasses.h"
#include "core/SkComm.h"
#include "framework/Lists.h"

namespace skcomm {

class TSkServer;
class TSkServerClient;

// The Sender of every client event is the server.
using TSkClientEvent = std::function<void(skfw::TObject* sender, TSkServerClient* client)>;
// Count: the bytes waiting in the client's input queue.
using TSkClientRxCharEvent =
    std::function<void(skfw::TObject* sender, TSkServerClient* client, std::int32_t count)>;
// Errors: the port's error flags (CE_ bits) as they were read and cleared.
using TSkClientErrorEvent =
    std::function<void(skfw::TObject* sender, TSkServerClient* client, std::int32_t errors)>;

// A port component whose data and line events go to its server instead of to its own events
// and attached clients. Without a server it still opens, reads and writes, and its events are
// dropped. Received bytes are never read here: they wait in the port's input queue until the
// application reads them from the client.
//
// The events are handled on the main thread: with SyncThreads true the port's hand-off brings
// them there; with SyncThreads false the client passes each one to the main thread through its
// relay, so that the server (which has no lock) sees the events of all its clients one at a
// time, in the order they reached the main thread.
class TSkServerClient : public TSkCustomComm {
  public:
    explicit TSkServerClient(skfw::TComponent* owner);
    // Detaches from the server, then stops the port's threads before the parts they use go.
    ~TSkServerClient() override;

    TSkServer* Server() const { return FServer; }
    // Detaches from the current server (if any) and appends itself to the new one's list (if
    // any); the same server again moves the client to the end of its list.
    void SetServer(TSkServer* value);

  protected:
    // Runs the server's data handling for this client, if it has a server.
    void HandleDataEvent() override;
    // Runs the server's line handling for this client with `evtMask`, if it has a server.
    void HandleLineEvent(std::uint32_t evtMask) override;
    // Clears Server when the server is destroyed.
    void Notification(skfw::TComponent* component, skfw::TOperation operation) override;

  private:
    friend class TSkServer;

    TSkServer* FServer = nullptr;
    // Passes the handling of events that arrive on the port's threads to the main thread.
    TSkMainThreadRelay FRelay;
};

// Gathers the events of its clients and raises them with the client as an argument. Owns no
// port, no thread and no lock: it is used on the main thread.
class TSkServer : public TSkComponent {
  public:
    explicit TSkServer(skfw::TComponent* owner);
    // Detaches every client still attached (each client's Server becomes none).
    ~TSkServer() override;

    // Writes the bytes to each client in list order; a closed client's port writes nothing.
    // The first error raised by a client's write ends the broadcast and propagates.
    void BroadCast(const void* buf, std::int32_t count);
    // Closes each client's port in list order; the clients stay attached. The first error
    // propagates.
    virtual void CloseAll();

    int ClientCount() const { return FClients.Count(); }
    // The client at `index`; EListError "List index out of bounds (<index>)" outside
    // 0..ClientCount-1.
    TSkServerClient* ServerClient(int index) const { return FClients[index]; }

    const TSkClientEvent& OnClientCts() const { return FOnClientCts; }
    void SetOnClientCts(TSkClientEvent f) { FOnClientCts = std::move(f); }
    const TSkClientEvent& OnClientDsr() const { return FOnClientDsr; }
    void SetOnClientDsr(TSkClientEvent f) { FOnClientDsr = std::move(f); }
    const TSkClientEvent& OnClientRlsd() const { return FOnClientRlsd; }
    void SetOnClientRlsd(TSkClientEvent f) { FOnClientRlsd = std::move(f); }
    const TSkClientEvent& OnClientRing() const { return FOnClientRing; }
    void SetOnClientRing(TSkClientEvent f) { FOnClientRing = std::move(f); }
    const TSkClientEvent& OnClientBreak() const { return FOnClientBreak; }
    void SetOnClientBreak(TSkClientEvent f) { FOnClientBreak = std::move(f); }
    const TSkClientErrorEvent& OnClientError() const { return FOnClientError; }
    void SetOnClientError(TSkClientErrorEvent f) { FOnClientError = std::move(f); }
    const TSkClientRxCharEvent& OnClientRxChar() const { return FOnClientRxChar; }
    void SetOnClientRxChar(TSkClientRxCharEvent f) { FOnClientRxChar = std::move(f); }
    const TSkClientEvent& OnClientRxFlag() const { return FOnClientRxFlag; }
    void SetOnClientRxFlag(TSkClientEvent f) { FOnClientRxFlag = std::move(f); }
    const TSkClientEvent& OnClientTxEmpty() const { return FOnClientTxEmpty; }
    void SetOnClientTxEmpty(TSkClientEvent f) { FOnClientTxEmpty = std::move(f); }
    const TSkClientEvent& OnClientPErr() const { return FOnClientPErr; }
    void SetOnClientPErr(TSkClientEvent f) { FOnClientPErr = std::move(f); }
    const TSkClientEvent& OnClientRx80Full() const { return FOnClientRx80Full; }
    void SetOnClientRx80Full(TSkClientEvent f) { FOnClientRx80Full = std::move(f); }
    const TSkClientEvent& OnClientEvent1() const { return FOnClientEvent1; }
    void SetOnClientEvent1(TSkClientEvent f) { FOnClientEvent1 = std::move(f); }
    const TSkClientEvent& OnClientEvent2() const { return FOnClientEvent2; }
    void SetOnClientEvent2(TSkClientEvent f) { FOnClientEvent2 = std::move(f); }

  private:
    friend class TSkServerClient;

    // Appends the client; removes its first occurrence.
    void AddClient(TSkServerClient* client);
    void RemoveClient(TSkServerClient* client);
    // The attached clients at the start of a walk. Handlers run during the walk may detach or
    // destroy clients: the walks skip a client that has left the list since.
    std::vector<TSkServerClient*> ClientsNow() const;
    // Reads (and so clears) the client's port status, then raises OnClientRxChar with the
    // input queue count when bytes are waiting.
    void ClientDataEvent(TSkServerClient* client);
    // Raises the client events of the bits in `evtMask`: the error first (its status is read,
    // and the error state cleared, also without a handler), then the others in fixed order.
    // An exception from a handler ends the sequence.
    void ClientLineEvent(TSkServerClient* client, std::uint32_t evtMask);

    skfw::TListOf<TSkServerClient> FClients;
    TSkClientEvent FOnClientCts, FOnClientDsr, FOnClientRlsd, FOnClientRing, FOnClientBreak;
    TSkClientErrorEvent FOnClientError;
    TSkClientRxCharEvent FOnClientRxChar;
    TSkClientEvent FOnClientRxFlag, FOnClientTxEmpty, FOnClientPErr, FOnClientRx80Full,
        FOnClientEvent1, FOnClientEvent2;
};

}  // namespace skcomm
