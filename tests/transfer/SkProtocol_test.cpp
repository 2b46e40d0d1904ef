#include "transfer/SkProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/Application.h"
#include "support/CommPair.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using sktest::PumpUntil;

class ScriptWorker;
using Script = std::function<void(ScriptWorker&)>;

// A protocol whose worker runs the test's script as its body.
class ScriptProtocol : public TSkProtocol {
  public:
    using TSkProtocol::TSkProtocol;
    ~ScriptProtocol() override { StopTransfer(); }

    Script body;
    // Run by CreateThread before it makes the worker (the relay is active by then).
    std::function<void()> beforeWorker;
    std::atomic<int> remoteCans{0};
    std::atomic<int> bodyRuns{0};

  protected:
    TSkProtocolThread* CreateThread() override;
};

class ScriptWorker final : public TSkProtocolThread {
  public:
    explicit ScriptWorker(ScriptProtocol* owner) : TSkProtocolThread(owner), owner_(owner) {}

    std::int32_t Read() { return ReadChar(); }
    void Write(const std::string& s) { WriteBuf(s.data(), static_cast<std::int32_t>(s.size())); }
    [[noreturn]] void Exit(std::int32_t code) { SetExitCode(code); }
    void Error(std::int32_t code, bool cancelRemote) { ErrorEvent(code, cancelRemote); }
    bool Aborted() const { return AbortTransfer(); }
    std::int32_t Peek() { return PeekChar(); }
    ScriptProtocol& Proto() const { return *owner_; }

  protected:
    void Upload() override { Run(); }
    void Download() override { Run(); }
    void RemoteCan() override { ++owner_->remoteCans; }

  private:
    void Run() {
        ++owner_->bodyRuns;
        owner_->body(*this);
    }

    ScriptProtocol* owner_;
};

TSkProtocolThread* ScriptProtocol::CreateThread() {
    if (beforeWorker)
        beforeWorker();
    return new ScriptWorker(this);  // frees itself when it ends
}

// Reads until the transfer is aborted, then ends as a protocol does on a cancel.
void ReadUntilCancelled(ScriptWorker& w) {
    for (;;) {
        w.Read();
        if (w.Aborted()) {
            w.Exit(tcCancelled);
        }
    }
}

struct Event {
    std::string what;
    std::int32_t a = 0;
    std::int32_t b = 0;
    bool onMainThread = false;
    bool activeInside = false;

    bool operator==(const Event& o) const { return what == o.what && a == o.a && b == o.b; }
};

void PrintTo(const Event& e, std::ostream* os) {
    *os << e.what << "(" << e.a << "," << e.b << ")";
}

// A protocol component on one end of a virtual cable, with its events recorded.
class SkProtocolTest : public CommPairTest {
  protected:
    SkProtocolTest() {
        proto = std::make_unique<ScriptProtocol>(nullptr);
        proto->SetComm(&comm);
        Record(*proto);
    }

    void TearDown() override {
        proto.reset();
        CommPairTest::TearDown();
    }

    void Record(ScriptProtocol& p) {
        const auto main = [] { return skfw::Application().IsMainThread(); };
        p.SetOnTransferStart([this, &p, main](skfw::TObject*) {
            events.push_back({"start", 0, 0, main(), p.IsActive()});
        });
        p.SetOnTransferEnd([this, &p, main](skfw::TObject*, std::int32_t code) {
            events.push_back({"end", code, 0, main(), p.IsActive()});
            ended = true;
        });
        p.SetOnError([this, &p, main](skfw::TObject*, std::int32_t code, std::int32_t count) {
            events.push_back({"error", code, count, main(), p.IsActive()});
        });
    }

    void Open() {
        comm.Open();
        peer.Open();
    }

    bool WaitForEnd(std::chrono::milliseconds timeout = 5000ms) {
        return PumpUntil([this] { return ended; }, timeout);
    }

    std::vector<Event> Errors() const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.what == "error")
                out.push_back(e);
        return out;
    }

    std::unique_ptr<ScriptProtocol> proto;
    std::vector<Event> events;
    bool ended = false;
};

TEST_F(SkProtocolTest, InitialValuesAndIdleCalls) {
    EXPECT_EQ(proto->Mode(), tmUpload);
    EXPECT_EQ(proto->Timeout(), 60000);
    EXPECT_EQ(proto->MaxErrors(), 10);
    EXPECT_EQ(proto->BufferSize(), 4096);
    EXPECT_TRUE(proto->Strict());
    EXPECT_FALSE(proto->GetActive()) << "the data relay is off until a transfer starts";
    proto->Cancel();
    EXPECT_EQ(proto->ErrorCode(), 0);
    EXPECT_EQ(proto->ErrorCount(), 0);
    EXPECT_FALSE(proto->IsActive());
    proto->DataChanged("abc", 3);  // no transfer: ignored
    EXPECT_TRUE(events.empty());
}

TEST_F(SkProtocolTest, ExecuteTwiceIsRefusedAndTheFirstTransferGoesOn) {
    Open();
    std::string got;
    proto->body = [&got](ScriptWorker& w) {
        w.Write("ready");
        for (;;) {
            const char c = static_cast<char>(w.Read());
            if (c == '.')
                w.Exit(tcSuccess);
            got += c;
        }
    };
    proto->Execute();
    EXPECT_TRUE(proto->IsActive());
    EXPECT_TRUE(proto->GetActive()) << "Execute turns the data relay on";
    EXPECT_EQ(sktest::ErrorOf<skfw::Exception>([&] { proto->Execute(); }),
              "Transfer already in progress...");
    EXPECT_EQ(PeerReceives(5), "ready") << "the worker writes through the comm component";
    peer.WriteText("abc.");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(got, "abc");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Event{"start"}));
    EXPECT_TRUE(events[0].activeInside);
    EXPECT_EQ(events[1], (Event{"end", tcSuccess}));
    EXPECT_TRUE(events[1].onMainThread);
    EXPECT_FALSE(events[1].activeInside) << "IsActive is false inside OnTransferEnd";
    EXPECT_FALSE(proto->GetActive()) << "the relay is off again";
    EXPECT_EQ(proto->bodyRuns, 1);

    // A new transfer may start once the first has ended.
    ended = false;
    proto->body = [](ScriptWorker& w) { w.Exit(tcProtocolError); };
    proto->Execute();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(events.back(), (Event{"end", tcProtocolError}));
}

// The error limit is an equality: MaxErrors errors end the transfer with -9, and the last one
// raises no OnError.
TEST_F(SkProtocolTest, TimeoutsAreCountedToMaxErrors) {
    Open();
    proto->SetMaxErrors(3);
    proto->SetTimeout(60);
    proto->body = [](ScriptWorker& w) {
        for (;;)
            w.Read();
    };
    const auto start = std::chrono::steady_clock::now();
    proto->Execute();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms) << "three waits of Timeout ms";
    EXPECT_EQ(Errors(), (std::vector<Event>{{"error", tcTimeout, 1}, {"error", tcTimeout, 2}}));
    for (const Event& e : events)
        EXPECT_TRUE(e.onMainThread) << e.what;
    EXPECT_EQ(events.back(), (Event{"end", tcTooManyErrors}));
    EXPECT_EQ(proto->remoteCans, 0) << "a timeout does not cancel the remote side";
}

TEST_F(SkProtocolTest, TimeoutIsReadAtEveryWait) {
    Open();
    proto->SetMaxErrors(0);
    proto->SetTimeout(50);
    proto->SetOnError([this](skfw::TObject*, std::int32_t code, std::int32_t count) {
        events.push_back({"error", code, count});
        proto->SetTimeout(60000);  // seen by the next wait, while this one has ended
    });
    proto->body = ReadUntilCancelled;
    proto->Execute();
    ASSERT_TRUE(PumpUntil([this] { return !Errors().empty(); }));
    sktest::PumpFor(400ms);
    EXPECT_EQ(Errors().size(), 1u) << "the second wait lasts the new Timeout";
    proto->Cancel();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(events.back(), (Event{"end", tcCancelled}));
}

TEST_F(SkProtocolTest, AnErrorThatReachesMaxErrorsCancelsTheRemoteWhenAsked) {
    Open();
    proto->SetMaxErrors(2);
    proto->body = [](ScriptWorker& w) {
        for (;;)
            w.Error(tcBadBlock, true);
    };
    proto->Execute();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Errors(), (std::vector<Event>{{"error", tcBadBlock, 1}}));
    EXPECT_EQ(events.back(), (Event{"end", tcTooManyErrors}));
    EXPECT_EQ(proto->remoteCans, 1);
}

TEST_F(SkProtocolTest, MaxErrorsZeroCountsWithoutLimitAndCancelEndsTheWait) {
    Open();
    proto->SetMaxErrors(0);
    proto->SetTimeout(20);
    proto->body = ReadUntilCancelled;
    proto->Execute();
    ASSERT_TRUE(PumpUntil([this] { return Errors().size() >= 5; }));
    EXPECT_TRUE(proto->IsActive());
    proto->Cancel();
    ASSERT_TRUE(WaitForEnd());
    const std::vector<Event> errors = Errors();
    for (std::size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(errors[i], (Event{"error", tcTimeout, static_cast<std::int32_t>(i + 1)}));
    EXPECT_EQ(events.back(), (Event{"end", tcCancelled}));
}

TEST_F(SkProtocolTest, CancelWhileWaitingForAByte) {
    Open();
    std::atomic<bool> waiting{false};
    proto->body = [&waiting](ScriptWorker& w) {
        waiting = true;
        ReadUntilCancelled(w);
    };
    proto->Execute();
    ASSERT_TRUE(PumpUntil([&] { return waiting.load(); }));
    std::this_thread::sleep_for(20ms);  // into the wait
    const auto start = std::chrono::steady_clock::now();
    proto->Cancel();
    ASSERT_TRUE(WaitForEnd(2000ms)) << "the cancel ends the wait at once, not after Timeout";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(events.back(), (Event{"end", tcCancelled}));
}

TEST_F(SkProtocolTest, CancelRightAfterExecuteIsNotLost) {
    Open();
    proto->body = ReadUntilCancelled;
    proto->Execute();
    proto->Cancel();  // most likely before the worker has started its body
    ASSERT_TRUE(WaitForEnd(2000ms));
    EXPECT_EQ(events.back(), (Event{"end", tcCancelled}));
}

TEST_F(SkProtocolTest, ABodyThatReturnsIsRunAgain) {
    proto->body = [](ScriptWorker& w) {
        if (w.Proto().bodyRuns == 2)
            w.Exit(tcSuccess);
    };
    proto->Execute();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(proto->bodyRuns, 2);
    EXPECT_EQ(events.back(), (Event{"end", tcSuccess}));
}

// A failure underneath the protocol must not be reported as the success stored before it.
TEST_F(SkProtocolTest, AnUnexpectedExceptionEndsTheTransferAsFailed) {
    proto->body = [](ScriptWorker&) { throw std::runtime_error("port gone"); };
    proto->Execute();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(events.back(), (Event{"end", tcCancelled}));
}

TEST_F(SkProtocolTest, AHandlersExceptionGoesToTheApplicationAndTheTransferGoesOn) {
    sktest::ExceptionCapture capture;
    proto->SetOnError([](skfw::TObject*, std::int32_t, std::int32_t) {
        throw std::runtime_error("handler failed");
    });
    proto->body = [](ScriptWorker& w) {
        w.Error(tcBadBlock, false);
        w.Error(tcBadBlock, false);
        w.Exit(tcSuccess);
    };
    proto->Execute();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(events.back(), (Event{"end", tcSuccess}));
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"handler failed", "handler failed"}));
}

// A worker that stops reading: once it has taken nothing for Timeout ms the block is dropped,
// and the next read ends the transfer with -14.
TEST_F(SkProtocolTest, OverrunWhenTheWorkerStopsReading) {
    Open();
    proto->SetBufferSize(64);
    proto->SetTimeout(100);
    sktest::Gate gate;
    proto->body = [&gate](ScriptWorker& w) {
        gate.Pass();
        w.Read();
        w.Exit(tcSuccess);
    };
    proto->Execute();
    ASSERT_TRUE(PumpUntil([&] { return gate.Entered(); }));
    peer.WriteText(Pattern(200, 'a'));
    // The delivery waits for room (serving the main thread's work) until it gives up.
    sktest::PumpFor(400ms);
    gate.Open();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(events.back(), (Event{"end", tcOverrun}));
    EXPECT_EQ(proto->remoteCans, 1);
}

// A client that counts the bytes delivered to it, on whatever thread they come.
class CountingClient : public TSkCommComponent {
  public:
    CountingClient() : TSkCommComponent(nullptr) {}
    void DataChanged(PSkData, std::int32_t count) override { bytes += count; }
    std::atomic<int> bytes{0};
};

// With the delivery on the port's own thread, bytes that arrive after Execute has turned the
// relay on and before the worker exists still reach the worker, in order.
TEST_F(SkProtocolTest, BytesDeliveredBeforeTheWorkerExistsReachIt) {
    comm.SetSyncThreads(false);
    CountingClient later;  // attached after the protocol: it sees a block once the protocol has
    later.SetComm(&comm);
    Open();
    proto->SetMode(tmDownload);
    proto->SetTimeout(1000);
    proto->SetMaxErrors(1);
    proto->beforeWorker = [&] {
        peer.WriteText("abc");
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (later.bytes < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
    };
    std::string got;
    proto->body = [&got](ScriptWorker& w) {
        for (int i = 0; i < 3; ++i)
            got += static_cast<char>(w.Read());
        w.Exit(tcSuccess);
    };
    proto->Execute();
    EXPECT_EQ(later.bytes, 3) << "delivered while the worker was being made";
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(events.back(), (Event{"end", tcSuccess}));
    EXPECT_EQ(got, "abc");
}

// A queue much smaller than what arrives, and a worker that is slower than the line: every byte
// arrives, in order, whether the comm component delivers on the main thread or on its event
// thread.
class SkProtocolQueueTest : public SkProtocolTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SkProtocolQueueTest, BlocksAreNotDroppedWhileTheWorkerIsBehind) {
    comm.SetSyncThreads(GetParam());
    Open();
    proto->SetBufferSize(100);
    proto->SetTimeout(2000);
    proto->SetMaxErrors(0);
    const std::string sent = Pattern(50000, 'A');
    std::string got;
    proto->body = [&got, &sent](ScriptWorker& w) {
        w.Write("go");
        while (got.size() < sent.size()) {
            got += static_cast<char>(w.Read());
            if (got.size() % 5000 == 0) {
                // Behind the line for a while, as with a slow disk.
                std::this_thread::sleep_for(5ms);
                w.Error(tcBadBlock, false);  // and an event on the main thread meanwhile
            }
        }
        w.Exit(tcSuccess);
    };
    proto->Execute();
    ASSERT_EQ(PeerReceives(2), "go");
    std::atomic<bool> written{false};
    std::thread writer([&] {
        try {
            for (std::size_t at = 0; at < sent.size(); at += 1000)
                peer.WriteBuf(sent.data() + at, 1000);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        written = true;
    });
    const bool done = WaitForEnd(20000ms);
    // The comm component goes on taking what arrives, so the writer can finish.
    PumpUntil([&] { return written.load(); }, 10000ms);
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(events.back(), (Event{"end", tcSuccess}));
    EXPECT_EQ(Errors().size(), 10u);
    EXPECT_TRUE(got == sent) << "received " << got.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Delivery, SkProtocolQueueTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "OnMainThread" : "OnEventThread";
                         });

// Destroying the component stops its worker and waits for it, serving its hand-offs, so that
// the worker never reaches the destroyed component. OnTransferEnd is not raised then.
struct RunningWorker {
    const char* name;
    Script body;
};

void PrintTo(const RunningWorker& w, std::ostream* os) {
    *os << w.name;
}

class SkProtocolDestroyTest : public SkProtocolTest,
                              public ::testing::WithParamInterface<RunningWorker> {};

TEST_P(SkProtocolDestroyTest, DestroyingTheComponentStopsTheWorker) {
    Open();
    proto->SetMaxErrors(0);
    proto->SetTimeout(10);
    proto->body = GetParam().body;
    proto->Execute();
    ASSERT_TRUE(PumpUntil([this] { return Errors().size() >= 3; }));
    const int threads = ThreadCount();
    proto.reset();
    EXPECT_FALSE(ended);
    sktest::PumpFor(50ms);  // nothing of the destroyed component may run now
    EXPECT_TRUE(sktest::WaitUntil([&] { return ThreadCount() < threads; }))
        << "the worker has ended";
}

INSTANTIATE_TEST_SUITE_P(Worker, SkProtocolDestroyTest,
                         ::testing::Values(RunningWorker{"WaitingForBytes", ReadUntilCancelled},
                                           RunningWorker{"RaisingEvents",
                                                         [](ScriptWorker& w) {
                                                             for (;;) {
                                                                 w.Error(tcBadBlock, false);
                                                                 if (w.Aborted())
                                                                     w.Exit(tcCancelled);
                                                             }
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skcomm
