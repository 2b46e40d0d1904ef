// Client dispatch: who receives a data block, the order of line events, attaching and
// detaching clients and the display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/SkComm.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "support/CommPair.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;

// Being a component as well as a display is what lets the comm component accept it and drop its
// reference when it is destroyed; PlainDisplay lacks this and is refused.
class CountingDisplay : public TSkComponent, public ISkDisplay {
  public:
    using TSkComponent::TSkComponent;
    void UpdateDisplay(skfw::TComponent* comm) override {
        ++updates;
        last = comm;
        // Remembered rather than checked here, so that the test can judge it later on its own
        // thread. Once set, the flag stays set.
        if (!skfw::Application().IsMainThread())
            offMainThread = true;
    }
    int updates = 0;
    skfw::TComponent* last = nullptr;
    bool offMainThread = false;
};

// Not a component: nothing would clear the comm component's reference when it goes.
class PlainDisplay : public ISkDisplay {
  public:
    void UpdateDisplay(skfw::TComponent*) override {}
};

TEST_F(CommPairTest, DataReachesClientsOrWaitsForTheApplication) {
    struct Case {
        const char* name;
        int clients;
        bool disabled;
        bool firstInactive;
        std::vector<std::string> log;
        // Bytes that nobody has fetched: with no client the component reports a count and leaves
        // the data for the application to read.
        int leftInDriver;
    };
    // With dispatch on, the first active client gets the block, then OnRxBuf; OnRxChar is not
    // raised. Without a client OnRxChar reports 5 and the five bytes stay. With dispatch disabled
    // the client is passed over, but the block is still read and given to OnRxBuf. An inactive
    // first client leaves the block to the second.
    const std::vector<Case> cases = {
        {"no client", 0, false, false, {"rxchar:5 waiting 5"}, 5},
        {"one client", 1, false, false, {"c1:data:hello", "rxbuf:hello"}, 0},
        {"dispatch disabled", 1, true, false, {"rxbuf:hello"}, 0},
        {"first client inactive", 2, false, true, {"c2:data:hello", "rxbuf:hello"}, 0},
    };
    peer.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        // Made anew for each row and declared after the log they write to. Their destruction at
        // the end of the round takes them off the component's list, so the next row starts without
        // clients.
        RecordingClient c1("c1", log), c2("c2", log);
        if (c.clients >= 1)
            c1.SetComm(&comm);
        if (c.clients >= 2)
            c2.SetComm(&comm);
        c1.SetActive(!c.firstInactive);
        // The component is shared by the rows, so the state is set both ways: the last row needs
        // dispatch again after the row that disabled it.
        if (c.disabled)
            comm.DisableControls();
        else
            comm.EnableControls();
        comm.SetOnRxChar([&](skfw::TObject* sender, std::int32_t count) {
            EXPECT_EQ(sender, &comm);
            log.push_back("rxchar:" + std::to_string(count) + " waiting " +
                          std::to_string(comm.ReadBufUsed()));
        });
        comm.SetOnRxBuf([&](skfw::TObject*, PSkData data, std::int32_t count) {
            log.push_back("rxbuf:" + std::string(data, static_cast<std::size_t>(count)));
        });
        comm.Open();
        ASSERT_TRUE(peer.WriteText("hello"));
        EXPECT_TRUE(sktest::PumpUntil([&] { return log.size() >= c.log.size(); }));
        // The wait above ends as soon as enough entries are there; this additional time lets a
        // surplus call show up in the log.
        sktest::PumpFor(100ms);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(comm.ReadBufUsed(), c.leftInDriver);
        if (c.leftInDriver > 0) {
            EXPECT_EQ(comm.ReadText(), "hello");
        }
        // Closed within the round, because the handlers refer to this round's log.
        comm.Close();
    }
}

TEST_F(CommPairTest, LineEventsInTheirFixedOrder) {
    std::vector<std::string> log;
    RecordingClient client("c", log);
    client.SetComm(&comm);
    struct Named {
        const char* name;
        void (TSkCustomComm::*set)(TNotifyEvent);
    };
    // Assigned in an order different from the order they are raised in.
    const std::vector<Named> handlers = {
        {"event2", &TSkCustomComm::SetOnEvent2}, {"break", &TSkCustomComm::SetOnBreak},
        {"cts", &TSkCustomComm::SetOnCts},       {"rxflag", &TSkCustomComm::SetOnRxFlag},
        {"rlsd", &TSkCustomComm::SetOnRlsd},     {"txempty", &TSkCustomComm::SetOnTxEmpty},
        {"dsr", &TSkCustomComm::SetOnDsr},       {"ring", &TSkCustomComm::SetOnRing},
        {"perr", &TSkCustomComm::SetOnPErr},     {"rx80full", &TSkCustomComm::SetOnRx80Full},
        {"event1", &TSkCustomComm::SetOnEvent1},
    };
    for (const Named& h : handlers) {
        // The name is copied into the handler, while the log is shared by reference so that the
        // handlers write into one sequence.
        const std::string name = h.name;
        (comm.*h.set)([&log, name](skfw::TObject*) { log.push_back(name); });
    }
    // With nothing monitored, the port adds no events of its own to the log; the test calls
    // HandleLineEvent itself, on its own thread.
    comm.SetMonitorEvents({});
    comm.Open();
    // EV_ALL is 8191 and EV_RXCHAR is 1, which gives the 8190 in the log. The client gets the
    // whole mask in one call, before the component's handlers run one by one.
    comm.HandleLineEvent(skos::EV_ALL & ~skos::EV_RXCHAR);
    EXPECT_EQ(log, (std::vector<std::string>{"c:line:8190", "rxflag", "cts", "dsr", "ring", "rlsd",
                                             "txempty", "break", "perr", "rx80full", "event1",
                                             "event2"}));

    // An exception from a handler ends the sequence there.
    log.clear();
    comm.SetOnDsr([](skfw::TObject*) { throw std::runtime_error("dsr failed"); });
    EXPECT_THROW(comm.HandleLineEvent(skos::EV_CTS | skos::EV_DSR | skos::EV_RING),
                 std::runtime_error);
    // CTS, DSR and RING are 8 + 16 + 256 = 280. The client has been told and OnCts has run when
    // OnDsr throws, so "ring" is missing.
    EXPECT_EQ(log, (std::vector<std::string>{"c:line:280", "cts"}));
    comm.Close();  // before the locals its handlers refer to go
}

TEST_F(CommPairTest, LineErrorsAreReportedOnce) {
    comm.SetMonitorEvents({});
    std::vector<std::int32_t> errors;
    comm.SetOnError([&](skfw::TObject*, std::int32_t e) { errors.push_back(e); });
    comm.Open();
    cable.A().InjectByteWithError('a', skos::CE_FRAME);
    // This query returns the flag to its caller and clears it without raising OnError: the list of
    // errors below holds the overrun alone.
    EXPECT_EQ(comm.GetCommStatus().Errors, skos::CE_FRAME);
    EXPECT_EQ(comm.GetCommStatus().Errors, 0u) << "the first query cleared the flag";

    cable.A().InjectError(skos::CE_OVERRUN);
    // Returns whether there was an error to report, and hands it to OnError. The second call finds
    // the flags cleared, returns false and reports nothing.
    EXPECT_TRUE(comm.ClearLineErrors());
    EXPECT_FALSE(comm.ClearLineErrors());
    EXPECT_EQ(errors, std::vector<std::int32_t>{skos::CE_OVERRUN});
    comm.Close();
}

// The data of an event is handled before its line events, and reading the input count clears
// the device's error flags: the error of a byte received with a frame error is still reported,
// once, whether a client takes the data or OnRxChar reads the count.
TEST_F(CommPairTest, AnErrorThatComesWithDataIsStillReported) {
    for (const bool withClient : {true, false}) {
        SCOPED_TRACE(withClient ? "client" : "OnRxChar");
        std::vector<std::string> log;
        RecordingClient client("c", log);
        if (withClient)
            client.SetComm(&comm);
        else
            comm.SetOnRxChar([&](skfw::TObject*, std::int32_t count) {
                // Reading the count is the query that clears the device's error flags, so it is
                // done here before the bytes are fetched.
                log.push_back("rx:" + std::to_string(comm.ReadBufUsed()));
                std::string bytes(static_cast<std::size_t>(count), '\0');
                comm.ReadBuf(bytes.data(), count);
            });
        std::vector<std::int32_t> errors;
        comm.SetOnError([&](skfw::TObject*, std::int32_t e) { errors.push_back(e); });
        comm.SetMonitorEvents({ceRxChar, ceError});
        comm.Open();
        cable.A().InjectByteWithError('a', skos::CE_FRAME);
        EXPECT_TRUE(sktest::PumpUntil([&] { return !errors.empty(); }));
        // Gives a second report of the same error time to arrive, which the comparison would then
        // catch.
        sktest::PumpFor(50ms);
        EXPECT_EQ(errors, std::vector<std::int32_t>{skos::CE_FRAME});
        EXPECT_EQ(comm.GetCommStatus().Errors, 0u);
        EXPECT_FALSE(log.empty()) << "the data was delivered too";
        comm.Close();
        // Both rounds use the same component: the client and the handler are removed so that the
        // next round starts without them and nothing refers to this round's log.
        client.SetComm(nullptr);
        comm.SetOnRxChar(nullptr);
    }
}

// Events that come while the event thread waits for the main thread are reported together by
// its next wait: error, clients, then the component's events.
TEST_F(CommPairTest, CombinedEventsInTheirFixedOrder) {
    std::vector<std::string> log;
    RecordingClient client("c", log);
    client.SetComm(&comm);
    comm.SetOnError(
        [&](skfw::TObject*, std::int32_t e) { log.push_back("error:" + std::to_string(e)); });
    comm.SetOnCts([&](skfw::TObject*) { log.push_back("cts"); });
    comm.SetOnRing([&](skfw::TObject*) { log.push_back("ring"); });
    comm.SetMonitorEvents({ceCts, ceError, ceRing});
    peer.Open();
    comm.Open();
    cable.A().PulseRing();
    // The test thread sleeps without processing its queue, so the hand-off cannot finish and the
    // next events collect in the driver.
    std::this_thread::sleep_for(200ms);  // the event thread now waits in the ring's hand-off
    // The inverse of the present state guarantees a change of CTS, whatever the line was before.
    peer.SetRTS(!comm.CTS());
    cable.A().InjectError(skos::CE_FRAME);
    EXPECT_TRUE(sktest::PumpUntil([&] { return log.size() >= 5; }));
    sktest::PumpFor(100ms);
    // The ring comes alone as 256. The other two arrive in one wait as 8 for CTS plus 128 for the
    // error, 136; the error itself, CE_FRAME, has the value 8 and is reported before the client
    // sees the mask.
    EXPECT_EQ(log,
              (std::vector<std::string>{"c:line:256", "ring", "error:8", "c:line:136", "cts"}));
    comm.Close();
}

TEST_F(CommPairTest, ModemLineChangeReachesClientAndOnCtsThroughTheEventThread) {
    std::vector<std::string> log;
    RecordingClient client("c", log);
    client.SetComm(&comm);
    comm.SetOnCts([&](skfw::TObject*) { log.push_back(comm.CTS() ? "cts on" : "cts off"); });
    comm.SetMonitorEvents({ceCts, ceError});
    comm.Open();
    peer.Open();
    peer.SetRTS(true);  // wired to comm's CTS
    EXPECT_TRUE(sktest::PumpUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"c:line:8", "cts on"}));
    comm.Close();  // before the locals its handlers refer to go
}

TEST_F(CommPairTest, ClientsAttachAndDetach) {
    std::vector<std::string> log;
    RecordingClient a("a", log), b("b", log);
    a.SetComm(&comm);
    b.SetComm(&comm);
    EXPECT_EQ(comm.ClientCount(), 2);
    EXPECT_EQ(a.Dispatcher()->Comm(), &comm);
    // The client is taken off the list and added again, so it is not listed twice; b is now called
    // before a.
    a.SetComm(&comm);  // the same comm again: moves to the end
    comm.SetMonitorEvents({});
    comm.Open();
    comm.HandleLineEvent(skos::EV_RING);
    EXPECT_EQ(log, (std::vector<std::string>{"b:line:256", "a:line:256"}));

    b.SetComm(nullptr);
    EXPECT_EQ(b.Dispatcher()->Comm(), nullptr);
    // Without a component the dispatcher writes nothing and says so by its result, 0 or false,
    // instead of failing.
    EXPECT_EQ(b.Dispatcher()->WriteBuf("x", 1), 0);
    EXPECT_FALSE(b.Dispatcher()->WriteText("x"));
    EXPECT_EQ(comm.ClientCount(), 1);
    {
        RecordingClient temporary("t", log);
        temporary.SetComm(&comm);
        EXPECT_EQ(comm.ClientCount(), 2);
    }
    EXPECT_EQ(comm.ClientCount(), 1) << "a destroyed client leaves the list";
}

TEST_F(CommPairTest, ClientDetachedDuringTheWalkIsNotCalled) {
    std::vector<std::string> log;
    auto second = std::make_unique<RecordingClient>("second", log);
    // Destroys the other client from inside its own call, while the component is still going
    // through its list.
    class Destroyer : public TSkCommComponent {
      public:
        Destroyer(std::unique_ptr<RecordingClient>& victim, std::vector<std::string>& log)
            : TSkCommComponent(nullptr), victim_(victim), log_(log) {}
        void LineChanged(std::uint32_t) override {
            log_.push_back("first");
            victim_.reset();
        }

      private:
        std::unique_ptr<RecordingClient>& victim_;
        std::vector<std::string>& log_;
    } first(second, log);
    // Attached first and therefore called first; in the other order the victim would have been
    // called before it was destroyed.
    first.SetComm(&comm);
    second->SetComm(&comm);
    comm.SetMonitorEvents({});
    comm.Open();
    comm.HandleLineEvent(skos::EV_RING);
    // A walk over a copied list that is not checked again would call the destroyed client here.
    EXPECT_EQ(log, std::vector<std::string>{"first"});
    EXPECT_EQ(comm.ClientCount(), 1);
}

TEST(SkCommDispatchTest, DestroyingTheCommDetachesClientsAndDisplayGoesAway) {
    std::vector<std::string> log;
    RecordingClient a("a", log), b("b", log);
    auto comm = std::make_unique<TSkComm>(nullptr);
    a.SetComm(comm.get());
    b.SetComm(comm.get());
    comm.reset();
    for (RecordingClient* c : {&a, &b}) {
        EXPECT_EQ(c->Comm(), nullptr);
        EXPECT_EQ(c->Dispatcher()->Comm(), nullptr);
        EXPECT_FALSE(c->Dispatcher()->WriteChar('x'));
        c->Dispatcher()->PurgeReadWrite();  // does nothing
    }

    TestComm other(nullptr);
    auto display = std::make_unique<CountingDisplay>(nullptr);
    other.SetDisplay(display.get());
    display.reset();
    EXPECT_EQ(other.Display(), nullptr);

    PlainDisplay plain;
    // The refusal leaves the reference empty, as the next check shows.
    EXPECT_THROW(other.SetDisplay(&plain), skfw::EInvalidOperation);
    EXPECT_EQ(other.Display(), nullptr);
}

TEST_F(CommPairTest, DisplayRefreshesOnEveryEvent) {
    CountingDisplay display(nullptr);
    comm.SetDisplay(&display);
    int rx = 0;
    comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) {
        comm.ReadText();
        ++rx;
    });
    comm.Open();
    peer.Open();
    ASSERT_TRUE(peer.WriteText("a"));
    ASSERT_TRUE(sktest::PumpUntil([&] { return rx == 1; }));
    // A lower bound, since the number of events the port raises for one byte is not fixed here.
    EXPECT_GE(display.updates, 1);
    EXPECT_EQ(display.last, &comm);
    comm.Close();  // before the locals its handlers refer to go
}

// With SyncThreads false the events are handled on the event thread, and the display, a
// control of the main thread, is refreshed there; a refresh still on its way when the comm
// component goes finds it gone.
TEST_F(CommPairTest, DisplayRefreshIsPassedToTheMainThread) {
    CountingDisplay display(nullptr);
    auto other = std::make_unique<TSkComm>(nullptr);
    other->SetDeviceName("ENG-A");
    other->SetSyncThreads(false);
    other->SetDisplay(&display);
    // Counted up on the event thread and read on the main thread, hence atomic.
    std::atomic<int> rx{0};
    other->SetOnRxChar([&](skfw::TObject*, std::int32_t) {
        other->ReadText();
        ++rx;
    });
    other->Open();
    peer.Open();
    ASSERT_TRUE(peer.WriteText("a"));
    // WaitUntil, unlike PumpUntil, does not process the main thread's queue. The byte is handled
    // while the refresh stays queued, so the count of 0 below can be relied on.
    ASSERT_TRUE(sktest::WaitUntil([&] { return rx == 1; }));
    EXPECT_EQ(display.updates, 0);  // not on the event thread
    ASSERT_TRUE(sktest::PumpUntil([&] { return display.updates >= 1; }));
    EXPECT_EQ(display.last, other.get());
    EXPECT_FALSE(display.offMainThread);

    ASSERT_TRUE(peer.WriteText("b"));
    ASSERT_TRUE(sktest::WaitUntil([&] { return rx == 2; }));
    const int updates = display.updates;
    // The refresh for "b" is still queued at this point. The component is destroyed first and the
    // queue is processed afterwards, so the refresh must not reach the display with a dead
    // pointer.
    other.reset();
    sktest::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(display.updates, updates);
}

}  // namespace
}  // namespace skcomm
