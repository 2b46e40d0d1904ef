// The serial driver core, through the serial API on a virtual null-modem pair: overlapped
// operations, timeouts, cancellation, events, errors, purging, holds and flow control.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDriver.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "platform/VirtualPorts.h"
#include "support/SerialHandles.h"

using namespace skos;
using sktest::OpenedPort;
using sktest::Overlapped;

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 149.9 ms counts as 149 and a lower bound checked against it is
// strict.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An interval of MAXDWORD with both read totals at 0 makes a read return at once with what is
// queued. The zero write totals set no limit, so a write that finds no room waits as long as it
// takes.
const COMMTIMEOUTS kImmediate{MAXDWORD, 0, 0, 0, 0};

// A null-modem pair with both ends open.
struct OpenPair {
    explicit OpenPair(const std::pair<std::string, std::string>& names)
        : modem(names.first, names.second), a(names.first), b(names.second) {}
    // The order of the members matters: the ports must exist before the handles are opened on
    // them, and as destruction runs backwards, both handles are closed before the pair goes away.
    VirtualNullModem modem;
    OpenedPort a;
    OpenedPort b;
};

// A fresh open pair for each test (and on request), with reads that complete at once.
class DriverTest : public testing::Test {
  protected:
    void SetUp() override { Renew(); }

    // Closes the old pair before building the new one. Handles and references taken from the old
    // pair are dead afterwards, so callers have to ask A(), B() and Modem() again.
    void Renew() {
        pair_.reset();
        pair_ = std::make_unique<OpenPair>(NextNames());
        ASSERT_TRUE(pair_->a.ok() && pair_->b.ok()) << pair_->a.error() << " " << pair_->b.error();
        ASSERT_EQ(SetCommTimeouts(A(), &kImmediate), TRUE);
        ASSERT_EQ(SetCommTimeouts(B(), &kImmediate), TRUE);
    }

    HANDLE A() const { return pair_->a.get(); }
    HANDLE B() const { return pair_->b.get(); }
    // Reaches the ports behind the handles, for input, line errors and ring pulses that a write
    // from the peer could not cause.
    VirtualNullModem& Modem() { return pair_->modem; }

    // Returns once the driver has taken all bytes, which is not delivery: under a hold they stay
    // in the sender's output queue. With no write limit set, held output that does not fit into
    // that queue would block here.
    static void Send(HANDLE h, const std::string& bytes) {
        DWORD written = 0;
        ASSERT_EQ(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr),
                  TRUE)
            << GetLastError();
        ASSERT_EQ(written, bytes.size());
    }

    // What the input queue holds (the handle's timeouts must complete reads at once).
    static std::string Queued(HANDLE h) {
        // Reading consumes the bytes, so a second call sees just what arrived in between. The
        // buffer is larger than the queues the tests set up, so one read empties them.
        std::string buf(65536, '\0');
        DWORD got = 0;
        EXPECT_EQ(ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr), TRUE);
        buf.resize(got);
        return buf;
    }

    // ClearCommError also resets the error flags. A call without `errors` therefore discards them,
    // and a test that wants them must pass the pointer on its first call after the fault.
    static COMSTAT Stat(HANDLE h, DWORD* errors = nullptr) {
        COMSTAT s{};
        DWORD e = 0;
        EXPECT_EQ(ClearCommError(h, &e, &s), TRUE);
        if (errors != nullptr)
            *errors = e;
        return s;
    }

    // Differs from the accessor of the same name by its argument: given a handle, it returns that
    // end's input lines as MS_ bits.
    static DWORD Modem(HANDLE h) {
        DWORD s = 0;
        EXPECT_EQ(GetCommModemStatus(h, &s), TRUE);
        return s;
    }

    // Reads the block, changes it and writes it back, so settings made earlier in the test survive
    // unless the function touches them.
    static void ChangeDcb(HANDLE h, const std::function<void(DCB&)>& change) {
        DCB d{};
        ASSERT_EQ(GetCommState(h, &d), TRUE);
        change(d);
        ASSERT_EQ(SetCommState(h, &d), TRUE) << GetLastError();
    }

  private:
    static std::pair<std::string, std::string> NextNames() {
        // Shared by all tests of the run, so names do not repeat: the first pair is VDRV1_A and
        // VDRV1_B, the next VDRV2_A and VDRV2_B.
        static int counter = 0;
        const std::string base = "VDRV" + std::to_string(++counter);
        return {base + "_A", base + "_B"};
    }

    std::unique_ptr<OpenPair> pair_;
};

// Makes output depend on the CTS input, which the peer's RTS drives. Together with RtsOff on the
// other end this holds output back until the peer calls SETRTS.
void HoldByCts(DCB& d) {
    d.Flags |= DCB_fOutxCtsFlow;
}

// With the control bits cleared the setting is RTS_CONTROL_DISABLE, which has the value 0. The
// line drops but can still be raised through EscapeCommFunction.
void RtsOff(DCB& d) {
    d.Flags &= ~DCB_fRtsControlMask;
}

}  // namespace

TEST_F(DriverTest, ReadCompletesAtOnceWithWhatIsQueued) {
    Overlapped ov;
    char buf[16] = {};
    // Starts at a value the read cannot return, so the 0 checked below must have been written by
    // the call.
    DWORD got = 99;
    ASSERT_EQ(ReadFile(B(), buf, sizeof buf, &got, ov.get()), TRUE);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(ov.Signaled());  // completed at once: the record's event is set too

    Send(A(), "hello");
    EXPECT_EQ(Stat(B()).cbInQue, 5u);
    ASSERT_EQ(ReadFile(B(), buf, 3, &got, ov.get()), TRUE);
    EXPECT_EQ(std::string(buf, got), "hel");
    EXPECT_EQ(Queued(B()), "lo");
    EXPECT_EQ(Stat(B()).cbInQue, 0u);
}

TEST_F(DriverTest, PendingReadCompletesWhenTheBytesArrive) {
    const COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_EQ(SetCommTimeouts(B(), &none), TRUE);
    Overlapped ov;
    ASSERT_EQ(SetEvent(ov.event()), TRUE);  // starting the read resets it
    char buf[4] = {};
    // Three bytes are wanted and none is queued, so the read stays pending. The count pointer is
    // null because the count comes from GetOverlappedResult later.
    ASSERT_EQ(ReadFile(B(), buf, 3, nullptr, ov.get()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(ov.Signaled());
    DWORD got = 0;
    EXPECT_EQ(GetOverlappedResult(B(), ov.get(), &got, FALSE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // Two of the three bytes leave the read pending. The next send completes it with "z", and "!"
    // stays in the queue for whoever reads next.
    Send(A(), "xy");
    EXPECT_FALSE(ov.Signaled());
    Send(A(), "z!");
    EXPECT_TRUE(ov.Signaled(2000));
    ASSERT_EQ(GetOverlappedResult(B(), ov.get(), &got, FALSE), TRUE);
    EXPECT_EQ(std::string(buf, got), "xyz");
    // Queued asks for far more bytes than will come, and without timeouts its read would not
    // return.
    ASSERT_EQ(SetCommTimeouts(B(), &kImmediate), TRUE);
    EXPECT_EQ(Queued(B()), "!");
}

TEST_F(DriverTest, ReadTimeouts) {
    struct Case {
        const char* label;
        COMMTIMEOUTS timeouts;
        DWORD want;
        std::vector<std::pair<int, std::string>> feed;  // (ms after the read started, bytes)
        std::string expect;
        long long atLeastMs;
    };
    // The lower bounds follow from the timeouts. Wanting 5 bytes at 20 ms each plus 50 ms gives
    // 150 ms, and "ab" does not fill the buffer, so the whole time passes. With an interval of 80
    // ms and the last byte at 20 ms, the read ends at 100 ms.
    const Case cases[] = {
        {"interval MAXDWORD, totals 0: at once", {MAXDWORD, 0, 0, 0, 0}, 10, {}, "", 0},
        {"total constant, nothing comes", {0, 0, 150, 0, 0}, 10, {}, "", 150},
        {"total multiplier and constant", {0, 20, 50, 0, 0}, 5, {{30, "ab"}}, "ab", 150},
        {"MAXDWORD/MAXDWORD/c: the first bytes end it",
         {MAXDWORD, MAXDWORD, 5000, 0, 0},
         10,
         {{50, "ab"}},
         "ab",
         50},
        {"interval: a pause after bytes ends it", {80, 0, 0, 0, 0}, 10, {{20, "abc"}}, "abc", 100},
        {"no timeouts: until the buffer is full",
         {0, 0, 0, 0, 0},
         4,
         {{20, "ab"}, {150, "cdef"}},
         "abcd",
         150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops what an earlier case left in the queue, which could complete this read too soon.
        PurgeComm(B(), PURGE_RXCLEAR);
        ASSERT_EQ(SetCommTimeouts(B(), &c.timeouts), TRUE);
        Overlapped ov;
        char buf[16] = {};
        const auto start = Clock::now();
        const BOOL now = ReadFile(B(), buf, c.want, nullptr, ov.get());
        // A read that completes at once returns TRUE and needs no error check; GetOverlappedResult
        // below handles both outcomes alike.
        if (!now) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        }
        std::thread feeder([&] {
            for (const auto& [ms, bytes] : c.feed) {
                // Times are measured from the start of the read and not from the previous piece,
                // so a late start of this thread does not shift the later pieces.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
                Modem().B().InjectInput(bytes);
            }
        });
        DWORD got = 0;
        EXPECT_EQ(GetOverlappedResult(B(), ov.get(), &got, TRUE), TRUE);
        // Taken before the join, so the time the feeder needs to finish is not counted.
        const long long elapsed = MsSince(start);
        feeder.join();
        EXPECT_EQ(std::string(buf, got), c.expect);
        EXPECT_GE(elapsed, c.atLeastMs);
        // The margin allows for a busy machine and still tells cases apart: with a constant of
        // 5000 ms the read must end before 2050 ms, so it was the first bytes that ended it.
        EXPECT_LT(elapsed, c.atLeastMs + 2000);
    }
}

TEST_F(DriverTest, BlockingCallsWithoutARecord) {
    const COMMTIMEOUTS total{0, 0, 100, 0, 0};
    ASSERT_EQ(SetCommTimeouts(B(), &total), TRUE);
    char buf[8] = {};
    DWORD got = 7;
    const auto start = Clock::now();
    ASSERT_EQ(ReadFile(B(), buf, sizeof buf, &got, nullptr), TRUE);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(MsSince(start), 100);

    // Has to run before the read below, which has no timeout and blocks this thread until both
    // bytes are there.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Modem().B().InjectInput("ok");
    });
    const COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_EQ(SetCommTimeouts(B(), &none), TRUE);
    ASSERT_EQ(ReadFile(B(), buf, 2, &got, nullptr), TRUE);
    later.join();
    EXPECT_EQ(std::string(buf, got), "ok");
}

TEST_F(DriverTest, CancelEndsThePendingOperationWithOperationAborted) {
    // The next lines make sure that none of the three operations can finish by itself: no bytes
    // come for the read, no ring for the event wait, and the write of 8 bytes meets held output
    // and a queue of 4.
    const COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_EQ(SetCommTimeouts(A(), &none), TRUE);
    ASSERT_EQ(SetCommMask(A(), EV_RING), TRUE);
    ChangeDcb(A(), HoldByCts);
    ChangeDcb(B(), RtsOff);
    ASSERT_EQ(SetupComm(A(), 4096, 4), TRUE);
    char buf[8] = {};
    DWORD mask = 0;
    struct Case {
        const char* label;
        std::function<BOOL(OVERLAPPED*)> start;
    };
    const Case cases[] = {
        {"read", [&](OVERLAPPED* ov) { return ReadFile(A(), buf, sizeof buf, nullptr, ov); }},
        {"held write", [&](OVERLAPPED* ov) { return WriteFile(A(), "abcdefgh", 8, nullptr, ov); }},
        {"event wait", [&](OVERLAPPED* ov) { return WaitCommEvent(A(), &mask, ov); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Overlapped ov;
        ASSERT_EQ(c.start(ov.get()), FALSE);
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        // A short wait shows that the operation is really pending, so that the cancel ends it and
        // not a late completion.
        EXPECT_FALSE(ov.Signaled(20));
        ASSERT_EQ(CancelIoEx(A(), ov.get()), TRUE);
        EXPECT_TRUE(ov.Signaled());
        DWORD n = 0;
        EXPECT_EQ(GetOverlappedResult(A(), ov.get(), &n, TRUE), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        // A second cancel finds nothing, as the first one has already completed the operation.
        EXPECT_EQ(CancelIoEx(A(), ov.get()), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    }
    // The cancelled write had handed 4 bytes to the driver before it was cancelled; they stay
    // queued. Nothing else was sent.
    EXPECT_EQ(Stat(A()).cbOutQue, 4u);
    // Raising RTS turns on CTS at A and lets the four queued bytes go. B kept its immediate
    // timeouts, so Queued can read there.
    EXPECT_EQ(EscapeCommFunction(B(), SETRTS), TRUE);
    EXPECT_EQ(Queued(B()), "abcd");
}

TEST_F(DriverTest, WriteCompletesWhenTheDriverHasTakenTheBytes) {
    // A held output and a small output queue keep the write pending; the write total timeout
    // ends it with the bytes taken so far.
    ChangeDcb(A(), HoldByCts);
    ChangeDcb(B(), RtsOff);
    ASSERT_EQ(SetupComm(A(), 4096, 5), TRUE);
    // The write limit is the multiplier, 0 here, times the byte count plus the constant, so 120 ms
    // whatever the length.
    const COMMTIMEOUTS writeLimit{MAXDWORD, 0, 0, 0, 120};
    ASSERT_EQ(SetCommTimeouts(A(), &writeLimit), TRUE);
    Overlapped ov;
    const auto start = Clock::now();
    // The queue of 5 takes "01234", and the other five bytes stay with the pending request. The
    // output count of 10 below covers both parts.
    ASSERT_EQ(WriteFile(A(), "0123456789", 10, nullptr, ov.get()), FALSE);
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    COMSTAT s = Stat(A());
    EXPECT_EQ(s.cbOutQue, 10u);  // all of it is still to be sent
    EXPECT_NE(s.Flags & COMSTAT_fCtsHold, 0u);
    DWORD written = 0;
    EXPECT_EQ(GetOverlappedResult(A(), ov.get(), &written, TRUE), TRUE);
    EXPECT_GE(MsSince(start), 120);
    // Running out of time counts as success with a smaller count, so a caller must compare the
    // count with what was asked for.
    EXPECT_EQ(written, 5u);

    // Without a limit the write waits for the room the peer makes.
    ASSERT_EQ(SetCommTimeouts(A(), &kImmediate), TRUE);
    // The queue is still full with "01234", so none of these 8 bytes can be taken until the peer
    // raises RTS.
    ASSERT_EQ(WriteFile(A(), "abcdefgh", 8, nullptr, ov.get()), FALSE);
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(ov.Signaled(30));
    ASSERT_EQ(EscapeCommFunction(B(), SETRTS), TRUE);
    ASSERT_TRUE(ov.Signaled(2000));
    EXPECT_EQ(GetOverlappedResult(A(), ov.get(), &written, FALSE), TRUE);
    EXPECT_EQ(written, 8u);
    // "56789" is missing because the request that carried those bytes ended at its timeout, while
    // the bytes already queued went out ahead of the second write.
    EXPECT_EQ(Queued(B()), "01234abcdefgh");
}

TEST_F(DriverTest, OneWaitAtATimeAndSetCommMaskEndsIt) {
    // A nonzero start makes the 0 at the end meaningful: the wait ended by SetCommMask must write
    // an empty mask.
    DWORD mask = 0xDEAD;
    Overlapped ov;
    EXPECT_EQ(WaitCommEvent(B(), &mask, ov.get()), FALSE);  // no events asked for
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_EQ(SetCommMask(B(), EV_RXCHAR), TRUE);
    ASSERT_EQ(WaitCommEvent(B(), &mask, ov.get()), FALSE);
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // The second wait needs a record of its own, since the first one is still in use by the
    // pending wait. Its failure must leave that first wait untouched.
    Overlapped second;
    DWORD other = 0;
    EXPECT_EQ(WaitCommEvent(B(), &other, second.get()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_EQ(SetCommMask(B(), EV_RXCHAR | EV_CTS), TRUE);
    ASSERT_TRUE(ov.Signaled());
    DWORD n = 0;
    EXPECT_EQ(GetOverlappedResult(B(), ov.get(), &n, FALSE), TRUE);
    EXPECT_EQ(mask, 0u);
}

TEST_F(DriverTest, EventsOfTheMaskAccumulateUntilTheNextWait) {
    ASSERT_EQ(SetCommMask(B(), EV_RXCHAR | EV_CTS), TRUE);
    Send(A(), "x");
    // EV_CTS reports a change of the line in either direction, so dropping it counts as much as
    // raising it.
    ASSERT_EQ(EscapeCommFunction(A(), CLRRTS), TRUE);
    ASSERT_EQ(EscapeCommFunction(A(), CLRDTR), TRUE);  // EV_DSR is not in the mask
    DWORD mask = 0;
    Overlapped ov;
    // The events happened before the wait began, so it completes at once with both bits instead of
    // pending.
    ASSERT_EQ(WaitCommEvent(B(), &mask, ov.get()), TRUE);
    EXPECT_EQ(mask, EV_RXCHAR | EV_CTS);
    EXPECT_TRUE(ov.Signaled());
    // The history was handed out: the next wait waits.
    ASSERT_EQ(WaitCommEvent(B(), &mask, ov.get()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    Send(A(), "y");
    ASSERT_TRUE(ov.Signaled(2000));
    EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(DriverTest, EachEventCompletesAPendingWait) {
    struct Case {
        const char* label;
        DWORD event;
        // Drained output is seen by the sender, so that case waits on A; the others wait on the
        // receiving end B.
        bool waitOnA;
        std::function<void()> cause;
    };
    const Case cases[] = {
        {"byte received", EV_RXCHAR, false, [&] { Send(A(), "a"); }},
        {"event character", EV_RXFLAG, false,
         [&] {
             ChangeDcb(B(), [](DCB& d) { d.EvtChar = '\n'; });
             Send(A(), "ab");
             Send(A(), "\n");
         }},
        {"output drained", EV_TXEMPTY, true, [&] { Send(A(), "abc"); }},
        {"CTS", EV_CTS, false, [&] { EscapeCommFunction(A(), CLRRTS); }},
        {"DSR", EV_DSR, false, [&] { EscapeCommFunction(A(), CLRDTR); }},
        {"RLSD", EV_RLSD, false, [&] { EscapeCommFunction(A(), CLRDTR); }},
        {"break", EV_BREAK, false, [&] { EscapeCommFunction(A(), SETBREAK); }},
        {"line error", EV_ERR, false, [&] { Modem().B().InjectByteWithError('a', CE_FRAME); }},
        {"ring", EV_RING, false, [&] { Modem().B().PulseRing(); }},
        {"printer error", EV_PERR, false, [&] { Modem().B().InjectEvents(EV_PERR); }},
        {"80 % full", EV_RX80FULL, false,
         [&] {
             SetupComm(B(), 100, 100);
             Send(A(), std::string(79, 'x'));
             Send(A(), "y");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The causes leave traces, such as lowered lines, a break or a small queue. The lambdas
        // ask for A() and B() when called, so they reach the new pair.
        Renew();
        const HANDLE h = c.waitOnA ? A() : B();
        ASSERT_EQ(SetCommMask(h, c.event), TRUE);
        DWORD mask = 0;
        Overlapped ov;
        ASSERT_EQ(WaitCommEvent(h, &mask, ov.get()), FALSE);
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        // Runs after the wait is known to be pending, so the event has to complete the wait rather
        // than be found in the history.
        c.cause();
        ASSERT_TRUE(ov.Signaled(2000));
        // CLRDTR lowers DSR and RLSD together, but the wait reports just the event its mask asked
        // for.
        EXPECT_EQ(mask, c.event);
    }
}

TEST_F(DriverTest, Rx80FullOnlyWhenTheMarkIsCrossed) {
    // With a queue of 100 the mark is at 80 bytes: 79 stay below it, the next byte reaches it, and
    // an 81st raises nothing new. Emptying the queue arms the event again.
    ASSERT_EQ(SetupComm(B(), 100, 100), TRUE);
    ASSERT_EQ(SetCommMask(B(), EV_RX80FULL), TRUE);
    DWORD mask = 0;
    Overlapped ov;
    ASSERT_EQ(WaitCommEvent(B(), &mask, ov.get()), FALSE);
    Send(A(), std::string(79, 'x'));
    EXPECT_FALSE(ov.Signaled(20));
    Send(A(), "y");
    ASSERT_TRUE(ov.Signaled(2000));
    // Still above the mark: no new event until the queue has gone below it and back.
    ASSERT_EQ(WaitCommEvent(B(), &mask, ov.get()), FALSE);
    Send(A(), "z");
    EXPECT_FALSE(ov.Signaled(20));
    EXPECT_EQ(Queued(B()).size(), 81u);
    Send(A(), std::string(80, 'w'));
    EXPECT_TRUE(ov.Signaled(2000));
}

TEST_F(DriverTest, LineErrorsAreReportedOnce) {
    struct Case {
        const char* label;
        std::function<void(DCB&)> dcb;
        std::function<void(VirtualPort&)> inject;
        DWORD errors;
        // Holds embedded nulls in some cases, which are built with an explicit length because a
        // plain literal would end at the first one.
        std::string queued;
    };
    const Case cases[] = {
        {"framing error with a byte", [](DCB&) {},
         [](VirtualPort& p) { p.InjectByteWithError('a', CE_FRAME); }, CE_FRAME, "a"},
        {"parity error, error character",
         [](DCB& d) {
             // Without DCB_fParity a parity error is not reported and the byte is kept as it came,
             // as the case "parity not checked" shows.
             d.Flags |= DCB_fParity | DCB_fErrorChar;
             d.Parity = EVENPARITY;
             d.ErrorChar = '?';
         },
         [](VirtualPort& p) { p.InjectByteWithError('a', CE_RXPARITY); }, CE_RXPARITY, "?"},
        {"parity not checked", [](DCB&) {},
         [](VirtualPort& p) { p.InjectByteWithError('a', CE_RXPARITY); }, 0, "a"},
        {"overrun that lost bytes", [](DCB&) {}, [](VirtualPort& p) { p.InjectError(CE_OVERRUN); },
         CE_OVERRUN, ""},
        {"break", [](DCB&) {}, [](VirtualPort& p) { p.InjectBreak(); }, CE_BREAK, ""},
        {"null stripping", [](DCB& d) { d.Flags |= DCB_fNull; },
         [](VirtualPort& p) { p.InjectInput(std::string("a\0b", 3)); }, 0, "ab"},
        {"nulls kept", [](DCB&) {}, [](VirtualPort& p) { p.InjectInput(std::string("a\0b", 3)); },
         0, std::string("a\0b", 3)},
    };
    const DCB plain = Modem().B().State();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the untouched settings, so a flag like DCB_fNull does not carry
        // over to the next.
        DCB d = plain;
        c.dcb(d);
        ASSERT_EQ(SetCommState(B(), &d), TRUE);
        c.inject(Modem().B());
        DWORD errors = 0;
        Stat(B(), &errors);
        EXPECT_EQ(errors, c.errors);
        // Asking again right away proves that the first call cleared the errors.
        Stat(B(), &errors);
        EXPECT_EQ(errors, 0u);
        EXPECT_EQ(Queued(B()), c.queued);
    }
}

TEST_F(DriverTest, PurgeAbortsAndClears) {
    Send(A(), "abc");
    ASSERT_EQ(PurgeComm(B(), PURGE_RXCLEAR), TRUE);
    EXPECT_EQ(Stat(B()).cbInQue, 0u);

    const COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_EQ(SetCommTimeouts(B(), &none), TRUE);
    Overlapped read;
    char buf[4];
    ASSERT_EQ(ReadFile(B(), buf, sizeof buf, nullptr, read.get()), FALSE);
    // PURGE_RXABORT ends the pending read but says nothing about the queue; PURGE_RXCLEAR above
    // did the reverse.
    ASSERT_EQ(PurgeComm(B(), PURGE_RXABORT), TRUE);
    DWORD n = 0;
    EXPECT_EQ(GetOverlappedResult(B(), read.get(), &n, TRUE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Needed for the Queued call near the end, whose read would otherwise wait for a full buffer.
    ASSERT_EQ(SetCommTimeouts(B(), &kImmediate), TRUE);

    // Held output: the queue is dropped, the pending write aborted.
    ChangeDcb(A(), HoldByCts);
    ChangeDcb(B(), RtsOff);
    ASSERT_EQ(SetupComm(A(), 4096, 3), TRUE);
    Overlapped write;
    // Three bytes fit into the queue and three stay with the request, so the purge needs both
    // flags to get rid of all six.
    ASSERT_EQ(WriteFile(A(), "xyz123", 6, nullptr, write.get()), FALSE);
    EXPECT_EQ(Stat(A()).cbOutQue, 6u);
    ASSERT_EQ(PurgeComm(A(), PURGE_TXABORT | PURGE_TXCLEAR), TRUE);
    EXPECT_EQ(GetOverlappedResult(A(), write.get(), &n, TRUE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(Stat(A()).cbOutQue, 0u);
    // Lifts the hold, so that bytes that had survived the purge would now reach B.
    ASSERT_EQ(EscapeCommFunction(B(), SETRTS), TRUE);
    EXPECT_EQ(Queued(B()), "");

    // 0x10 is the first bit above the four PURGE flags, and an unknown bit makes the whole call
    // fail.
    EXPECT_EQ(PurgeComm(A(), 0x10), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DriverTest, OutputHoldsAndTheirRelease) {
    struct Case {
        const char* label;
        std::function<void()> hold;
        std::function<void()> release;
        DWORD holdFlag;
    };
    const Case cases[] = {
        {"CTS",
         [&] {
             ChangeDcb(A(), HoldByCts);
             EscapeCommFunction(B(), CLRRTS);
         },
         [&] { EscapeCommFunction(B(), SETRTS); }, COMSTAT_fCtsHold},
        {"DSR",
         [&] {
             ChangeDcb(A(), [](DCB& d) { d.Flags |= DCB_fOutxDsrFlow; });
             EscapeCommFunction(B(), CLRDTR);
         },
         [&] { EscapeCommFunction(B(), SETDTR); }, COMSTAT_fDsrHold},
        {"received XOFF",
         [&] {
             ChangeDcb(A(), [](DCB& d) { d.Flags |= DCB_fOutX; });
             // This is the XOFF character, sent as ordinary data by B; A acts on it because
             // DCB_fOutX is set there.
             Send(B(), "\x13");
         },
         [&] { Send(B(), "\x11"); }, COMSTAT_fXoffHold},
        {"SETXOFF", [&] { EscapeCommFunction(A(), SETXOFF); },
         [&] { EscapeCommFunction(A(), SETXON); }, COMSTAT_fXoffHold},
    };
    const DCB plain = Modem().A().State();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Takes away the flow setting of the previous case, so that one reason at a time holds the
        // output.
        ASSERT_EQ(SetCommState(A(), &plain), TRUE);
        c.hold();
        Send(A(), "data");
        COMSTAT s = Stat(A());
        EXPECT_EQ(s.Flags & c.holdFlag, c.holdFlag);
        EXPECT_EQ(s.cbOutQue, 4u);
        EXPECT_EQ(Queued(B()), "");
        c.release();
        // Checked without waiting: on the virtual pair the held bytes must have moved by the time
        // the releasing call returns.
        s = Stat(A());
        EXPECT_EQ(s.Flags & c.holdFlag, 0u);
        EXPECT_EQ(s.cbOutQue, 0u);
        EXPECT_EQ(Queued(B()), "data");
        // Flow-control characters steer the output and are not data.
        EXPECT_EQ(Stat(A()).cbInQue, 0u);
    }
}

TEST_F(DriverTest, SoftwareInputFlowSendsXoffAndXonAtTheLimits) {
    // XoffLim counts free bytes and XonLim counts queued ones. In a queue of 100, XOFF is due at
    // 70 bytes queued, when 30 are free, and XON once the queue is down to 10.
    ChangeDcb(B(), [](DCB& d) {
        d.Flags |= DCB_fInX;
        d.XoffLim = 30;
        d.XonLim = 10;
    });
    ChangeDcb(A(), [](DCB& d) { d.Flags |= DCB_fOutX; });
    ASSERT_EQ(SetupComm(B(), 100, 100), TRUE);
    // 69 bytes leave 31 free, one more than the limit, so no XOFF is due yet.
    Send(A(), std::string(69, 'a'));
    EXPECT_EQ(Stat(B()).Flags & COMSTAT_fXoffSent, 0u);
    Send(A(), "b");  // 30 bytes free: XOFF goes out
    EXPECT_NE(Stat(B()).Flags & COMSTAT_fXoffSent, 0u);
    EXPECT_NE(Stat(A()).Flags & COMSTAT_fXoffHold, 0u);
    Send(A(), "held");
    EXPECT_EQ(Stat(B()).cbInQue, 70u);
    EXPECT_EQ(Stat(A()).cbOutQue, 4u);

    // Down to XonLim: XON goes out and the held bytes follow.
    char buf[60];
    DWORD got = 0;
    // Taking 60 of the 70 bytes leaves exactly the 10 of XonLim, which is enough to send XON.
    ASSERT_EQ(ReadFile(B(), buf, sizeof buf, &got, nullptr), TRUE);
    ASSERT_EQ(got, 60u);
    EXPECT_EQ(Stat(B()).Flags & COMSTAT_fXoffSent, 0u);
    EXPECT_EQ(Stat(A()).Flags & COMSTAT_fXoffHold, 0u);
    // The ten bytes left are nine times "a" and the "b"; the held text follows them in order.
    EXPECT_EQ(Queued(B()), std::string(9, 'a') + "bheld");
}

TEST_F(DriverTest, HandshakeLinesFollowTheInputQueue) {
    struct Case {
        const char* label;
        DWORD receiverFlags;
        DWORD senderFlow;
        DWORD line;
    };
    const Case cases[] = {
        {"RTS handshake, CTS flow", RTS_CONTROL_HANDSHAKE << DCB_fRtsControlShift, DCB_fOutxCtsFlow,
         MS_CTS_ON},
        {"DTR handshake, DSR flow", DTR_CONTROL_HANDSHAKE << DCB_fDtrControlShift, DCB_fOutxDsrFlow,
         MS_DSR_ON},
    };
    const DCB plainA = Modem().A().State();
    const DCB plainB = Modem().B().State();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DCB b = plainB;
        // First gives both lines a plain ENABLE, so that the line not under test stays on. The
        // next statement clears the tested line's bits before adding the handshake, as the two
        // values would otherwise mix.
        b.Flags = (b.Flags & ~(DCB_fRtsControlMask | DCB_fDtrControlMask)) |
                  (RTS_CONTROL_ENABLE << DCB_fRtsControlShift) |
                  (DTR_CONTROL_ENABLE << DCB_fDtrControlShift);
        b.Flags = (c.line == MS_CTS_ON ? (b.Flags & ~DCB_fRtsControlMask)
                                       : (b.Flags & ~DCB_fDtrControlMask)) |
                  c.receiverFlags;
        b.XoffLim = 30;
        b.XonLim = 10;
        ASSERT_EQ(SetCommState(B(), &b), TRUE);
        DCB a = plainA;
        a.Flags |= c.senderFlow;
        ASSERT_EQ(SetCommState(A(), &a), TRUE);
        ASSERT_EQ(SetupComm(B(), 100, 100), TRUE);

        std::string sent;
        // The bytes differ by position, from "0" up to "o" before they repeat, so loss or a wrong
        // order shows in the final comparison.
        for (int i = 0; i < 100; ++i)
            sent.push_back(static_cast<char>('0' + i % 64));
        Send(A(), sent);
        // The line dropped at 30 bytes free; the rest waits at the sender.
        EXPECT_EQ(Modem(A()) & c.line, 0u);
        EXPECT_EQ(Stat(B()).cbInQue, 70u);
        EXPECT_EQ(Stat(A()).cbOutQue, 30u);
        // Emptying the queue brings it below XonLim, so the line rises and the remaining 30 bytes
        // follow. They may miss this read, which is why a second one is appended before comparing.
        std::string got = Queued(B());
        EXPECT_EQ(Modem(A()) & c.line, c.line);
        got += Queued(B());
        EXPECT_EQ(got, sent);
        // Restores both ends, since the next case expects the other line to steer the flow.
        ASSERT_EQ(SetCommState(A(), &plainA), TRUE);
        ASSERT_EQ(SetCommState(B(), &plainB), TRUE);
    }
}

TEST_F(DriverTest, DsrSensitivityIgnoresWhatArrivesWhileDsrIsLow) {
    ChangeDcb(B(), [](DCB& d) { d.Flags |= DCB_fDsrSensitivity; });
    ASSERT_EQ(SetCommMask(B(), EV_RXCHAR), TRUE);
    ASSERT_EQ(EscapeCommFunction(A(), CLRDTR), TRUE);  // the peer's DSR
    ASSERT_EQ(Modem(B()) & MS_DSR_ON, 0u);
    Send(A(), "lost");
    DWORD mask = 0;
    Overlapped ov;
    // FALSE means the wait is pending: the four ignored bytes raised no EV_RXCHAR, or the wait
    // would have completed from the history. The same wait is then ended by "kept".
    EXPECT_EQ(WaitCommEvent(B(), &mask, ov.get()), FALSE);
    EXPECT_EQ(Queued(B()), "");
    EXPECT_EQ(Stat(B()).cbInQue, 0u);
    EXPECT_FALSE(ov.Signaled());
    ASSERT_EQ(EscapeCommFunction(A(), SETDTR), TRUE);
    Send(A(), "kept");
    EXPECT_TRUE(ov.Signaled(2000));
    EXPECT_EQ(Queued(B()), "kept");
}

TEST_F(DriverTest, LineFunctionsDriveThePeer) {
    struct Case {
        DWORD function;
        DWORD peerStatus;
    };
    // The cases build on each other: each starts from the lines the one before it left, so SETDTR
    // must restore DSR and RLSD before CLRRTS is tried. DTR drives both of those, RTS drives CTS.
    const Case cases[] = {
        {CLRDTR, MS_CTS_ON},
        {SETDTR, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
        {CLRRTS, MS_DSR_ON | MS_RLSD_ON},
        {SETRTS, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
    };
    EXPECT_EQ(Modem(B()), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    for (const Case& c : cases) {
        ASSERT_EQ(EscapeCommFunction(A(), c.function), TRUE);
        EXPECT_EQ(Modem(B()), c.peerStatus) << "function " << c.function;
    }

    // A break holds the data back and is received as a break.
    ASSERT_EQ(EscapeCommFunction(A(), SETBREAK), TRUE);
    // The write completes although a break is on, because the driver takes the bytes into its
    // queue and sends them after CLRBREAK.
    Send(A(), "after");
    DWORD errors = 0;
    EXPECT_EQ(Stat(B(), &errors).cbInQue, 0u);
    EXPECT_EQ(errors, static_cast<DWORD>(CE_BREAK));
    ASSERT_EQ(EscapeCommFunction(A(), CLRBREAK), TRUE);
    EXPECT_EQ(Queued(B()), "after");

    EXPECT_EQ(EscapeCommFunction(A(), 99), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- The core's side towards a device kind, with a backend that records what it is told ----

namespace {

// Plays the device below the core and counts the notifications it gets, so a test can check both
// that one came and that none came too many.
class RecordingBackend : public detail::CommBackend {
  public:
    // A refusing backend sets the error itself, and the core passes it on to the caller of
    // SetState.
    bool ApplyState(const DCB&) override {
        if (refuse)
            SetLastError(ERROR_INVALID_PARAMETER);
        return !refuse;
    }
    void OutputAvailable() override { ++output; }
    void InputSpaceAvailable() override { ++inputSpace; }
    void ControlLinesChanged() override { ++lines; }
    void OutputPurged() override { ++purged; }
    void ResetDevice() override { ++resets; }
    // Lets a test supply fresh line states in the middle of a core call, just as a device is asked
    // for them.
    void RefreshModemInputs() override {
        if (onRefresh)
            onRefresh();
    }

    bool refuse = false;
    int output = 0, inputSpace = 0, lines = 0, purged = 0, resets = 0;
    std::function<void()> onRefresh;
};

class CommDriverCore : public testing::Test {
  protected:
    void SetUp() override {
        core.Attach(backend);
        ASSERT_TRUE(core.SetTimeouts(kImmediate));
    }

    // Acts as the device delivering input. The result is the number of bytes the core took, which
    // is less than offered when the queue fills up; the rest stays with the caller.
    std::size_t Feed(const std::string& bytes) {
        return core.Receive(reinterpret_cast<const BYTE*>(bytes.data()), nullptr, bytes.size());
    }
    // Acts as the device fetching output. The string is shorter than `max`, or empty, when less is
    // queued or a break or hold keeps data back.
    std::string Take(std::size_t max) {
        std::string buf(max, '\0');
        buf.resize(core.TakeOutput(reinterpret_cast<BYTE*>(buf.data()), max));
        return buf;
    }
    // Depends on the immediate timeouts from SetUp; with none set, this read would wait for 256
    // bytes.
    std::string ReadAll() {
        char buf[256];
        DWORD got = 0;
        EXPECT_EQ(core.Read(buf, sizeof buf, &got, nullptr), TRUE);
        return std::string(buf, got);
    }

    // Kept here as well as attached to the core, so that tests can read the counters and change
    // `refuse` or `onRefresh` at any time.
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    detail::CommDriver core;
};

}  // namespace

TEST_F(CommDriverCore, DataCallsNeedABackend) {
    // A second core is needed because SetUp has already attached a backend to the fixture's own.
    detail::CommDriver bare;
    char buf[4];
    DWORD n = 0;
    EXPECT_EQ(bare.Read(buf, sizeof buf, &n, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(bare.ClearError(nullptr, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // Configuration works without one.
    EXPECT_TRUE(bare.Setup(1000, 500));
    EXPECT_EQ(bare.InQueueSize(), 1000u);
    EXPECT_TRUE(bare.SetMask(EV_RXCHAR));
}

TEST_F(CommDriverCore, FullInputQueueTakesNoMoreAndAsksAgainWhenThereIsRoom) {
    ASSERT_TRUE(core.Setup(10, 10));
    // Of 15 bytes 10 fit, and the core remembers that some were refused. The backend still holds
    // "abcde" and offers it again once it is told of room.
    EXPECT_EQ(Feed("0123456789abcde"), 10u);
    EXPECT_EQ(core.InputRoom(), 0u);
    EXPECT_EQ(backend->inputSpace, 0);
    DWORD errors = 0;
    ASSERT_EQ(core.ClearError(&errors, nullptr), TRUE);
    EXPECT_EQ(errors, 0u);  // refusing bytes is no overrun

    EXPECT_EQ(ReadAll(), "0123456789");
    EXPECT_EQ(backend->inputSpace, 1);
    EXPECT_EQ(Feed("abcde"), 5u);
    EXPECT_EQ(ReadAll(), "abcde");
    EXPECT_EQ(backend->inputSpace, 1);  // nobody was waiting for room

    // A backend that only asked for the room, and heard 0, hears of room too.
    EXPECT_EQ(Feed("0123456789"), 10u);
    // All ten bytes were taken, so the core owes no notification yet; it is the InputRoom call
    // below, answered with 0, that asks for one.
    EXPECT_EQ(backend->inputSpace, 1);
    EXPECT_EQ(core.InputRoom(), 0u);
    EXPECT_EQ(ReadAll(), "0123456789");
    EXPECT_EQ(backend->inputSpace, 2);

    // Overflow is for the backend to report, when bytes were really lost; a full queue alone
    // raised no error above.
    core.ReportInputOverflow();
    ASSERT_EQ(core.ClearError(&errors, nullptr), TRUE);
    EXPECT_EQ(errors, static_cast<DWORD>(CE_RXOVER));
}

TEST_F(CommDriverCore, OutputIsTakenInOrderAndAPurgeVoidsATicket) {
    ASSERT_TRUE(core.SetMask(EV_TXEMPTY));
    DWORD written = 0;
    ASSERT_EQ(core.Write("abcdef", 6, &written, nullptr), TRUE);
    EXPECT_EQ(written, 6u);
    EXPECT_GE(backend->output, 1);
    EXPECT_EQ(core.OutputPending(), 6u);

    BYTE buf[8];
    std::uint64_t ticket = 0;
    // Peeking leaves the bytes queued and hands out a ticket that ConsumeOutput must present. A
    // device can thus send first and remove the bytes afterwards.
    ASSERT_EQ(core.PeekOutput(buf, 4, &ticket), 4u);
    ASSERT_EQ(core.Purge(PURGE_TXCLEAR), TRUE);
    EXPECT_EQ(backend->purged, 1);
    ASSERT_EQ(core.Write("xyz", 3, &written, nullptr), TRUE);
    core.ConsumeOutput(4, ticket);  // bytes of before the purge: nothing of "xyz" goes
    EXPECT_EQ(core.OutputPending(), 3u);
    EXPECT_EQ(Take(2), "xy");
    DWORD mask = 0;
    Overlapped ov;
    // Pending also shows that the purge raised no EV_TXEMPTY although it emptied the queue; a
    // remembered event would have completed this wait at once.
    EXPECT_EQ(core.WaitEvent(&mask, ov.get()), FALSE);  // not drained yet
    EXPECT_EQ(Take(8), "z");
    ASSERT_TRUE(ov.Signaled());
    EXPECT_EQ(mask, EV_TXEMPTY);
}

TEST_F(CommDriverCore, TransmitEmptyWaitsForADeviceThatReportsItsOwnDrain) {
    detail::CommDriver device;
    // With this trait an empty core queue is not enough for EV_TXEMPTY, since the device may still
    // be sending what it took.
    device.Attach(backend, detail::BackendTraits{.reportsTxEmpty = true});
    ASSERT_TRUE(device.SetMask(EV_TXEMPTY));
    BYTE buf[8];
    DWORD written = 0;
    ASSERT_EQ(device.Write("abc", 3, &written, nullptr), TRUE);
    DWORD mask = 0;
    Overlapped ov;
    EXPECT_EQ(device.WaitEvent(&mask, ov.get()), FALSE);
    ASSERT_EQ(device.TakeOutput(buf, 2), 2u);
    device.OutputDrained();  // the core still holds a byte
    EXPECT_FALSE(ov.Signaled());
    ASSERT_EQ(device.TakeOutput(buf, 8), 1u);
    EXPECT_FALSE(ov.Signaled()) << "raised before the device drained";
    device.OutputDrained();
    ASSERT_TRUE(ov.Signaled());
    EXPECT_EQ(mask, EV_TXEMPTY);

    // Once per handed-over queue.
    Overlapped again;
    EXPECT_EQ(device.WaitEvent(&mask, again.get()), FALSE);
    // Nothing was handed over since the last report, so a repeated one must not complete the new
    // wait.
    device.OutputDrained();
    EXPECT_FALSE(again.Signaled());
    ASSERT_EQ(device.Write("d", 1, &written, nullptr), TRUE);
    ASSERT_EQ(device.TakeOutput(buf, 8), 1u);
    device.OutputDrained();
    EXPECT_TRUE(again.Signaled());
    device.Close();
}

TEST_F(CommDriverCore, ModemStatusAndHoldsAreAskedOfTheBackendFirst) {
    detail::ModemInputs now{true, true, false, false};
    // Calls back into the core while the core is asking, so a refresh has to be made at a point
    // where SetModemInputs can be entered.
    backend->onRefresh = [&] { core.SetModemInputs(now); };
    DCB d = core.State();
    d.Flags |= DCB_fOutxCtsFlow;
    ASSERT_TRUE(core.SetState(d));

    DWORD status = 0;
    ASSERT_EQ(core.ModemStatus(&status), TRUE);
    EXPECT_EQ(status, static_cast<DWORD>(MS_CTS_ON | MS_DSR_ON));
    // Changing the local tells the core nothing by itself. The hold seen below proves that
    // ClearError fetched the lines before working out the flags.
    now.cts = false;
    now.rlsd = true;
    COMSTAT s{};
    ASSERT_EQ(core.ClearError(nullptr, &s), TRUE);
    EXPECT_NE(s.Flags & COMSTAT_fCtsHold, 0u);
    ASSERT_EQ(core.ModemStatus(&status), TRUE);
    EXPECT_EQ(status, static_cast<DWORD>(MS_DSR_ON | MS_RLSD_ON));
}

TEST_F(CommDriverCore, LinesFlowCharactersAndRefusedBlocks) {
    const detail::ControlOutputs out = core.Outputs();
    EXPECT_TRUE(out.dtr && out.rts && !out.breakOn);
    ASSERT_EQ(core.Escape(CLRDTR), TRUE);
    // A count of exactly 1 also shows that attaching the backend did not count as a change of
    // lines.
    EXPECT_EQ(backend->lines, 1);
    EXPECT_FALSE(core.Outputs().dtr);
    ASSERT_EQ(core.Escape(SETBREAK), TRUE);
    EXPECT_TRUE(core.Outputs().breakOn);
    DWORD written = 0;
    ASSERT_EQ(core.Write("q", 1, &written, nullptr), TRUE);
    EXPECT_EQ(Take(4), "");  // nothing goes out during a break
    ASSERT_EQ(core.Escape(CLRBREAK), TRUE);
    EXPECT_EQ(Take(4), "q");
    ASSERT_EQ(core.Escape(RESETDEV), TRUE);
    EXPECT_EQ(backend->resets, 1);

    // A refused block changes nothing.
    DCB d = core.State();
    d.Flags |= DCB_fInX;
    d.XoffLim = 6;
    d.XonLim = 2;
    backend->refuse = true;
    EXPECT_FALSE(core.SetState(d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(core.State().Flags & DCB_fInX, 0u);
    backend->refuse = false;
    ASSERT_TRUE(core.SetState(d));

    // XOFF goes out ahead of held data once 6 bytes are free of 10; XON once 2 are left.
    ASSERT_TRUE(core.Setup(10, 10));
    // Holds the core's own data, so that what Take returns next can be nothing but a flow-control
    // character.
    ASSERT_EQ(core.Escape(SETXOFF), TRUE);
    ASSERT_EQ(core.Write("data", 4, &written, nullptr), TRUE);
    // With 10 bytes of room and XoffLim at 6, four more bytes may come before XOFF is due; the
    // four fed next use up exactly that.
    EXPECT_EQ(core.InputRoomBeforeFlowStop(), 4u);
    EXPECT_EQ(Feed("abcd"), 4u);
    EXPECT_EQ(Take(8), "\x13");
    COMSTAT s{};
    ASSERT_EQ(core.ClearError(nullptr, &s), TRUE);
    EXPECT_NE(s.Flags & COMSTAT_fXoffSent, 0u);
    char buf[2];
    // Reading two of the four bytes leaves two, which is XonLim, and XON overtakes the data that
    // is still held.
    ASSERT_EQ(core.Read(buf, 2, &written, nullptr), TRUE);
    EXPECT_EQ(Take(8), "\x11");
    ASSERT_EQ(core.Escape(SETXON), TRUE);
    EXPECT_EQ(Take(8), "data");
}

TEST_F(CommDriverCore, ALostDeviceEndsPendingOperationsAndLaterCalls) {
    const COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_TRUE(core.SetTimeouts(none));
    Overlapped ov;
    char buf[4];
    ASSERT_EQ(core.Read(buf, sizeof buf, nullptr, ov.get()), FALSE);
    // The pending read ends with the error given here and not with ERROR_OPERATION_ABORTED, so a
    // caller can tell a lost device from a cancelled call.
    core.DeviceLost(ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_TRUE(ov.Signaled());
    DWORD n = 0;
    EXPECT_EQ(core.GetResult(ov.get(), &n, FALSE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(core.Write("x", 1, &n, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Input arriving after the loss is refused as a whole, so a backend that still delivers gets 0
    // back.
    EXPECT_EQ(Feed("ignored"), 0u);
    EXPECT_EQ(core.LostError(), ERROR_DEVICE_NOT_CONNECTED);
    core.Close();
}
