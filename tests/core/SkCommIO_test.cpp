// Reading, writing and line control: closed-port results, the line functions and their
// refusals, direct writes, and the data path over a real pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "support/CommPair.h"
#include "support/CommTest.h"
#include "support/Pty.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;

// Tests compare these texts whole with the message of the thrown ESkCommError, so a change of one
// character in the library's wording fails them.
const std::string kDtrRefused =
    "DTR line updates not allowed when flowcontrol is set to Handshake.";
const std::string kRtsRefused =
    "RTS line updates not allowed when flowcontrol is set to Handshake or Toggle.";

// The port is never opened. The cases run in order on one shared comm, buf and ch, and EXPECT_TRUE
// lets the later ones run after a failure, with the name telling which one broke.
TEST(SkCommClosedPortTest, EveryOperationIsHarmless) {
    TestComm comm(nullptr);
    // Nine characters and the terminating null fill the array exactly, so the 10-byte calls below
    // stay within it.
    char buf[10] = "123456789";
    char ch = 'q';
    struct Case {
        const char* name;
        std::function<bool()> holds;
    };
    // An empty text counts as written even here, since there is nothing to send, while "abc" must
    // report failure.
    const std::vector<Case> cases = {
        {"WriteBuf", [&] { return comm.WriteBuf(buf, 10) == 0; }},
        {"WriteText empty", [&] { return comm.WriteText(""); }},
        {"WriteText", [&] { return !comm.WriteText("abc"); }},
        {"WriteChar", [&] { return !comm.WriteChar('a'); }},
        {"ReadBuf", [&] { return comm.ReadBuf(buf, 10) == 0; }},
        {"ReadChar", [&] { return !comm.ReadChar(ch); }},
        {"ReadText", [&] { return comm.ReadText().empty(); }},
        {"queue sizes",
         [&] {
             return comm.ReadBufUsed() == 0 && comm.ReadBufFree() == 0 &&
                    comm.UARTReadBufUsed() == 0 && comm.UARTWriteBufUsed() == 0 &&
                    comm.WriteBufUsed() == 0 && comm.WriteBufFree() == 0;
         }},
        {"line state",
         [&] {
             return !comm.CTS() && !comm.DSR() && !comm.RING() && !comm.RLSD() && !comm.CTSHold() &&
                    !comm.XOffHold() && !comm.XOffSent();
         }},
        {"status", [&] { return comm.GetCommStatus().Errors == 0 && !comm.ClearLineErrors(); }},
        {"purges and line functions",
         [&] {
             // These calls return nothing to check; the case passes by reaching its return, and an
             // exception from one of them would fail the test.
             comm.PurgeReadWrite();
             comm.SetDTR(true);
             comm.SetRTS(true);
             comm.SetBreak(true);
             comm.SetXon(false);
             comm.ResetDev();
             return true;
         }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.holds()) << c.name;
}

TEST(SkCommClosedPortTest, HandshakeRefusalsComeAlsoOnAClosedPort) {
    struct Case {
        TSkControlDtr dtr;
        TSkControlRts rts;
        std::string dtrError;
        std::string rtsError;
    };
    // Toggle on RTS refuses only SetRTS, so the second row expects no DTR error. The last row
    // shows on the same object that a refusal ends once the setting changes.
    const std::vector<Case> cases = {
        {dtrHandshake, rtsHandshake, kDtrRefused, kRtsRefused},
        {dtrEnabled, rtsToggle, "", kRtsRefused},
        {dtrDisabled, rtsEnabled, "", ""},
    };
    TSkComm comm(nullptr);
    for (const Case& c : cases) {
        comm.FlowControl()->SetControlDtr(c.dtr);
        comm.FlowControl()->SetControlRts(c.rts);
        // The refusal depends on the flow control setting, not on the level asked for, so both
        // levels are tried.
        for (const bool v : {true, false}) {
            EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { comm.SetDTR(v); }), c.dtrError);
            EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { comm.SetRTS(v); }), c.rtsError);
        }
    }
}

TEST_F(CommPairTest, LineFunctionsDriveTheWires) {
    // With handshake control the SetDTR and SetRTS calls below would be refused. Enabled also
    // raises DTR during Open, which is checked before the first SetDTR.
    comm.FlowControl()->SetControlDtr(dtrEnabled);
    comm.FlowControl()->SetControlRts(rtsEnabled);
    comm.Open();
    peer.Open();
    EXPECT_TRUE(cable.A().Lines().dtr);
    EXPECT_TRUE(peer.DSR() && peer.RLSD()) << "DTR drives the peer's DSR and RLSD";
    comm.SetDTR(false);
    EXPECT_FALSE(cable.A().Lines().dtr);
    EXPECT_FALSE(peer.DSR());
    // The cable crosses the lines: RTS on this side is read as CTS on the peer.
    comm.SetRTS(false);
    EXPECT_FALSE(peer.CTS());
    comm.SetRTS(true);
    EXPECT_TRUE(peer.CTS());
    EXPECT_FALSE(peer.RING());
    EXPECT_NO_THROW(comm.SetBreak(true));
    EXPECT_NO_THROW(comm.SetBreak(false));
}

TEST_F(CommPairTest, ReadTextTakesExactlyWhatWaits) {
    comm.SetMonitorEvents({});
    comm.Open();
    peer.Open();
    EXPECT_EQ(comm.ReadText(), "");
    ASSERT_TRUE(peer.WriteText("12345"));
    // ReadText returns what has arrived so far, so reading before all five bytes are in could give
    // just "12".
    ASSERT_TRUE(sktest::WaitUntil([&] { return comm.ReadBufUsed() == 5; }));
    EXPECT_EQ(comm.UARTReadBufUsed(), 5);
    // Used and free add up to the 4096-byte read buffer: five waiting bytes leave 4091.
    EXPECT_EQ(comm.ReadBufFree(), 4096 - 5);
    EXPECT_EQ(comm.ReadText(), "12345");
    EXPECT_EQ(comm.ReadBufUsed(), 0);
    char ch = 0;
    ASSERT_TRUE(peer.WriteChar('!'));
    EXPECT_TRUE(comm.ReadCharWait(ch, 5000));
    EXPECT_EQ(ch, '!');
}

TEST_F(CommPairTest, DirectWriteHasNoWriteThread) {
    // Set before Open, because the missing write thread is checked on the freshly opened port.
    comm.SetDirectWrite(true);
    comm.SetMonitorEvents({ceRxChar, ceTxEmpty});
    int txEmpty = 0;
    comm.SetOnTxEmpty([&](skfw::TObject*) { ++txEmpty; });
    comm.Open();
    peer.Open();
    EXPECT_EQ(comm.WriteThread(), nullptr);
    EXPECT_NE(comm.EventMask() & skos::EV_TXEMPTY, 0u);
    EXPECT_TRUE(comm.WriteText("direct"));
    EXPECT_EQ(PeerReceives(6), "direct");
    EXPECT_TRUE(sktest::PumpUntil([&] { return txEmpty > 0; }))
        << "transmit-empty comes from the device";
    // Without a write thread, the port's own count must match that of the device's queue.
    EXPECT_EQ(comm.WriteBufUsed(), comm.UARTWriteBufUsed());
    comm.Close();  // before the locals its handlers refer to go
}

TEST(SkCommPtyDataTest, BytesBothWaysThroughClientAndWriteThread) {
    // Declared first and so destroyed last: the pseudo-terminal outlives the port opened on it.
    sktest::PtyPair pty;
    TSkComm comm(nullptr);
    comm.SetDeviceName(pty.SlavePath());
    std::vector<std::string> log;
    RecordingClient client("c", log);
    client.SetComm(&comm);
    comm.Open();

    const std::string out = Pattern(3000, 'a');
    ASSERT_EQ(comm.WriteBuf(out.data(), 2000), 2000);
    // The main thread keeps serving the write thread's hand-offs while the master side reads.
    auto master =
        std::async(std::launch::async, [&] { return sktest::ReadFd(pty.MasterFd(), 3000); });
    // Continues at offset 2000, so the two writes together must reach the master as the unbroken
    // 3000-byte pattern.
    ASSERT_EQ(comm.WriteBuf(out.data() + 2000, 1000), 1000);
    // The zero wait only polls the future, so pumping goes on between checks.
    sktest::PumpUntil([&] { return master.wait_for(0ms) == std::future_status::ready; });
    EXPECT_EQ(master.get(), out);

    ASSERT_EQ(write(pty.MasterFd(), "ping", 4), 4);
    std::string received;
    // The predicate runs repeatedly, so it rebuilds the text from the whole log each time instead
    // of adding bytes twice. Entries "c:data:pi" and "c:data:ng" lose their seven-character prefix
    // and join to "ping", however the bytes were split.
    EXPECT_TRUE(sktest::PumpUntil([&] {
        received.clear();
        for (const std::string& e : log) {
            if (e.rfind("c:data:", 0) == 0)
                received += e.substr(7);
        }
        return received.size() >= 4;
    }));
    EXPECT_EQ(received, "ping");
    EXPECT_EQ(comm.ReadBufUsed(), 0);
}

}  // namespace
}  // namespace skcomm
