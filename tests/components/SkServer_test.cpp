#include "components/SkServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/SkConst.h"
#include "framework/Exceptions.h"
#include "framework/Thread.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;

// A server client with the parts the tests look at exposed.
class TestClient : public TSkServerClient {
  public:
    using TSkCustomComm::GetCommStatus;
    using TSkServerClient::HandleLineEvent;
    using TSkServerClient::TSkServerClient;
};

// A server client on one end of a virtual null-modem cable and a plain port on the other end,
// whose RTS drives the client's CTS and whose DTR drives its DSR and RLSD. The peer watches no
// events and its write thread reports on its own thread, so it never waits for the main thread.
struct ClientLine {
    explicit ClientLine(const std::string& name) : cable(name, name + "-PEER") {
        client.SetName(name);
        client.SetDeviceName(name);
        peer.SetDeviceName(name + "-PEER");
        peer.SetMonitorEvents({});
        peer.SetSyncThreads(false);
    }
    // What the peer receives within `wait`, up to `count` bytes.
    std::string PeerReceives(std::size_t count, std::chrono::milliseconds wait = 5000ms) {
        std::string got;
        sktest::WaitUntil(
            [&] {
                got += peer.ReadText();
                return got.size() >= count;
            },
            wait);
        return got;
    }

    skos::VirtualNullModem cable;
    TestClient client{nullptr};
    TSkComm peer{nullptr};
};

// Every client event of `server` appends "<event>:<client name>" (with the count or the error
// flags where the event has one) to `log`; `threads` gets the thread each came on.
void RecordAll(TSkServer& server, std::vector<std::string>& log,
               std::vector<std::thread::id>* threads = nullptr) {
    auto plain = [&log, threads](const std::string& what) {
        return [&log, threads, what](skfw::TObject*, TSkServerClient* c) {
            log.push_back(what + ":" + c->Name());
            if (threads != nullptr)
                threads->push_back(std::this_thread::get_id());
        };
    };
    server.SetOnClientRxChar([&log, threads](skfw::TObject*, TSkServerClient* c, std::int32_t n) {
        log.push_back("rxchar:" + c->Name() + ":" + std::to_string(n));
        if (threads != nullptr)
            threads->push_back(std::this_thread::get_id());
    });
    server.SetOnClientError([&log](skfw::TObject*, TSkServerClient* c, std::int32_t errors) {
        log.push_back("error:" + c->Name() + ":" + std::to_string(errors));
    });
    server.SetOnClientRxFlag(plain("rxflag"));
    server.SetOnClientCts(plain("cts"));
    server.SetOnClientDsr(plain("dsr"));
    server.SetOnClientRing(plain("ring"));
    server.SetOnClientRlsd(plain("rlsd"));
    server.SetOnClientTxEmpty(plain("txempty"));
    server.SetOnClientBreak(plain("break"));
    server.SetOnClientPErr(plain("perr"));
    server.SetOnClientRx80Full(plain("rx80full"));
    server.SetOnClientEvent1(plain("event1"));
    server.SetOnClientEvent2(plain("event2"));
}

std::vector<TSkServerClient*> Listed(const TSkServer& server) {
    std::vector<TSkServerClient*> clients;
    for (int i = 0; i < server.ClientCount(); ++i)
        clients.push_back(server.ServerClient(i));
    return clients;
}

TEST(SkServer, ServerClientOutsideTheListRaisesTheListIndexError) {
    TSkServer server(nullptr);
    EXPECT_EQ(server.ClientCount(), 0);
    TSkServerClient a(nullptr), b(nullptr);
    a.SetServer(&server);
    b.SetServer(&server);
    EXPECT_EQ(Listed(server), (std::vector<TSkServerClient*>{&a, &b}));
    for (int index : {-1, 2, 7}) {
        EXPECT_EQ(sktest::ErrorOf<skfw::EListError>([&] { server.ServerClient(index); }),
                  "List index out of bounds (" + std::to_string(index) + ")");
    }
}

// Events that come while the event thread waits for the main thread are reported together by
// its next wait; the server raises them in its fixed order, after the data.
TEST(SkServer, EventsOfOneCombinedMaskComeInTheirFixedOrder) {
    TSkServer server(nullptr);
    std::vector<std::string> log;
    RecordAll(server, log);
    ClientLine line("A");
    line.client.SetServer(&server);
    line.client.SetMonitorEvents({ceBreak, ceCts, ceDsr, ceError, ceRing, ceRlsd, ceRxChar,
                                  ceTxEmpty, ceRxFlag, cePErr, ceRx80Full, ceEvent1, ceEvent2});
    line.client.SetDirectWrite(true);  // transmit-empty then comes from the device's events
    line.client.EventChars()->SetEventChar('\r');
    line.client.Buffers()->SetReadSize(200);
    line.peer.Open();
    line.client.Open();
    skos::VirtualPort& port = line.cable.A();

    port.InjectInput("x");
    // The event thread now waits in the hand-off of that byte, which the main thread has not
    // run yet: everything below is gathered into its next wait.
    ASSERT_TRUE(sktest::WaitUntil([] { return skfw::SynchronizePending(); }));
    port.InjectError(skos::CE_FRAME);
    port.InjectInput("line\r" + std::string(160, '.'));  // event character, and 80 % full
    line.peer.SetRTS(!line.client.CTS());
    line.peer.SetDTR(!line.client.DSR());  // DSR and RLSD
    port.PulseRing();
    ASSERT_TRUE(line.client.WriteText("y"));
    port.InjectBreak();
    port.InjectEvents(skos::EV_PERR | skos::EV_EVENT1 | skos::EV_EVENT2);

    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 14; }));
    sktest::PumpFor(50ms);
    ASSERT_EQ(log.size(), 14u) << ::testing::PrintToString(log);
    // The count is read when the event is handled: by then all the bytes have come.
    EXPECT_EQ(log[0], "rxchar:A:166");
    EXPECT_EQ(log[1], "rxchar:A:166");
    // The data handling's count query read the frame error and the break first; both are still
    // reported.
    EXPECT_EQ(log[2], "error:A:" + std::to_string(skos::CE_FRAME | skos::CE_BREAK));
    EXPECT_EQ(
        std::vector<std::string>(log.begin() + 3, log.end()),
        (std::vector<std::string>{"rxflag:A", "cts:A", "dsr:A", "ring:A", "rlsd:A", "txempty:A",
                                  "break:A", "perr:A", "rx80full:A", "event1:A", "event2:A"}));
}

TEST(SkServer, ReceivedDataIsReportedForTheRightClientAndStaysReadable) {
    TSkServer server(nullptr);
    std::vector<std::string> log;
    RecordAll(server, log);
    ClientLine first("FIRST"), second("SECOND");
    first.client.SetServer(&server);
    second.client.SetServer(&server);
    first.client.Open();
    second.client.Open();

    second.cable.A().InjectInput("hello");
    ASSERT_TRUE(sktest::PumpUntil([&] { return !log.empty(); }));
    sktest::PumpFor(30ms);
    EXPECT_EQ(log, std::vector<std::string>{"rxchar:SECOND:5"});
    EXPECT_EQ(first.client.ReadBufUsed(), 0);
    EXPECT_EQ(second.client.ReadText(), "hello");
    EXPECT_EQ(second.client.ReadBufUsed(), 0);
}

TEST(SkServer, AClientWithoutAServerDropsItsEventsAndKeepsTheBytes) {
    TSkServer server(nullptr);
    std::vector<std::string> log;
    RecordAll(server, log);
    ClientLine line("LONE");
    // The port component's own events stay silent too: the events go nowhere.
    line.client.SetOnRxChar([&](skfw::TObject*, std::int32_t) { log.push_back("own rxchar"); });
    line.client.SetOnRing([&](skfw::TObject*) { log.push_back("own ring"); });
    line.client.SetMonitorEvents({ceRxChar, ceRing, ceError});
    line.client.Open();
    line.cable.A().InjectInput("kept");
    line.cable.A().PulseRing();
    ASSERT_TRUE(sktest::WaitUntil([&] { return line.client.ReadBufUsed() == 4; }));
    sktest::PumpFor(100ms);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(line.client.ReadText(), "kept");
}

TEST(SkServer, ALineErrorIsReadAndClearedWithOrWithoutAHandler) {
    for (const bool handler : {true, false}) {
        SCOPED_TRACE(handler ? "with a handler" : "without a handler");
        TSkServer server(nullptr);
        std::vector<std::string> log;
        RecordAll(server, log);
        if (!handler)
            server.SetOnClientError(nullptr);
        ClientLine line("ERR");
        line.client.SetServer(&server);
        line.client.SetMonitorEvents({ceError, ceRing});
        line.client.Open();
        line.cable.A().InjectError(skos::CE_OVERRUN | skos::CE_FRAME);
        line.cable.A().PulseRing();  // handled after the error
        ASSERT_TRUE(sktest::PumpUntil([&] { return !log.empty() && log.back() == "ring:ERR"; }));
        if (handler) {
            EXPECT_EQ(log, (std::vector<std::string>{
                               "error:" + std::string("ERR:") +
                                   std::to_string(skos::CE_OVERRUN | skos::CE_FRAME),
                               "ring:ERR"}));
        } else {
            EXPECT_EQ(log, std::vector<std::string>{"ring:ERR"});
        }
        EXPECT_EQ(line.client.GetCommStatus().Errors, 0u) << "the handling cleared the flags";
    }
}

TEST(SkServer, AHandlersExceptionEndsTheEventsOfThatMask) {
    TSkServer server(nullptr);
    std::vector<std::string> log;
    RecordAll(server, log);
    server.SetOnClientDsr(
        [](skfw::TObject*, TSkServerClient*) { throw std::runtime_error("dsr failed"); });
    TestClient client(nullptr);
    client.SetName("C");
    client.SetServer(&server);
    EXPECT_THROW(client.HandleLineEvent(skos::EV_CTS | skos::EV_DSR | skos::EV_RING),
                 std::runtime_error);
    EXPECT_EQ(log, std::vector<std::string>{"cts:C"});
}

TEST(SkServer, AMovedClientLeavesTheFirstServerAndIsListedLastByTheSecond) {
    TSkServer one(nullptr), two(nullptr);
    std::vector<std::string> logOne, logTwo;
    RecordAll(one, logOne);
    RecordAll(two, logTwo);
    ClientLine line("MOVED");
    TSkServerClient stays(nullptr), other(nullptr), another(nullptr);
    line.client.SetServer(&one);
    stays.SetServer(&one);
    other.SetServer(&two);

    line.client.SetServer(&two);
    EXPECT_EQ(line.client.Server(), &two);
    EXPECT_EQ(Listed(one), std::vector<TSkServerClient*>{&stays});
    EXPECT_EQ(Listed(two), (std::vector<TSkServerClient*>{&other, &line.client}));

    another.SetServer(&two);
    line.client.SetServer(&two);  // the same server again: moved to the end
    EXPECT_EQ(Listed(two), (std::vector<TSkServerClient*>{&other, &another, &line.client}));

    line.client.Open();
    line.cable.A().InjectInput("ab");
    ASSERT_TRUE(sktest::PumpUntil([&] { return !logTwo.empty(); }));
    EXPECT_EQ(logTwo, std::vector<std::string>{"rxchar:MOVED:2"});
    EXPECT_TRUE(logOne.empty());

    line.client.SetServer(nullptr);
    EXPECT_EQ(Listed(two), (std::vector<TSkServerClient*>{&other, &another}));
}

TEST(SkServer, BroadCastReachesEveryOpenClientAndStopsAtTheFirstError) {
    TSkServer server(nullptr);
    ClientLine a("BA"), b("BB"), c("BC");
    for (ClientLine* line : {&a, &b, &c}) {
        line->client.SetServer(&server);
        line->peer.Open();
    }
    a.client.Open();
    c.client.Open();  // b stays closed

    server.BroadCast("ping", 4);
    EXPECT_EQ(a.PeerReceives(4), "ping");
    EXPECT_EQ(c.PeerReceives(4), "ping");
    EXPECT_EQ(b.PeerReceives(1, 50ms), "");

    // A write that cannot fit into the second client's output buffer raises, and the third
    // client gets nothing.
    b.client.Buffers()->SetWriteSize(16);
    b.client.Buffers()->SetWriteTimeout(20);
    b.client.Open();
    const std::string block(32, 'z');
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>(
                  [&] { server.BroadCast(block.data(), static_cast<std::int32_t>(block.size())); }),
              sOutputFull);
    EXPECT_EQ(a.PeerReceives(block.size()), block);
    EXPECT_EQ(c.PeerReceives(1, 50ms), "");
}

TEST(SkServer, CloseAllClosesEveryPortInListOrderAndKeepsTheClients) {
    TSkServer server(nullptr);
    std::vector<std::string> closed;
    ClientLine a("CA"), b("CB"), c("CC");
    for (ClientLine* line : {&b, &a, &c}) {
        line->client.SetServer(&server);
        line->client.SetOnClose([&closed](skfw::TObject* sender) {
            closed.push_back(static_cast<skfw::TComponent*>(sender)->Name());
        });
        line->client.Open();
    }
    server.CloseAll();
    EXPECT_EQ(closed, (std::vector<std::string>{"CB", "CA", "CC"}));
    for (ClientLine* line : {&a, &b, &c})
        EXPECT_FALSE(line->client.Active());
    EXPECT_EQ(Listed(server), (std::vector<TSkServerClient*>{&b.client, &a.client, &c.client}));

    // A handler that detaches its own client does not make the walk skip the next one; one that
    // detaches a later client keeps that one out of the walk.
    for (ClientLine* line : {&b, &a, &c})
        line->client.Open();
    closed.clear();
    b.client.SetOnClose([&](skfw::TObject*) {
        closed.push_back("CB");
        b.client.SetServer(nullptr);
        c.client.SetServer(nullptr);
    });
    server.CloseAll();
    EXPECT_EQ(closed, (std::vector<std::string>{"CB", "CA"}));
    EXPECT_TRUE(c.client.Active());
    EXPECT_EQ(Listed(server), std::vector<TSkServerClient*>{&a.client});
}

// Destruction in either order leaves no reference to what is gone (the sanitizer builds see a
// use of freed memory).
TEST(SkServer, DestroyingTheServerFirstDetachesItsOpenClients) {
    std::vector<std::string> log;
    auto server = std::make_unique<TSkServer>(nullptr);
    RecordAll(*server, log);
    auto first = std::make_unique<ClientLine>("DA");
    auto second = std::make_unique<ClientLine>("DB");
    first->client.SetServer(server.get());
    second->client.SetServer(server.get());
    first->client.SetMonitorEvents({ceRxChar, ceRing});
    first->client.Open();
    first->cable.A().InjectInput("before");
    // The byte's hand-off waits for the main thread while the server goes.
    ASSERT_TRUE(sktest::WaitUntil([] { return skfw::SynchronizePending(); }));
    server.reset();
    EXPECT_EQ(first->client.Server(), nullptr);
    EXPECT_EQ(second->client.Server(), nullptr);
    first->cable.A().PulseRing();
    sktest::PumpFor(50ms);
    EXPECT_TRUE(log.empty());
    first->client.SetServer(nullptr);  // detaching again does nothing
    first.reset();
    second.reset();
}

TEST(SkServer, DestroyingAClientFirstRemovesItFromTheList) {
    TSkServer server(nullptr);
    auto first = std::make_unique<TSkServerClient>(nullptr);
    TSkServerClient second(nullptr);
    first->SetServer(&server);
    second.SetServer(&server);
    first.reset();
    EXPECT_EQ(Listed(server), std::vector<TSkServerClient*>{&second});
}

// Record what they still refer to when their owner destroys them.
struct Remains {
    std::vector<bool> clientHadServer;
    int clientsOfServer = -1;
};

class WatchedClient : public TSkServerClient {
  public:
    WatchedClient(skfw::TComponent* owner, Remains& remains)
        : TSkServerClient(owner), remains_(remains) {}
    ~WatchedClient() override { remains_.clientHadServer.push_back(Server() != nullptr); }

  private:
    Remains& remains_;
};

class WatchedServer : public TSkServer {
  public:
    WatchedServer(skfw::TComponent* owner, Remains& remains)
        : TSkServer(owner), remains_(remains) {}
    ~WatchedServer() override { remains_.clientsOfServer = ClientCount(); }

  private:
    Remains& remains_;
};

TEST(SkServer, ComponentsOwnedByOneOwnerGoInEitherOrder) {
    for (const bool serverFirst : {true, false}) {
        SCOPED_TRACE(serverFirst ? "server created first" : "clients created first");
        Remains remains;
        TSkServer* server = nullptr;
        {
            // The owner destroys the last created first.
            skfw::TComponent form(nullptr);
            if (serverFirst)
                server = skfw::TComponent::CreateOwned<WatchedServer>(&form, remains);
            auto* a = skfw::TComponent::CreateOwned<WatchedClient>(&form, remains);
            auto* b = skfw::TComponent::CreateOwned<WatchedClient>(&form, remains);
            if (!serverFirst)
                server = skfw::TComponent::CreateOwned<WatchedServer>(&form, remains);
            a->SetServer(server);
            b->SetServer(server);
            ASSERT_EQ(server->ClientCount(), 2);
        }
        if (serverFirst) {
            EXPECT_EQ(remains.clientHadServer, (std::vector<bool>{true, true}));
            EXPECT_EQ(remains.clientsOfServer, 0) << "each client left the list as it went";
        } else {
            EXPECT_EQ(remains.clientsOfServer, 2);
            EXPECT_EQ(remains.clientHadServer, (std::vector<bool>{false, false}));
        }
    }
}

// With SyncThreads false the events come on the port's event thread; the client hands their
// handling to the main thread, where the server's events are raised.
TEST(SkServer, WithoutSyncThreadsTheServerEventsComeOnTheMainThread) {
    TSkServer server(nullptr);
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
    RecordAll(server, log, &threads);
    ClientLine line("NOSYNC");
    line.client.SetSyncThreads(false);
    line.client.SetMonitorEvents({ceRxChar, ceRing});
    line.client.SetServer(&server);
    line.client.Open();
    line.cable.A().InjectInput("abc");
    line.cable.A().PulseRing();
    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"rxchar:NOSYNC:3", "ring:NOSYNC"}));
    for (const std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(line.client.ReadText(), "abc");
}

TEST(SkServer, WithoutSyncThreadsEventsQueuedForAGoneClientOrServerAreDropped) {
    for (const bool serverGoes : {true, false}) {
        SCOPED_TRACE(serverGoes ? "the server goes" : "the client goes");
        std::vector<std::string> log;
        auto server = std::make_unique<TSkServer>(nullptr);
        RecordAll(*server, log);
        auto line = std::make_unique<ClientLine>("GONE");
        line->client.SetSyncThreads(false);
        line->client.SetMonitorEvents({ceRxChar, ceRing});
        line->client.SetServer(server.get());
        line->client.Open();
        line->cable.A().InjectInput("abc");
        line->cable.A().PulseRing();
        // Both events have been seen (not yet handled) once the bytes are in the queue and the
        // event thread has posted; the main thread has run nothing yet.
        ASSERT_TRUE(sktest::WaitUntil([&] { return line->client.ReadBufUsed() == 3; }));
        std::this_thread::sleep_for(50ms);
        // By now the event thread is back in its device wait, which takes the driver's lock
        // after each hand-off; taking that lock here orders its calls into both objects before
        // their destruction (a sleep alone orders nothing for the sanitizer).
        EXPECT_EQ(line->client.ReadBufUsed(), 3);
        if (serverGoes)
            server.reset();
        else
            line.reset();
        sktest::PumpFor(50ms);
        EXPECT_TRUE(log.empty());
    }
}

// The port's event thread calls the client's overrides while events keep coming: the client's
// destructor ends that thread before its own parts go (the sanitizer builds see any overlap).
TEST(SkServer, AClientDestroyedWhileItsEventThreadDeliversLeavesCleanly) {
    TSkServer server(nullptr);
    std::vector<std::string> log;
    RecordAll(server, log);
    skos::VirtualNullModem cable("BUSY", "BUSY-PEER");
    auto client = std::make_unique<TSkServerClient>(nullptr);
    client->SetDeviceName("BUSY");
    client->SetSyncThreads(false);
    client->SetMonitorEvents({ceRxChar, ceRing});
    client->SetServer(&server);
    client->Open();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop.load()) {
            cable.A().PulseRing();
            cable.A().InjectInput("z");
        }
    });
    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 10; }));
    client.reset();
    stop.store(true);
    feeder.join();
    const std::size_t seen = log.size();
    sktest::PumpFor(30ms);
    EXPECT_EQ(log.size(), seen) << "nothing queued for the destroyed client runs";
}

}  // namespace
}  // namespace skcomm
