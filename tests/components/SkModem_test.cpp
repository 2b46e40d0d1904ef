/*
 * Tests the modem component in three settings: alone, with bytes handed straight to it; on a
 * virtual null-modem whose far end is played by the test; and against a simulated modem that
 * answers by itself. Events are turned into text lines in one log, which the tests compare
 * together with the last action and whether a wait is running. Commands leave through the comm
 * component, and received lines are matched with the texts in the modem's Config() list. A
 * recognised line ends the wait but leaves the action set, and that action later decides which
 * timeout event a lapsed wait raises. Tests that wait for events pump the main thread, because
 * deliveries and timers are dispatched there.
 */
#include "components/SkModem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/SkPrst.h"
#include "framework/Application.h"
#include "sim/ModemPeers.h"
#include "support/CommPair.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The modem with its timers and ring count visible.
class TestModem : public TSkModem {
  public:
    using TSkCustomModem::ActionTimer;
    using TSkCustomModem::RingCount;
    using TSkCustomModem::RingTimer;
    using TSkModem::TSkModem;

    // The action timer stands for the wait itself: it is enabled from the start of a wait until a
    // recognised line, Cancel or the timeout ends it. It counts as enabled even with a timeout of
    // 0, which does not lapse.
    bool Pending() const { return ActionTimer()->Enabled(); }
    // Passes the bytes as one received block without needing a comm component. The length goes
    // along, so zero bytes inside the text get through.
    void Receive(const std::string& bytes) {
        DataChanged(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
};

// Every event of the modem, as one line each: "OK", "CONNECT:<text>", "RING:<n>", ...
void RecordEvents(TSkCustomModem& m, std::vector<std::string>& log) {
    // The returned handler keeps the name as a pointer, which is fine for the string literals used
    // here, and the log by reference, so the log has to exist for as long as events can be raised.
    auto note = [&log](const char* name) {
        return [&log, name](skfw::TObject*) { log.emplace_back(name); };
    };
    m.SetOnOK(note("OK"));
    m.SetOnBusy(note("BUSY"));
    m.SetOnVoice(note("VOICE"));
    m.SetOnNoCarrier(note("NO CARRIER"));
    m.SetOnNoDialTone(note("NO DIALTONE"));
    m.SetOnError(note("ERROR"));
    m.SetOnConnect([&log](skfw::TObject*, const std::string& s) { log.push_back("CONNECT:" + s); });
    m.SetOnDialTimeout(note("DialTimeout"));
    m.SetOnAnswerTimeout(note("AnswerTimeout"));
    m.SetOnCommandTimeout(note("CommandTimeout"));
    m.SetOnRingWaitTimeout(note("RingWaitTimeout"));
    // Leaves the accept flag as it came, so rings recorded through this handler are not answered;
    // tests that want an answer install their own handler over it.
    m.SetOnRingDetect([&log](skfw::TObject*, std::int32_t rings, bool&) {
        log.push_back("RING:" + std::to_string(rings));
    });
}

// Cuts off to whole milliseconds, so 79.9 ms counts as 79 and a check for at least 80 cannot pass
// early.
std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST(SkModem, ConstructedWithTheDefaultListAndValues) {
    TestModem m(nullptr);
    const std::vector<std::string> expected = {"RESETCMD=ATZ^M",
                                               "DIALCMD=ATDT",
                                               "DIALTERM=^M",
                                               "HANGUPCMD=+++~~~ATH0^M",
                                               "INITCMD=ATZE1M1^M",
                                               "ANSWERCMD=ATA^M",
                                               "ROK=OK",
                                               "RCONNECT=CONNECT",
                                               "RBUSY=BUSY",
                                               "RVOICE=VOICE",
                                               "RNOCARRIER=NO CARRIER",
                                               "RNODIALTONE=NO DIALTONE",
                                               "RERROR=ERROR",
                                               "RRING=RING",
                                               "RTERM=^M"};
    // Must stop the test on a difference, because the loop uses the list's count to index the
    // expected lines.
    ASSERT_EQ(m.Config()->Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < m.Config()->Count(); ++i)
        EXPECT_EQ(m.Config()->Strings(i), expected[static_cast<std::size_t>(i)]);
    EXPECT_EQ(m.DialTimeout(), 30000);
    EXPECT_EQ(m.AnswerTimeout(), 30000);
    EXPECT_EQ(m.CommandTimeout(), 5000);
    EXPECT_EQ(m.RingWaitTimeout(), 5000);
    EXPECT_EQ(m.CharDelay(), 0);
    EXPECT_EQ(m.DtrDropDelay(), 1000);
    EXPECT_EQ(m.RingDetect(), rdLine);
    EXPECT_EQ(m.ModemAction(), maNone);
    EXPECT_FALSE(m.Pending());
    EXPECT_FALSE(m.RingTimer()->Enabled());
    EXPECT_EQ(m.ConnectString(), "");
}

// How received lines are cut and classified: bytes in, events out, with the list edited first.
struct ClassifyCase {
    const char* name;
    std::vector<std::string> configEdits;  // "KEY=value" replaces the key's line; "KEY" deletes
    // Each entry is handed over as a separate block, so a line can be split between two of them.
    std::vector<std::string> blocks;
    std::vector<std::string> events;
};

// The case's name in test listings.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemClassify : public ::testing::TestWithParam<ClassifyCase> {};

// Edits the default list first, then feeds the blocks and compares the whole log, so an event too
// many fails as surely as a missing one.
TEST_P(ModemClassify, Events) {
    const ClassifyCase& c = GetParam();
    TestModem m(nullptr);
    for (const std::string& edit : c.configEdits) {
        const auto eq = edit.find('=');
        // Without a '=' the position is npos and the substring is the entire edit, which is then
        // the key to delete.
        const std::string key = edit.substr(0, eq);
        const int index = m.Config()->IndexOfName(key);
        ASSERT_GE(index, 0) << key;
        if (eq == std::string::npos)
            m.Config()->Delete(index);
        else
            m.Config()->Put(index, edit);
    }
    std::vector<std::string> log;
    RecordEvents(m, log);
    for (const std::string& block : c.blocks)
        m.Receive(block);
    EXPECT_EQ(log, c.events);
}

// RCONNECT is matched as a prefix, so "CONNECTED" counts, while RRING must match the whole line,
// so "RINGING" does not. A deleted key leaves an empty text: without ROK a line trimmed to nothing
// is an OK. A zero byte ends the line when RTERM is empty and is collected as a space otherwise;
// the strings holding one are built with an explicit length, as a plain literal would stop there.
const ClassifyCase kClassifyCases[] = {
    {"OkCrLf", {}, {"OK\r\n"}, {"OK"}},
    {"LfOfOneLineTrimmedFromTheNext", {}, {"OK\r\n", "BUSY\r\n"}, {"OK", "BUSY"}},
    {"ConnectWithRate", {}, {"\r\nCONNECT 115200\r\n"}, {"CONNECT:CONNECT 115200"}},
    {"SplitOverTwoBlocks", {}, {"NO CAR", "RIER\r"}, {"NO CARRIER"}},
    {"EchoOfTheDialCommandIgnored", {}, {"ATDT5551234\r"}, {}},
    {"LowerCaseOkIgnored", {}, {"ok\r"}, {}},
    {"TrailingSpacesTrimmed", {}, {"OK  \r"}, {"OK"}},
    {"RingingIsNotARing", {}, {"RINGING\r"}, {}},
    {"ConnectedIsAConnect", {}, {"CONNECTED\r"}, {"CONNECT:CONNECTED"}},
    {"TwoTerminatorsOneLine", {}, {"OK\r\r"}, {"OK"}},
    {"EveryResponse",
     {},
     {"BUSY\rVOICE\rNO CARRIER\rNO DIALTONE\rERROR\rOK\r"},
     {"BUSY", "VOICE", "NO CARRIER", "NO DIALTONE", "ERROR", "OK"}},
    {"RemovedKeyMatchesAnEmptyLine", {"ROK"}, {"\n\r"}, {"OK"}},
    {"EmptyConnectPrefixTakesEveryOtherLine", {"RCONNECT"}, {"hello\r"}, {"CONNECT:hello"}},
    {"LineFeedTerminator", {"RTERM=^J"}, {"OK\r\nBUSY\r\n"}, {"OK", "BUSY"}},
    {"EmptyTerminatorEndsAtZeroOnly", {"RTERM"}, {"OK\r\n", std::string("\0", 1)}, {"OK"}},
    {"ZeroByteCollectedAsSpace", {}, {std::string("NO\0CARRIER\r", 11)}, {"NO CARRIER"}},
    {"ResponseTextsEditedInPlace",
     {"ROK=READY ", "RCONNECT=LINK"},
     {"READY\rLINK 9600\rOK\r"},
     {"OK", "CONNECT:LINK 9600"}},
    {"KeysAnyCase", {"ROK=fine"}, {"fine\r"}, {"OK"}},
};

INSTANTIATE_TEST_SUITE_P(SkModem, ModemClassify, ::testing::ValuesIn(kClassifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkModem, KeyLookupIsCaseInsensitiveAndFirstLineWins) {
    TestModem m(nullptr);
    std::vector<std::string> log;
    RecordEvents(m, log);
    // Lines added at the front, in lower case, win over the defaults after them.
    m.Config()->Insert(0, "rbusy = ENGAGED ");
    // Sits between the line in lower case and the default RBUSY, so it shows that position
    // decides: just "ENGAGED" raises the event, and neither "BUSY" nor "SECOND" does.
    m.Config()->Insert(1, "RBUSY=SECOND");
    m.Receive("ENGAGED\rBUSY\rSECOND\r");
    EXPECT_EQ(log, (std::vector<std::string>{"BUSY"}));
}

TEST(SkModem, AssigningConfigCopiesIntoTheOwnedList) {
    TestModem m(nullptr);
    skfw::TStringList* owned = m.Config();
    skfw::TStringList other;
    other.Add("ROK=DONE");
    other.Add("RTERM=^J");
    m.SetConfig(&other);
    // The list object is the same as before and just its lines were replaced, so a pointer to it
    // stays valid and the local list may go away.
    EXPECT_EQ(m.Config(), owned);
    EXPECT_EQ(m.Config()->Count(), 2);
    std::vector<std::string> log;
    RecordEvents(m, log);
    // RCONNECT is gone: its empty prefix makes every other line a connect line.
    m.Receive("OK\nDONE\n");
    // "DONE" would also fit the empty connect prefix; that it gives OK shows that the exact
    // response text takes precedence.
    EXPECT_EQ(log, (std::vector<std::string>{"CONNECT:OK", "OK"}));
}

TEST(SkModem, RecognisedLineEndsTheWaitAndConnectStringKeepsTheLine) {
    TestModem m(nullptr);
    // A wait can be started by itself, without a command and without a comm component.
    m.WaitForResponse(10000);
    ASSERT_TRUE(m.Pending());
    m.Receive("ATDT5551234\r");  // the echo: the wait goes on
    EXPECT_TRUE(m.Pending());
    m.Receive("\nCONNECT 9600\r\n");
    EXPECT_FALSE(m.Pending());
    EXPECT_EQ(m.ConnectString(), "CONNECT 9600");
    // No operation was started, and neither the wait nor the connect line sets an action.
    EXPECT_EQ(m.ModemAction(), maNone);
}

TEST(SkModem, HandlerExceptionEndsTheBlock) {
    TestModem m(nullptr);
    std::vector<std::string> log;
    RecordEvents(m, log);
    // Replaces the recording handler, so OK leaves no entry. The exception passes out through the
    // receiving call, and the BUSY line later in the same block is not handled.
    m.SetOnOK([](skfw::TObject*) { throw std::runtime_error("handler failed"); });
    EXPECT_THROW(m.Receive("OK\rBUSY\r"), std::runtime_error);
    EXPECT_TRUE(log.empty());
}

TEST(SkModem, WithoutCommCommandsRaiseAndLeaveTheActionSet) {
    TestModem m(nullptr);
    EXPECT_EQ(sktest::ErrorOf<ESkModemException>([&] { m.PutCommand("AT^M"); }),
              "TSkModem: error writing to comm.");
    EXPECT_EQ(sktest::ErrorOf<ESkModemException>([&] { m.Init(); }),
              "TSkModem: error writing to comm.");
    // The action is set before the command is written and is not taken back when the write fails;
    // the wait would start after the write, so none is running.
    EXPECT_EQ(m.ModemAction(), maInit);
    EXPECT_FALSE(m.Pending());
}

TEST(SkModem, ZeroTimeoutWaitsWithoutLimit) {
    TestModem m(nullptr);
    std::vector<std::string> log;
    RecordEvents(m, log);
    // The pump that follows gives a timer of 0 ms ample time to fire, so a 0 treated as an
    // ordinary interval would show up in the log.
    m.WaitForResponse(0);
    sktest::PumpFor(milliseconds(100));
    EXPECT_TRUE(m.Pending());
    EXPECT_TRUE(log.empty());
    m.Cancel();
    EXPECT_FALSE(m.Pending());
}

// --- on a virtual null-modem: the comm component on end A, the modem's peer reads end B ---

class ModemWireTest : public CommPairTest {
  protected:
    // Ring events are among those monitored because the tests that pulse the ring line depend on
    // them. The modem is attached once both ends are open.
    void SetUp() override {
        comm.SetMonitorEvents({ceError, ceRxChar, ceTxEmpty, ceRing});
        comm.Open();
        peer.Open();
        modem.SetComm(&comm);
        RecordEvents(modem, log);
    }

    // The peer answers as a modem would.
    void PeerSends(const std::string& text) { ASSERT_TRUE(peer.WriteText(text)); }
    // What the peer receives: at least `count` bytes and whatever follows them within 50 ms.
    // The main thread's work runs meanwhile, as the comm component's write thread hands its
    // transmit-empty reports to it.
    std::string PeerGets(std::size_t count) {
        std::string got;
        sktest::PumpUntil([&] {
            // The bytes may come in pieces, so what each turn reads is added to the rest. If too
            // few arrive in time, the short text is returned and the caller's comparison shows it.
            got += peer.ReadText();
            return got.size() >= count;
        });
        sktest::PumpFor(milliseconds(50));
        return got + peer.ReadText();
    }
    // Accepts more entries than asked for; callers then compare the log itself, where a surplus
    // event becomes visible.
    bool PumpUntilLogged(std::size_t count, milliseconds timeout = milliseconds(5000)) {
        return sktest::PumpUntil([&] { return log.size() >= count; }, timeout);
    }

    // Belongs to the derived fixture and so is destroyed before the inherited comm component it is
    // attached to.
    TestModem modem{nullptr};
    std::vector<std::string> log;
};

struct WireCase {
    const char* name;
    // A plain function pointer, to which the lambdas in the table convert because they capture
    // nothing.
    void (*operation)(TSkCustomModem&);
    std::string bytes;
    TSkModemAction action;
    std::uint32_t timeout;
};

// The case's name in test listings.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture is an ordinary one without a parameter, so the parameter is mixed in through the
// second base.
class ModemWireBytes : public ModemWireTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ModemWireBytes, SendsExactBytesAndAwaits) {
    const WireCase& c = GetParam();
    c.operation(modem);
    EXPECT_EQ(PeerGets(c.bytes.size()), c.bytes);
    EXPECT_EQ(modem.ModemAction(), c.action);
    EXPECT_TRUE(modem.Pending());
    // Tells which of the modem's timeouts was used: 30000 for dialling and answering, 5000 for the
    // other commands.
    EXPECT_EQ(modem.ActionTimer()->Interval(), c.timeout);
}

// Caret notation is decoded in the number as well as in the list's texts: "555^M" between ATDT and
// the dial terminator gives "ATDT555\r\r". The tildes of the hang-up command go out as they are.
const WireCase kWireCases[] = {
    {"Dial", [](TSkCustomModem& m) { m.Dial("5551234"); }, "ATDT5551234\r", maDial, 30000},
    {"DialNumberInCaretNotation", [](TSkCustomModem& m) { m.Dial("555^M"); }, "ATDT555\r\r", maDial,
     30000},
    {"Init", [](TSkCustomModem& m) { m.Init(); }, "ATZE1M1\r", maInit, 5000},
    {"Reset", [](TSkCustomModem& m) { m.Reset(); }, "ATZ\r", maReset, 5000},
    {"Answer", [](TSkCustomModem& m) { m.Answer(); }, "ATA\r", maAnswer, 30000},
    {"HangupByCommand", [](TSkCustomModem& m) { m.Hangup(false); }, "+++~~~ATH0\r", maHangup, 5000},
};

INSTANTIATE_TEST_SUITE_P(SkModem, ModemWireBytes, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemWireTest, OperationWhilePendingRaisesAndSendsNothing) {
    // Raised first so that a refused hang-up which had already lowered the line would be noticed
    // below.
    comm.SetDTR(true);
    modem.Init();
    ASSERT_EQ(PeerGets(8), "ATZE1M1\r");
    for (bool dropDtr : {false, true}) {
        EXPECT_EQ(sktest::ErrorOf<ESkModemException>([&] { modem.Hangup(dropDtr); }),
                  "Waiting for previous operation to complete.");
    }
    EXPECT_EQ(sktest::ErrorOf<ESkModemException>([&] { modem.Dial("5551234"); }),
              "Waiting for previous operation to complete.");
    // The refusal comes before anything is changed: action, DTR line and wire are all as Init left
    // them.
    EXPECT_EQ(modem.ModemAction(), maInit);
    EXPECT_TRUE(cable.A().Lines().dtr);
    EXPECT_EQ(peer.ReadText(), "");
    // Cancel sets the action back to maNone, unlike a recognised response, which ends the wait and
    // leaves the action.
    modem.Cancel();
    EXPECT_EQ(modem.ModemAction(), maNone);
    EXPECT_FALSE(modem.Pending());
    modem.Dial("5551234");
    EXPECT_EQ(PeerGets(12), "ATDT5551234\r");
}

TEST_F(ModemWireTest, BusyEndsTheDialWithoutTimeout) {
    modem.SetDialTimeout(300);
    modem.Dial("5551234");
    // The echo of the command comes first, as from a real modem, and must not end the wait.
    PeerSends("ATDT5551234\r\r\nBUSY\r\n");
    ASSERT_TRUE(PumpUntilLogged(1));
    // 450 ms is beyond the dial timeout of 300, so a timer left running would have added
    // DialTimeout to the log.
    sktest::PumpFor(milliseconds(450));
    EXPECT_EQ(log, (std::vector<std::string>{"BUSY"}));
    EXPECT_EQ(modem.ModemAction(), maDial);
}

// Which timeout event a lapsed wait raises, by the last operation started.
struct TimeoutCase {
    const char* name;
    void (*operation)(TSkCustomModem&);
    std::vector<std::string> events;
    TSkModemAction action;
};

// The case's name in test listings.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemTimeouts : public ModemWireTest, public ::testing::WithParamInterface<TimeoutCase> {};

// All three timeouts are set to 80 ms, so the event raised depends on the action alone and not on
// which limit lapsed first.
TEST_P(ModemTimeouts, EventChosenByModemAction) {
    const TimeoutCase& c = GetParam();
    modem.SetDialTimeout(80);
    modem.SetAnswerTimeout(80);
    modem.SetCommandTimeout(80);
    const auto start = Clock::now();
    c.operation(modem);
    ASSERT_TRUE(PumpUntilLogged(c.events.size()));
    EXPECT_GE(MsSince(start), 80);
    sktest::PumpFor(milliseconds(250));  // once only
    EXPECT_EQ(log, c.events);
    EXPECT_EQ(modem.ModemAction(), c.action);
    EXPECT_FALSE(modem.Pending());
}

const TimeoutCase kTimeoutCases[] = {
    {"Dial", [](TSkCustomModem& m) { m.Dial("5551234"); }, {"DialTimeout"}, maDial},
    {"Answer", [](TSkCustomModem& m) { m.Answer(); }, {"AnswerTimeout"}, maAnswer},
    {"Init", [](TSkCustomModem& m) { m.Init(); }, {"CommandTimeout"}, maInit},
    {"Reset", [](TSkCustomModem& m) { m.Reset(); }, {"CommandTimeout"}, maReset},
    {"Hangup", [](TSkCustomModem& m) { m.Hangup(false); }, {"CommandTimeout"}, maHangup},
    {"OwnCommandAfterDial",
     [](TSkCustomModem& m) {
         // Makes the dial's own limit long, so that the lapse seen is that of the 80 ms wait
         // started at the end.
         m.SetDialTimeout(5000);
         m.Dial("1");
         // The response ends the dial's wait, but the action stays maDial; that is why the later
         // wait for the ATI command lapses as DialTimeout.
         m.DataChanged("OK\r", 3);
         m.PutCommand("ATI^M");
         m.WaitForResponse(80);
     },
     {"OK", "DialTimeout"},
     maDial},
    {"OwnCommandAfterCancel",
     [](TSkCustomModem& m) {
         m.Dial("1");
         // With the action back at maNone, the same ATI command lapses as CommandTimeout instead.
         m.Cancel();
         m.PutCommand("ATI^M");
         m.WaitForResponse(80);
     },
     {"CommandTimeout"},
     maNone},
};

INSTANTIATE_TEST_SUITE_P(SkModem, ModemTimeouts, ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemWireTest, CharDelayHoldsTheThreadWithoutDispatching) {
    modem.SetCharDelay(50);
    bool ran = false;
    // Queued on the main thread before the command, to show whether sending lets other work run.
    skfw::Application().Post([&] { ran = true; });
    const auto start = Clock::now();
    modem.PutCommand("ATZ^M^J");
    // "ATZ^M^J" is five characters once decoded, and 5 times 50 ms gives the 250.
    EXPECT_GE(MsSince(start), 250);
    EXPECT_FALSE(ran);
    EXPECT_EQ(PeerGets(5), "ATZ\r\n");
    sktest::PumpUntil([&] { return ran; });
    EXPECT_TRUE(ran);
}

TEST_F(ModemWireTest, RingsByLineAcceptedOnTheSecond) {
    // Takes the place of the recording handler and accepts the second ring, so the first shows
    // what happens to a ring that is not accepted.
    modem.SetOnRingDetect([&](skfw::TObject*, std::int32_t rings, bool& accept) {
        log.push_back("RING:" + std::to_string(rings));
        accept = rings == 2;
    });
    cable.A().PulseRing();
    ASSERT_TRUE(PumpUntilLogged(1));
    // A ring that is not accepted starts the wait for the next one and leaves the action alone.
    EXPECT_TRUE(modem.RingTimer()->Enabled());
    EXPECT_EQ(modem.ModemAction(), maNone);
    cable.A().PulseRing();
    ASSERT_TRUE(PumpUntilLogged(2));
    EXPECT_EQ(log, (std::vector<std::string>{"RING:1", "RING:2"}));
    EXPECT_EQ(PeerGets(4), "ATA\r");
    EXPECT_EQ(modem.ModemAction(), maAnswer);
    EXPECT_TRUE(modem.Pending());
    // Accepting turns from waiting for rings to waiting for the answer's result, so the ring timer
    // is off while the action timer runs.
    EXPECT_FALSE(modem.RingTimer()->Enabled());
    // Accepting does not reset the count: the next call's first ring is the third.
    PeerSends("CONNECT 2400\r\n");
    ASSERT_TRUE(PumpUntilLogged(3));
    cable.A().PulseRing();
    ASSERT_TRUE(PumpUntilLogged(4));
    EXPECT_EQ(log.back(), "RING:3");
}

TEST_F(ModemWireTest, RingWaitTimeoutResetsTheCount) {
    modem.SetRingWaitTimeout(100);
    cable.A().PulseRing();
    // Two entries are awaited because the ring is followed by its timeout, 100 ms later, with no
    // second ring in between.
    ASSERT_TRUE(PumpUntilLogged(2));
    EXPECT_EQ(log, (std::vector<std::string>{"RING:1", "RingWaitTimeout"}));
    EXPECT_EQ(modem.RingCount(), 0);
    EXPECT_FALSE(modem.RingTimer()->Enabled());
    // Counts as the first again, because the timeout has set the count back to 0.
    cable.A().PulseRing();
    ASSERT_TRUE(PumpUntilLogged(3));
    EXPECT_EQ(log.back(), "RING:1");
}

TEST_F(ModemWireTest, RingsByMessageAcceptedOnTheSecond) {
    modem.SetRingDetect(rdMsg);
    modem.SetOnRingDetect([&](skfw::TObject*, std::int32_t rings, bool& accept) {
        log.push_back("RING:" + std::to_string(rings));
        accept = rings == 2;
    });
    cable.A().PulseRing();  // the line is not a ring source now
    PeerSends("\r\nRING\r\n");
    ASSERT_TRUE(PumpUntilLogged(1));
    // Sent after the first ring has been logged, so the two messages are counted one at a time.
    // The log then holds just these two, and the pulse on the line has added nothing.
    PeerSends("\r\nRING\r\n");
    ASSERT_TRUE(PumpUntilLogged(2));
    EXPECT_EQ(log, (std::vector<std::string>{"RING:1", "RING:2"}));
    EXPECT_EQ(PeerGets(4), "ATA\r");
    PeerSends("\r\nCONNECT 14400\r\n");
    ASSERT_TRUE(PumpUntilLogged(3));
    EXPECT_EQ(log.back(), "CONNECT:CONNECT 14400");
    EXPECT_EQ(modem.ConnectString(), "CONNECT 14400");
}

TEST_F(ModemWireTest, AnswerTimeoutResetsTheCount) {
    modem.SetRingDetect(rdMsg);
    modem.SetAnswerTimeout(80);
    modem.SetOnRingDetect([&](skfw::TObject*, std::int32_t rings, bool& accept) {
        log.push_back("RING:" + std::to_string(rings));
        // Accepts the first ring at once. Nobody replies to the answer command, so its 80 ms limit
        // lapses, and this, unlike a successful answer, sets the ring count back to 0.
        accept = true;
    });
    modem.Receive("RING\r");
    ASSERT_TRUE(PumpUntilLogged(2));
    EXPECT_EQ(log, (std::vector<std::string>{"RING:1", "AnswerTimeout"}));
    EXPECT_EQ(modem.RingCount(), 0);
}

// The ring is 150 ms old when the limit goes from 300 to 400. Had the old wait run on, it would
// lapse about 150 ms after the change, and a new limit counted from the ring about 250 ms after;
// at least 400 means the wait began afresh.
TEST_F(ModemWireTest, RingWaitTimeoutChangedWhileWaitingRestartsTheWait) {
    modem.SetRingWaitTimeout(300);
    cable.A().PulseRing();
    ASSERT_TRUE(PumpUntilLogged(1));
    sktest::PumpFor(milliseconds(150));
    const auto changed = Clock::now();
    modem.SetRingWaitTimeout(400);
    ASSERT_TRUE(PumpUntilLogged(2));
    EXPECT_GE(MsSince(changed), 400);
    EXPECT_EQ(log.back(), "RingWaitTimeout");
}

TEST_F(ModemWireTest, RingAcceptedByLineWhilePendingIsRefused) {
    // Has to exist before the ring: the refusal is raised while the ring is being dispatched, not
    // inside a call made by the test, and is collected here.
    sktest::ExceptionCapture errors;
    modem.SetOnRingDetect([&](skfw::TObject*, std::int32_t rings, bool& accept) {
        log.push_back("RING:" + std::to_string(rings));
        accept = true;
    });
    modem.WaitForResponse(10000);
    cable.A().PulseRing();
    ASSERT_TRUE(PumpUntilLogged(1));
    ASSERT_TRUE(sktest::PumpUntil([&] { return !errors.Messages().empty(); }));
    EXPECT_EQ(errors.Messages().front(), "Waiting for previous operation to complete.");
    // The ring was counted before the answer was refused. No ring timer was started and the action
    // is untouched.
    EXPECT_EQ(modem.RingCount(), 1);
    EXPECT_FALSE(modem.RingTimer()->Enabled());
    EXPECT_EQ(modem.ModemAction(), maNone);
}

// The comm component refuses to change DTR while it serves as a handshake line. Its error reaches
// the caller unchanged; by then the action is already maHangup, but no wait has begun.
TEST_F(ModemWireTest, DtrDropRefusedWhileDtrIsAHandshakeLine) {
    TSkFlowControl flow;
    flow.SetControlDtr(dtrHandshake);
    comm.SetFlowControl(&flow);
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { modem.Hangup(true); }),
              "DTR line updates not allowed when flowcontrol is set to Handshake.");
    EXPECT_EQ(modem.ModemAction(), maHangup);
    EXPECT_FALSE(modem.Pending());
}

TEST_F(ModemWireTest, WithoutRingDetectionRingsOnlyEndTheWait) {
    modem.SetRingDetect(rdNone);
    modem.WaitForResponse(10000);
    // The pulse alone would leave the wait running, as the test of the refused ring shows; it is
    // the RING text that ends it.
    cable.A().PulseRing();
    PeerSends("RING\r\n");
    ASSERT_TRUE(sktest::PumpUntil([&] { return !modem.Pending(); }));
    sktest::PumpFor(milliseconds(50));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(modem.RingCount(), 0);
}

TEST_F(ModemWireTest, HangupByDtrDropDispatchesMessagesWhileDtrIsLow) {
    modem.SetDtrDropDelay(200);
    comm.SetDTR(true);
    // Confirms the crossed wiring: the far end's DSR is high because this end's DTR is, so a low
    // DSR later proves the drop.
    ASSERT_TRUE(cable.B().Lines().dsr);
    bool sawDsrLow = false;
    // Posted work runs during the drop (the peer's DSR follows end A's DTR), and so does the
    // data the peer sends then.
    skfw::Application().Post([&] {
        sawDsrLow = !cable.B().Lines().dsr;
        PeerSends("OK\r\n");
    });
    const auto start = Clock::now();
    // Returns after the line has been low for the whole delay, yet runs the main thread's work
    // meanwhile, unlike the delay between characters, which holds it up.
    modem.Hangup(true);
    EXPECT_GE(MsSince(start), 200);
    EXPECT_TRUE(sawDsrLow);
    EXPECT_EQ(log, (std::vector<std::string>{"OK"}));  // received data handled meanwhile
    EXPECT_TRUE(cable.A().Lines().dtr);
    EXPECT_EQ(modem.ModemAction(), maHangup);
    // Dropping the line awaits no response, so the next operation may follow directly.
    EXPECT_FALSE(modem.Pending());
    modem.Init();  // accepted at once
    EXPECT_EQ(PeerGets(8), "ATZE1M1\r");
}

TEST_F(ModemWireTest, EventThreadDeliveryReachesTheMainThread) {
    // The port is closed for the change of delivery mode and opened again, so the event thread
    // starts out in the new mode.
    comm.Close();
    comm.SetSyncThreads(false);
    comm.Open();
    std::thread::id okThread;
    modem.SetOnOK([&](skfw::TObject*) {
        okThread = std::this_thread::get_id();
        log.emplace_back("OK");
    });
    modem.Init();
    // The line is cut after its first letter: the pieces, delivered from the event thread, must
    // still be joined in order on the main thread.
    PeerSends("O");
    PeerSends("K\r\n");
    ASSERT_TRUE(PumpUntilLogged(1));
    EXPECT_EQ(okThread, std::this_thread::get_id());
    EXPECT_FALSE(modem.Pending());
    // Closed while the local thread id captured by the OK handler still exists.
    comm.Close();
}

// --- against the simulated modem on end B of a virtual null-modem ---

sksim::HayesModemOptions SimOptions() {
    sksim::HayesModemOptions options;
    options.numbers = {{"5551234", "CONNECT 115200", 50},
                       {"5550000", "BUSY", 50},
                       {"5559999", "", 0}};  // never answers
    // Far below the modem's default ring wait of 5000 ms, so the count is not reset between two
    // rings of one call.
    options.ringIntervalMs = 100;
    options.answerDelayMs = 50;
    return options;
}

class ModemSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        comm.SetDeviceName("MSIM-A");
        comm.SetMonitorEvents({ceError, ceRxChar, ceTxEmpty, ceRing, ceRlsd});
        TSkFlowControl flow;
        // Keeps DTR raised while the port is open without making it a handshake line, so a hang-up
        // by dropping it has something to drop and is allowed to.
        flow.SetControlDtr(dtrEnabled);
        comm.SetFlowControl(&flow);
        // What reaches the application after the modem: the data of a connected call.
        comm.SetOnRxBuf([this](skfw::TObject*, PSkData data, std::int32_t count) {
            received.append(data, static_cast<std::size_t>(count));
        });
        comm.Open();
        modem.SetComm(&comm);
        modem.SetDtrDropDelay(100);
        RecordEvents(modem, log);
    }
    // Stops deliveries before the members that the handlers write to are destroyed.
    void TearDown() override { comm.Close(); }

    bool PumpUntilLogged(std::size_t count) {
        return sktest::PumpUntil([&] { return log.size() >= count; });
    }
    // Expects an empty log, since it waits for the first entry, and leaves it empty, so the caller
    // can count its own events from one.
    void InitOk() {
        modem.Init();
        ASSERT_TRUE(PumpUntilLogged(1));
        ASSERT_EQ(log.back(), "OK");
        log.clear();
    }

    // Declared first because the simulated modem is built on it and the comm component opens one
    // of its ends by name; it is therefore also the last to be destroyed.
    skos::VirtualNullModem wire{"MSIM-A", "MSIM-B"};
    sksim::VirtualModemPeer sim{wire, SimOptions()};
    TSkComm comm{nullptr};
    TestModem modem{nullptr};
    std::vector<std::string> log;
    std::string received;
};

TEST_F(ModemSimTest, DialConnectsExchangesDataAndHangsUpByDtrDrop) {
    InitOk();
    modem.Dial("5551234");
    ASSERT_TRUE(PumpUntilLogged(1));
    EXPECT_EQ(log, (std::vector<std::string>{"CONNECT:CONNECT 115200"}));
    EXPECT_EQ(modem.ConnectString(), "CONNECT 115200");
    EXPECT_TRUE(comm.RLSD());
    EXPECT_TRUE(sim.Modem().DataMode());

    received.clear();
    ASSERT_TRUE(comm.WriteText("hello, far end\r"));
    // The text comes back from the far end. It is searched for rather than compared, as it may
    // arrive in several blocks and among other data.
    EXPECT_TRUE(
        sktest::PumpUntil([&] { return received.find("hello, far end\r") != std::string::npos; }));

    // The call lasts as long as the drop, so the simulated modem is off line when it returns; the
    // carrier is pumped for, as the comm component learns of it by an event.
    modem.Hangup(true);
    EXPECT_FALSE(sim.Modem().OnLine());
    EXPECT_TRUE(sktest::PumpUntil([&] { return !comm.RLSD(); }));
    EXPECT_FALSE(modem.Pending());
    // Makes room for the init below, which takes the first entry as its response.
    log.clear();
    InitOk();  // the modem is back in command mode
}

TEST_F(ModemSimTest, DialBusy) {
    InitOk();
    modem.SetDialTimeout(1000);
    modem.Dial("5550000");
    ASSERT_TRUE(PumpUntilLogged(1));
    EXPECT_EQ(log, (std::vector<std::string>{"BUSY"}));
    EXPECT_FALSE(modem.Pending());
    EXPECT_FALSE(comm.RLSD());
}

TEST_F(ModemSimTest, DialWithoutAnswerTimesOut) {
    InitOk();
    modem.SetDialTimeout(200);
    const auto start = Clock::now();
    modem.Dial("5559999");
    ASSERT_TRUE(PumpUntilLogged(1));
    EXPECT_GE(MsSince(start), 200);
    EXPECT_EQ(log, (std::vector<std::string>{"DialTimeout"}));
    // The timeout ends the wait but, like a response, leaves the action set.
    EXPECT_EQ(modem.ModemAction(), maDial);
}

class ModemSimAnswer : public ModemSimTest, public ::testing::WithParamInterface<TSkRingDetect> {};

// The same incoming call serves both ring sources, and the exact log shows that just the chosen
// one is counted: if both were, the second ring would be reached too soon.
TEST_P(ModemSimAnswer, AnswersAnIncomingCallAfterTwoRings) {
    modem.SetRingDetect(GetParam());
    modem.SetOnRingDetect([&](skfw::TObject*, std::int32_t rings, bool& accept) {
        log.push_back("RING:" + std::to_string(rings));
        accept = rings == 2;
    });
    sim.Modem().IncomingCall();
    // Searching backwards from position 0 can match only at the start of the entry, so this waits
    // until the latest entry is a connect.
    ASSERT_TRUE(
        sktest::PumpUntil([&] { return !log.empty() && log.back().rfind("CONNECT", 0) == 0; }));
    EXPECT_EQ(log, (std::vector<std::string>{"RING:1", "RING:2", "CONNECT:CONNECT 115200"}));
    EXPECT_EQ(modem.ModemAction(), maAnswer);
    EXPECT_TRUE(sim.Modem().OnLine());
    modem.Hangup(true);
    EXPECT_FALSE(sim.Modem().OnLine());
}

INSTANTIATE_TEST_SUITE_P(SkModem, ModemSimAnswer, ::testing::Values(rdLine, rdMsg),
                         [](const auto& info) {
                             // The parameter is a bare enumeration value without a name of its
                             // own, so the test's name is chosen from it here.
                             return std::string(info.param == rdLine ? "ByLine" : "ByMessage");
                         });

}  // namespace
}  // namespace skcomm
