/*
 * Checks the port component from its default settings through opening, reconfiguring and closing
 * to its failure paths. Most tests use a fixture that joins the component to one end of a virtual
 * null modem, so that a setting can be checked twice: through the component's getter and in the
 * state the device really holds. The component in that fixture replaces the two thread hooks with
 * recorders, which makes the order of steps in an open or a close visible. The last tests repeat
 * the parameter and device-in-use checks on pseudo-terminals, one of them with a forked child that
 * holds the terminal.
 */
#include "core/SkComm.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/SkConst.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "platform/Comm.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/Pty.h"

namespace skcomm {
namespace {

const std::string kOpenRefused = "Can't perform this operation while port is open";

// Exposes the protected parts that the tests drive, and records the thread hooks.
class ProbeComm : public TSkComm {
  public:
    using TSkComm::TSkComm;
    using TSkCustomComm::EventMask;
    using TSkCustomComm::GetDeviceName;
    using TSkCustomComm::ReadDCB;
    using TSkCustomComm::SetDCB;

    // Hook calls in the order they came. Tests that compare the whole list clear it first.
    std::vector<std::string> calls;
    // Lets a test act inside the thread start, for example throw to make Open fail at that point.
    std::function<void()> onCreateThreads;

  protected:
    // Does not call the base, so this component runs without the threads the base would start. The
    // call is recorded before the callback runs, so "create" stays in the list even when the
    // callback throws.
    void CreateThreads() override {
        calls.push_back("create");
        if (onCreateThreads)
            onCreateThreads();
    }
    // Notes whether the port is still open at the time of the call, which is how tests tell that
    // the threads are stopped before the device is closed.
    void DestroyThreads() override { calls.push_back(Active() ? "destroy(open)" : "destroy"); }
};

// The message of the ESkCommError that `action` raises ("" when it raises none).
std::string CommErrorOf(const std::function<void()>& action) {
    return sktest::ErrorOf<ESkCommError>(action);
}

// The component keeps its default name pattern "COM%d", so port number 71 leads it to COM71, the A
// end of the modem. COM72, the B end, stays free for tests that need a second device.
class SkCommTest : public ::testing::Test {
  protected:
    void SetUp() override { comm.SetPortNum(71); }

    // Reads the state from the modem end and not through the component, so it also works while the
    // port is closed and shows what really reached the device.
    skos::DCB Device() { return modem.A().State(); }

    // Declared before the component: members are destroyed in reverse order, so the port goes
    // first and its device outlives it.
    skos::VirtualNullModem modem{"COM71", "COM72"};
    ProbeComm comm{nullptr};
};

TEST_F(SkCommTest, DefaultsOfANewComponent) {
    TSkComm fresh(nullptr);
    EXPECT_FALSE(fresh.Active());
    EXPECT_EQ(fresh.Handle(), skos::INVALID_HANDLE_VALUE);
    EXPECT_EQ(fresh.Baudrate(), br1200);
    EXPECT_EQ(fresh.UserBaudrate(), 0);
    EXPECT_EQ(fresh.Parity(), paNone);
    EXPECT_EQ(fresh.Databits(), db8);
    EXPECT_EQ(fresh.Stopbits(), sb1);
    EXPECT_TRUE(fresh.Options().Empty());
    EXPECT_EQ(fresh.MonitorEvents().ToBits(), 200);
    EXPECT_TRUE(fresh.MonitorEvents().Contains(ceError));
    EXPECT_EQ(fresh.DeviceName(), "COM%d");
    EXPECT_EQ(fresh.PortNum(), 0);
    EXPECT_FALSE(fresh.AutoOpen());
    EXPECT_FALSE(fresh.DirectWrite());
    EXPECT_TRUE(fresh.UpdateDCB());
    EXPECT_TRUE(fresh.SyncThreads());
    EXPECT_EQ(fresh.EventPriority(), skfw::TThreadPriority::tpNormal);
    EXPECT_EQ(fresh.WritePriority(), skfw::TThreadPriority::tpHighest);
    EXPECT_EQ(fresh.Buffers()->ReadSize(), 4096);
    EXPECT_EQ(fresh.EventChars()->XoffChar(), 19);
    EXPECT_EQ(fresh.FlowControl()->ControlRts(), rtsDisabled);
    ASSERT_NE(fresh.SettingsStore(), nullptr);
    EXPECT_EQ(fresh.SettingsStore()->Key(), "");
    EXPECT_EQ(fresh.SettingsStore()->Location(), slINIFile);
    EXPECT_FALSE(fresh.OnOpen());
    EXPECT_FALSE(fresh.OnRxBuf());
}

TEST_F(SkCommTest, DeviceNameIsFormattedWithThePortNumber) {
    struct Case {
        std::string pattern;
        int port;
        std::string expected;
    };
    // The number replaces %d wherever it stands. A pattern without %d ignores the port number:
    // "/dev/ttyUSB0" with port 7 stays as it is.
    const std::vector<Case> cases = {
        {"COM%d", 3, "COM3"},
        {"/dev/ttyUSB0", 7, "/dev/ttyUSB0"},
        {"port%d-x", 5, "port5-x"},
    };
    for (const auto& c : cases) {
        comm.SetDeviceName(c.pattern);
        comm.SetPortNum(c.port);
        EXPECT_EQ(comm.GetDeviceName(), c.expected) << c.pattern;
    }
}

TEST_F(SkCommTest, MissingDeviceIsReportedByName) {
    struct Case {
        std::string deviceName;
        std::string message;
    };
    // The message carries the formatted name, not the pattern: port number 0 turns "COM%d" into
    // COM0, and "%%" becomes a single "%" although no number is inserted.
    const std::vector<Case> cases = {
        {"/dev/ttyNOPE", "Specified device not found (/dev/ttyNOPE)."},
        {"COM%d", "Specified device not found (COM0)."},
        {"/dev/100%%free", "Specified device not found (/dev/100%free)."},
    };
    // One component serves all cases, so each failed open must also leave it fit for the next
    // attempt.
    TSkComm c(nullptr);
    for (const auto& tc : cases) {
        c.SetDeviceName(tc.deviceName);
        EXPECT_EQ(CommErrorOf([&] { c.Open(); }), tc.message);
        EXPECT_FALSE(c.Active());
    }
}

TEST_F(SkCommTest, DeviceInUseIsAccessDenied) {
    comm.Open();
    TSkComm second(nullptr);
    // A fixed name without %d, so this component reaches the same device although its own port
    // number is still 0.
    second.SetDeviceName("COM71");
    EXPECT_EQ(CommErrorOf([&] { second.Open(); }),
              "Can't open specified device COM71 (Error 5, Access is denied.)");
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(comm.Active());
}

TEST_F(SkCommTest, OpenTwiceKeepsTheFirstConnection) {
    comm.Open();
    const skos::HANDLE h = comm.Handle();
    EXPECT_EQ(CommErrorOf([&] { comm.Open(); }), kOpenRefused);
    EXPECT_TRUE(comm.Active());
    EXPECT_EQ(comm.Handle(), h);
    // An open port passes a changed rate on to its device, so this proves that the handle still
    // works after the refused second open, not only that its value is the same.
    comm.SetBaudrate(br9600);
    EXPECT_EQ(Device().BaudRate, 9600u) << "the first connection must still configure the device";
}

TEST_F(SkCommTest, SettersRefusedWhileOpenKeepTheOldValue) {
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<bool()> unchanged;
    };
    TSkBuffers other;
    // Differs from the default of 4096, so a refused assignment that copied anyway would show in
    // ReadSize.
    other.SetReadSize(64);
    // Each row pairs a setter with a check that the old value is still there. The "same value" row
    // sets UpdateDCB to what it already is and is still refused, so the open check must come
    // before any comparison with the old value. The Buffers rows show that the nested object
    // refuses changes too, even when it is called directly.
    const std::vector<Case> cases = {
        {"PortNum", [&] { comm.SetPortNum(5); }, [&] { return comm.PortNum() == 71; }},
        {"DeviceName", [&] { comm.SetDeviceName("x"); },
         [&] { return comm.DeviceName() == "COM%d"; }},
        {"MonitorEvents", [&] { comm.SetMonitorEvents({ceCts}); },
         [&] { return comm.MonitorEvents().ToBits() == 200; }},
        {"DirectWrite", [&] { comm.SetDirectWrite(true); }, [&] { return !comm.DirectWrite(); }},
        {"UpdateDCB", [&] { comm.SetUpdateDCB(false); }, [&] { return comm.UpdateDCB(); }},
        {"UpdateDCB same value", [&] { comm.SetUpdateDCB(true); },
         [&] { return comm.UpdateDCB(); }},
        {"Buffers", [&] { comm.SetBuffers(&other); },
         [&] { return comm.Buffers()->ReadSize() == 4096; }},
        {"Buffers.Assign", [&] { comm.Buffers()->Assign(&other); },
         [&] { return comm.Buffers()->ReadSize() == 4096; }},
        {"Buffers.ReadSize", [&] { comm.Buffers()->SetReadSize(1); },
         [&] { return comm.Buffers()->ReadSize() == 4096; }},
        {"Buffers.WriteSize", [&] { comm.Buffers()->SetWriteSize(1); },
         [&] { return comm.Buffers()->WriteSize() == 2048; }},
        {"Buffers.XoffLimit", [&] { comm.Buffers()->SetXoffLimit(1); },
         [&] { return comm.Buffers()->XoffLimit() == 1024; }},
    };
    comm.Open();
    for (const auto& c : cases) {
        EXPECT_EQ(CommErrorOf(c.set), kOpenRefused) << c.name;
        EXPECT_TRUE(c.unchanged()) << c.name;
    }
    // Timeouts are plain values and may change at any time.
    comm.Buffers()->SetReadTimeout(5);
    EXPECT_EQ(comm.Buffers()->ReadTimeout(), 5);
    EXPECT_TRUE(comm.Active());
}

TEST_F(SkCommTest, FlagsWordIsRebuiltFromTheSwitches) {
    struct Case {
        const char* name;
        std::function<void(TSkFlowControl&)> flow;
        TSkCommOptions options;
        skos::DWORD flags;
    };
    // Expected words follow the Win32 DCB bit layout, where bit 0 (binary mode) is set in each
    // row. In the second row 0x3223 is 0x3000 for RTS toggle, 0x200 for Xon/Xoff in, 0x20 for DTR
    // handshake, 0x2 for the parity check and 0x1. In the last row RTS handshake is code 2 in bits
    // 12 and 13, which gives 0x2000 + 0x1.
    const std::vector<Case> cases = {
        {"all off", [](TSkFlowControl&) {}, {}, 0x1},
        {"toggle, DTR handshake, Xon in, parity check",
         [](TSkFlowControl& f) {
             f.SetControlRts(rtsToggle);
             f.SetControlDtr(dtrHandshake);
             f.SetXonXoffIn(true);
         },
         {coParityCheck},
         0x3223},
        {"every other switch",
         [](TSkFlowControl& f) {
             f.SetOutCtsFlow(true);
             f.SetOutDsrFlow(true);
             f.SetControlDtr(dtrEnabled);
             f.SetDsrSensitivity(true);
             f.SetTxContinueOnXoff(true);
             f.SetXonXoffOut(true);
             f.SetControlRts(rtsEnabled);
         },
         {coErrorChar, coNullStrip},
         0x1DDD},
        {"RTS handshake", [](TSkFlowControl& f) { f.SetControlRts(rtsHandshake); }, {}, 0x2001},
    };
    // The device starts with DTR and RTS enabled; none of that may survive.
    ASSERT_NE(Device().Flags, 0x1u);
    comm.Open();
    // The cases share one open port and start from a fresh flow control object each time, so a bit
    // left over from the previous case would make the comparison fail.
    for (const auto& c : cases) {
        TSkFlowControl fc;
        c.flow(fc);
        // Both setters write to the open device, so the word is compared only after the second
        // one, when flow control and options both belong to this case.
        comm.SetFlowControl(&fc);
        comm.SetOptions(c.options);
        EXPECT_EQ(Device().Flags, c.flags) << c.name;
    }
}

TEST_F(SkCommTest, OpenWritesTheWholeBlock) {
    // Everything is set while the port is closed, so the values can reach the device only through
    // Open.
    comm.SetBaudrate(br57600);
    comm.SetDatabits(db7);
    comm.SetParity(paEven);
    comm.SetStopbits(sb2);
    comm.EventChars()->SetEventChar('\n');
    comm.EventChars()->SetEofChar(26);
    comm.EventChars()->SetErrorChar('?');
    comm.Buffers()->SetXonLimit(70000);
    comm.Buffers()->SetXoffLimit(300);
    comm.Open();
    const skos::DCB d = Device();
    EXPECT_EQ(d.BaudRate, 57600u);
    EXPECT_EQ(d.ByteSize, 7);
    EXPECT_EQ(d.Parity, skos::EVENPARITY);
    EXPECT_EQ(d.StopBits, skos::TWOSTOPBITS);
    // Neither character was set above: 17 and 19 are the defaults, the ASCII control codes DC1 and
    // DC3.
    EXPECT_EQ(d.XonChar, 17);
    EXPECT_EQ(d.XoffChar, 19);
    EXPECT_EQ(d.EvtChar, '\n');
    EXPECT_EQ(d.EofChar, 26);
    EXPECT_EQ(d.ErrorChar, '?');
    EXPECT_EQ(d.XonLim, 4464) << "70000 modulo 65536";
    EXPECT_EQ(d.XoffLim, 300);
}

TEST_F(SkCommTest, ReadDCBRoundTrip) {
    struct Case {
        const char* name;
        std::function<void(TSkCustomComm&)> setup;
    };
    // Between them the last two rows turn on each flow control switch and each of the three
    // options, and use a listed rate as well as a free one, so a field that ReadDCB drops or mixes
    // up shows as a difference.
    const std::vector<Case> cases = {
        {"defaults", [](TSkCustomComm&) {}},
        {"toggle",
         [](TSkCustomComm& c) {
             c.SetBaudrate(br115200);
             c.SetParity(paOdd);
             c.SetDatabits(db5);
             c.SetStopbits(sb15);
             c.FlowControl()->SetControlRts(rtsToggle);
             c.FlowControl()->SetControlDtr(dtrHandshake);
             c.FlowControl()->SetXonXoffIn(true);
             c.SetOptions({coParityCheck, coNullStrip});
         }},
        {"user rate and switches",
         [](TSkCustomComm& c) {
             c.SetUserBaudrate(31250);
             c.SetParity(paSpace);
             c.FlowControl()->SetOutCtsFlow(true);
             c.FlowControl()->SetOutDsrFlow(true);
             c.FlowControl()->SetControlDtr(dtrEnabled);
             c.FlowControl()->SetControlRts(rtsHandshake);
             c.FlowControl()->SetXonXoffOut(true);
             c.FlowControl()->SetDsrSensitivity(true);
             c.FlowControl()->SetTxContinueOnXoff(true);
             c.EventChars()->SetXonChar('a');
             c.EventChars()->SetXoffChar('b');
             c.EventChars()->SetEventChar('c');
             c.Buffers()->SetXonLimit(10);
             c.Buffers()->SetXoffLimit(20);
             c.SetOptions({coErrorChar});
         }},
    };
    for (const auto& c : cases) {
        ProbeComm source(nullptr);
        source.SetDeviceName("COM71");
        c.setup(source);
        source.Open();
        // Taken from the device while the port is open, so the block has passed through the real
        // write path and was not built by the test.
        const skos::DCB written = Device();
        source.Close();

        // Never opened: ReadDCB fills the settings from the block alone. Starting from defaults,
        // any other value must have come from the block.
        ProbeComm back(nullptr);
        back.ReadDCB(written);
        const TSkFlowControl& a = *source.FlowControl();
        const TSkFlowControl& b = *back.FlowControl();
        EXPECT_EQ(back.Baudrate(), source.Baudrate()) << c.name;
        EXPECT_EQ(back.UserBaudrate(), source.UserBaudrate()) << c.name;
        EXPECT_EQ(back.Parity(), source.Parity()) << c.name;
        EXPECT_EQ(back.Databits(), source.Databits()) << c.name;
        EXPECT_EQ(back.Stopbits(), source.Stopbits()) << c.name;
        EXPECT_EQ(back.Options(), source.Options()) << c.name;
        EXPECT_EQ(b.ControlDtr(), a.ControlDtr()) << c.name;
        EXPECT_EQ(b.ControlRts(), a.ControlRts()) << c.name;
        EXPECT_EQ(b.OutCtsFlow(), a.OutCtsFlow()) << c.name;
        EXPECT_EQ(b.OutDsrFlow(), a.OutDsrFlow()) << c.name;
        EXPECT_EQ(b.XonXoffOut(), a.XonXoffOut()) << c.name;
        EXPECT_EQ(b.XonXoffIn(), a.XonXoffIn()) << c.name;
        EXPECT_EQ(b.DsrSensitivity(), a.DsrSensitivity()) << c.name;
        EXPECT_EQ(b.TxContinueOnXoff(), a.TxContinueOnXoff()) << c.name;
        // Walks the characters by index from Xon to Eof. The index is added to the message because
        // the case name alone would not tell which one differs.
        for (int i = TSkEventChars::ciXon; i <= TSkEventChars::ciEof; ++i) {
            EXPECT_EQ(back.EventChars()->Char(i), source.EventChars()->Char(i)) << c.name << i;
        }
        EXPECT_EQ(back.Buffers()->XonLimit(), source.Buffers()->XonLimit()) << c.name;
        EXPECT_EQ(back.Buffers()->XoffLimit(), source.Buffers()->XoffLimit()) << c.name;
    }
}

TEST_F(SkCommTest, ReadDCBMapsRatesAndOutOfRangeCodes) {
    struct Case {
        skos::DWORD rate;
        TSkBaudrate baudrate;
        std::int32_t user;
    };
    // A rate from the list selects its own constant and leaves the user rate at 0; any other
    // becomes brUser with the number kept beside it. Rate 0 also counts as a user rate, and coming
    // after 250000 it shows that the old number is replaced.
    const std::vector<Case> cases = {
        {250000, brUser, 250000}, {0, brUser, 0},        {115200, br115200, 0},
        {110, br110, 0},          {256000, br256000, 0}, {31250, brUser, 31250},
    };
    for (const auto& c : cases) {
        skos::DCB d{};
        d.BaudRate = c.rate;
        d.ByteSize = 8;
        comm.ReadDCB(d);
        EXPECT_EQ(comm.Baudrate(), c.baudrate) << c.rate;
        EXPECT_EQ(comm.UserBaudrate(), c.user) << c.rate;
    }
    // Codes outside the known ranges fall back to no parity, 8 data bits and 1 stop bit instead of
    // raising an error.
    skos::DCB odd{};
    odd.BaudRate = 9600;
    odd.Parity = 7;
    odd.ByteSize = 9;
    odd.StopBits = 3;
    odd.Flags = 0x30;  // the undefined DTR code 3
    // Moves the three settings away from the expected fallbacks first; otherwise an untouched
    // default would pass for a mapped value.
    comm.SetParity(paMark);
    comm.SetDatabits(db5);
    comm.SetStopbits(sb2);
    comm.ReadDCB(odd);
    EXPECT_EQ(comm.Parity(), paNone);
    EXPECT_EQ(comm.Databits(), db8);
    EXPECT_EQ(comm.Stopbits(), sb1);
    // 0x30 puts 3 in the two DTR bits (bits 4 and 5), one above the handshake code 2, and it is
    // read as handshake.
    EXPECT_EQ(comm.FlowControl()->ControlDtr(), dtrHandshake);
    // 4 is still accepted when reading a block, unlike the 9 above, even though a device refuses
    // to be set to it.
    odd.ByteSize = 4;
    comm.ReadDCB(odd);
    EXPECT_EQ(comm.Databits(), db4);
}

TEST_F(SkCommTest, UserBaudrateAndBaudrateInterplay) {
    comm.Open();
    // The two rate settings exclude each other: a user rate switches Baudrate to brUser, and
    // choosing a listed rate sets the user rate back to 0.
    comm.SetUserBaudrate(31250);
    EXPECT_EQ(Device().BaudRate, 31250u);
    EXPECT_EQ(comm.Baudrate(), brUser);
    comm.SetBaudrate(br9600);
    EXPECT_EQ(comm.UserBaudrate(), 0);
    EXPECT_EQ(Device().BaudRate, 9600u);
}

TEST_F(SkCommTest, OpenPortIsReconfiguredOnlyOnChange) {
    comm.Open();
    // Change the device behind the component's back, then watch what the setters re-apply.
    skos::DCB foreign = Device();
    // 4800 serves as a marker. The component still holds 1200, and it writes its whole block at
    // once, so a write caused by any setter would bring the rate back to 1200.
    foreign.BaudRate = 4800;
    ASSERT_TRUE(skos::SetCommState(comm.Handle(), &foreign));

    comm.SetBaudrate(br1200);  // unchanged
    comm.SetParity(paNone);
    comm.FlowControl()->SetOutCtsFlow(false);
    // This value does change, but timeouts are not part of the device control block, so the marker
    // must survive it.
    comm.Buffers()->SetReadTimeout(10);
    EXPECT_EQ(Device().BaudRate, 4800u) << "an unchanged value must not touch the device";

    comm.EventChars()->SetXonChar(17);  // unchanged, still re-applied
    EXPECT_EQ(Device().BaudRate, 1200u);

    // The Xon character has just overwritten the marker, so it is put back before the next setter
    // is watched.
    ASSERT_TRUE(skos::SetCommState(comm.Handle(), &foreign));
    comm.FlowControl()->SetXonXoffOut(true);
    EXPECT_EQ(Device().BaudRate, 1200u);
    // 0x100 for Xon/Xoff out plus the binary bit 0x1.
    EXPECT_EQ(Device().Flags, 0x101u);
}

TEST_F(SkCommTest, UpdateDCBOffLeavesTheDeviceAlone) {
    const skos::DCB before = Device();
    // Has to come before Open, because the setter is refused on an open port. The rate then tests
    // the write made by Open and the stop bits the write made by a setter.
    comm.SetUpdateDCB(false);
    comm.SetBaudrate(br19200);
    comm.Open();
    comm.SetStopbits(sb2);
    EXPECT_EQ(Device().BaudRate, before.BaudRate);
    EXPECT_EQ(Device().StopBits, before.StopBits);
    EXPECT_EQ(Device().Flags, before.Flags);
}

TEST_F(SkCommTest, RejectedBlockReportsTheOsError) {
    comm.Open();
    const std::string rejected = "Error writing dcb (87), The parameter is incorrect.";
    // No device takes 4 data bits.
    EXPECT_EQ(CommErrorOf([&] { comm.SetDatabits(db4); }), rejected);
    // A refused value is not rolled back, and each write sends the whole block. So the valid odd
    // parity that follows fails with the same error, because 4 data bits go along with it. Once 7
    // data bits make the block acceptable, the stored odd parity reaches the device in the same
    // write.
    EXPECT_EQ(comm.Databits(), db4) << "the value stays stored";
    EXPECT_TRUE(comm.Active());
    EXPECT_EQ(Device().ByteSize, 8) << "the device keeps its previous block";
    EXPECT_EQ(CommErrorOf([&] { comm.SetParity(paOdd); }), rejected);
    comm.SetDatabits(db7);
    EXPECT_EQ(Device().ByteSize, 7);
    EXPECT_EQ(Device().Parity, skos::ODDPARITY);
}

TEST_F(SkCommTest, OpenAppliesQueuesTimeoutsAndMask) {
    comm.Buffers()->SetReadSize(8192);
    comm.Buffers()->SetWriteSize(512);
    comm.Open();
    const skos::COMMPROP props = comm.Properties();
    EXPECT_EQ(props.dwServiceMask, skos::SP_SERIALCOMM);
    EXPECT_EQ(props.dwCurrentRxQueue, 8192u);
    EXPECT_EQ(props.dwCurrentTxQueue, 512u);

    skos::COMMTIMEOUTS t{};
    ASSERT_TRUE(skos::GetCommTimeouts(comm.Handle(), &t));
    // In Win32 this interval together with zero read totals makes a read return at once with
    // whatever has arrived, even if that is nothing.
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant +
                  t.WriteTotalTimeoutMultiplier + t.WriteTotalTimeoutConstant,
              0u);
}

TEST_F(SkCommTest, PropertiesOnAClosedPort) {
    EXPECT_EQ(CommErrorOf([&] { comm.Properties(); }),
              "Can't perform this operation while port is closed");
}

TEST_F(SkCommTest, EventMaskFollowsMonitorEventsAndDirectWrite) {
    struct Case {
        TSkCommEvents events;
        bool directWrite;
        skos::DWORD mask;
    };
    // The masks are the Win32 EV_ bits: 0x80 for errors plus 0x1 for received characters gives
    // 0x81. Transmit-empty (0x4) is added only with DirectWrite; without it the event is left out
    // even when it is the only one asked for, which gives 0. The last row adds up ten events to
    // 0x1F7A.
    const std::vector<Case> cases = {
        {{ceError, ceRxChar, ceTxEmpty}, false, 0x81},
        {{ceError, ceRxChar, ceTxEmpty}, true, 0x85},
        {{ceTxEmpty}, false, 0x0},
        {{ceBreak, ceCts, ceDsr, ceRing, ceRlsd, ceRxFlag, cePErr, ceRx80Full, ceEvent1, ceEvent2},
         false,
         0x1F7A},
    };
    for (const auto& c : cases) {
        comm.SetMonitorEvents(c.events);
        comm.SetDirectWrite(c.directWrite);
        comm.Open();
        // A value that no case expects, so a call that succeeded without storing a mask would be
        // noticed.
        skos::DWORD mask = 0xDEAD;
        ASSERT_TRUE(skos::GetCommMask(comm.Handle(), &mask));
        EXPECT_EQ(mask, c.mask) << std::hex << c.events.ToBits() << " direct " << c.directWrite;
        EXPECT_EQ(comm.EventMask(), c.mask);
        // The next case changes MonitorEvents and DirectWrite, and both setters are refused while
        // the port is open.
        comm.Close();
    }
}

TEST_F(SkCommTest, OnOpenExceptionGoesToTheApplication) {
    sktest::ExceptionCapture capture;
    // An exception in the handler does not undo the open: the caller of Open sees nothing, the
    // port stays active, and the application receives the exception with the component as its
    // sender.
    comm.SetOnOpen([](skfw::TObject*) { throw std::runtime_error("handler failed"); });
    EXPECT_NO_THROW(comm.Open());
    EXPECT_TRUE(comm.Active());
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "handler failed");
    EXPECT_EQ(capture.Senders()[0], &comm);
}

TEST_F(SkCommTest, CloseRaisesOnCloseOnceAndPauses) {
    int opens = 0;
    int closes = 0;
    comm.SetOnOpen([&](skfw::TObject* sender) {
        EXPECT_EQ(sender, &comm);
        ++opens;
    });
    comm.SetOnClose([&](skfw::TObject* sender) {
        EXPECT_EQ(sender, &comm);
        EXPECT_FALSE(comm.Active()) << "OnClose comes after the device is closed";
        ++closes;
    });
    comm.Close();
    EXPECT_EQ(closes, 0) << "closing a closed port is silent";
    comm.Open();
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(modem.A().IsOpen());
    const auto start = std::chrono::steady_clock::now();
    comm.Close();
    // Close itself takes at least 300 ms, which callers on a main thread will notice.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(comm.Active());
    EXPECT_FALSE(modem.A().IsOpen());
    comm.Close();
    EXPECT_EQ(closes, 1);
}

TEST_F(SkCommTest, DestroyingAnOpenPortRaisesNoOnClose) {
    int closes = 0;
    // Held by pointer so that the test chooses the moment of destruction and can look at the modem
    // end afterwards. The device must be released even though the event stays silent.
    auto c = std::make_unique<TSkComm>(nullptr);
    c->SetDeviceName("COM72");
    c->SetOnClose([&](skfw::TObject*) { ++closes; });
    c->Open();
    EXPECT_TRUE(modem.B().IsOpen());
    c.reset();
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(modem.B().IsOpen());
}

TEST_F(SkCommTest, VersionIsFixed) {
    EXPECT_EQ(comm.Version(), "1.8.0.0");
    comm.SetVersion("9.9.9.9");
    EXPECT_EQ(comm.Version(), "1.8.0.0");
    EXPECT_EQ(comm.GetVersionNr(), 0x01080000u);
}

TEST_F(SkCommTest, LoadedOpensWithAutoOpenOutsideDesignMode) {
    comm.SetAutoOpen(true);
    // AutoOpen acts only when loading ends: the port is still closed between the two calls and
    // open after the second.
    comm.BeginLoading();
    EXPECT_FALSE(comm.Active());
    comm.EndLoading();
    EXPECT_TRUE(comm.Active());
    comm.Close();

    ProbeComm designed(nullptr);
    designed.SetDeviceName("COM72");
    designed.SetAutoOpen(true);
    // Set before loading ends, since that is when the design state decides whether AutoOpen takes
    // effect.
    designed.SetDesigning(true);
    designed.BeginLoading();
    designed.EndLoading();
    EXPECT_FALSE(designed.Active());

    ProbeComm manual(nullptr);
    manual.SetDeviceName("COM72");
    manual.BeginLoading();
    manual.EndLoading();
    EXPECT_FALSE(manual.Active());
}

TEST_F(SkCommTest, LoadedPassesOpenFailuresOn) {
    TSkComm c(nullptr);
    c.SetDeviceName("/dev/ttyNOPE");
    c.SetAutoOpen(true);
    c.BeginLoading();
    // Unlike an exception from an OnOpen handler, a failed open during loading reaches the caller.
    EXPECT_THROW(c.EndLoading(), ESkCommError);
    EXPECT_FALSE(c.Active());
}

TEST_F(SkCommTest, FailedOpenLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        std::vector<std::string> calls;
    };
    // The recorded calls show how far Open got. A refused control block ends it before
    // CreateThreads, yet DestroyThreads still runs, so that hook must cope with threads that were
    // never started. In both cases it runs while the device is still open.
    const std::vector<Case> cases = {
        {"device control block refused",
         [&] { comm.SetBaudrate(brUser); },  // rate 0
         "Error writing dcb (87), The parameter is incorrect.",
         {"destroy(open)"}},
        {"thread start failed",
         [&] { comm.onCreateThreads = [] { throw ESkCommError("no thread"); }; },
         "no thread",
         {"create", "destroy(open)"}},
    };
    int opens = 0;
    comm.SetOnOpen([&](skfw::TObject*) { ++opens; });
    for (const auto& c : cases) {
        comm.calls.clear();
        // Undoes what the previous case arranged, so that each open fails for its own reason only.
        comm.onCreateThreads = nullptr;
        comm.SetBaudrate(br9600);
        c.arrange();
        EXPECT_EQ(CommErrorOf([&] { comm.Open(); }), c.message) << c.name;
        EXPECT_EQ(comm.calls, c.calls) << c.name;
        EXPECT_FALSE(comm.Active()) << c.name;
        EXPECT_EQ(comm.Handle(), skos::INVALID_HANDLE_VALUE) << c.name;
        EXPECT_FALSE(modem.A().IsOpen()) << c.name;
        // OnOpen is raised only after the threads have started, so neither failure may reach it.
        EXPECT_EQ(opens, 0) << c.name;

        // The device is free again.
        TSkComm other(nullptr);
        // Goes out of scope at the end of each round and so frees COM71 for the next open.
        other.SetDeviceName("COM71");
        EXPECT_NO_THROW(other.Open()) << c.name;
    }
    comm.onCreateThreads = nullptr;
    comm.SetBaudrate(br9600);
    comm.calls.clear();
    // The component that failed twice now opens normally, and its list holds exactly one start and
    // one stop with nothing left from the failures.
    comm.Open();
    EXPECT_EQ(opens, 1);
    comm.Close();
    EXPECT_EQ(comm.calls, (std::vector<std::string>{"create", "destroy(open)"}))
        << "Close stops the threads while the device is still open";
}

TEST_F(SkCommTest, ResetPortParametersLoadsTheDeviceDefaults) {
    comm.SetBaudrate(br110);
    comm.FlowControl()->SetXonXoffIn(true);
    // Works on a closed port: the defaults are read by device name and replace the settings, here
    // 110 baud and Xon/Xoff in.
    comm.ResetPortParameters();
    const skos::DCB d = Device();  // not opened: the default configuration
    EXPECT_EQ(comm.Baudrate(), br9600);
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(comm.FlowControl()->ControlDtr(), dtrEnabled);
    EXPECT_EQ(comm.FlowControl()->ControlRts(), rtsEnabled);
    EXPECT_FALSE(comm.FlowControl()->XonXoffIn());
    EXPECT_EQ(comm.Buffers()->XonLimit(), d.XonLim);

    comm.SetDeviceName("/dev/ttyNOPE");
    EXPECT_EQ(CommErrorOf([&] { comm.ResetPortParameters(); }),
              "Error reading default port parameters.");
}

TEST_F(SkCommTest, ResetPortParametersOnAnOpenPortStopsAtTheLimits) {
    comm.Open();
    comm.SetBaudrate(br110);
    // The defaults are stored one after another, and the buffer limits refuse changes while the
    // port is open. The call therefore ends with an error halfway: the rate has already gone from
    // 110 to 9600, while XonLimit keeps its old value.
    EXPECT_EQ(CommErrorOf([&] { comm.ResetPortParameters(); }), kOpenRefused);
    EXPECT_EQ(comm.Baudrate(), br9600) << "values before the limits stay stored";
    EXPECT_EQ(comm.Buffers()->XonLimit(), 1024);
}

// Real pseudo-terminals: the termios the device really got, read from the master side.
class SkCommPtyTest : public ::testing::Test {
  protected:
    void SetUp() override { comm.SetDeviceName(pty.SlavePath()); }

    // Declared before the component so that the port is closed before the terminal pair goes away.
    sktest::PtyPair pty;
    TSkComm comm{nullptr};
};

TEST_F(SkCommPtyTest, ParametersReachTheTerminal) {
    comm.SetStopbits(sb2);
    comm.Open();
    sktest::TtySettings s = pty.SlaveSettings();
    EXPECT_EQ(s.ospeed, 1200u);
    EXPECT_NE(s.cflag & sktest::CflagCSTOPB(), 0u);

    // 31250 has no standard termios speed constant, so finding it in both directions shows that a
    // free rate gets through unrounded.
    comm.SetUserBaudrate(31250);
    s = pty.SlaveSettings();
    EXPECT_EQ(s.ospeed, 31250u);
    EXPECT_EQ(s.ispeed, 31250u);
}

TEST_F(SkCommPtyTest, TerminalInUseByThisProcess) {
    comm.Open();
    TSkComm second(nullptr);
    second.SetDeviceName(pty.SlavePath());
    EXPECT_EQ(CommErrorOf([&] { second.Open(); }),
              "Can't open specified device " + pty.SlavePath() + " (Error 5, Access is denied.)");
    comm.Close();
    EXPECT_NO_THROW(second.Open());
}

TEST_F(SkCommPtyTest, TerminalInUseByAnotherProcess) {
    // Two pipes keep the processes in step: the child reports on status whether it holds the
    // terminal, and keeps it until the parent closes its end of release.
    int status[2];
    int release[2];
    ASSERT_EQ(pipe(status), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(status[0]);
        // Without this the child would hold a write end of the release pipe itself, and its read
        // below would never see the end of the stream.
        close(release[1]);
        const skos::HANDLE h =
            skos::CreateFileW(pty.SlavePath(), skos::GENERIC_READ | skos::GENERIC_WRITE, 0, nullptr,
                              skos::OPEN_EXISTING, skos::FILE_FLAG_OVERLAPPED, 0);
        const char ok = h != skos::INVALID_HANDLE_VALUE ? '1' : '0';
        (void)!write(status[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);  // until the parent closes its end
        // Leaves without running the exit handlers or flushing the output buffers copied from the
        // parent. The end of the process also closes the terminal.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies early ends the stream: poll returns, read
    // gives 0 bytes, and the test does not sit out the 10 seconds.
    close(status[1]);
    close(release[0]);
    pollfd p{status[0], POLLIN, 0};
    char ok = 0;
    const bool answered = poll(&p, 1, 10000) == 1 && read(status[0], &ok, 1) == 1;
    // Opens only when the child is known to hold the terminal. The other outcomes are reported
    // further down, after the child has been dealt with.
    if (answered && ok == '1') {
        EXPECT_EQ(
            CommErrorOf([&] { comm.Open(); }),
            "Can't open specified device " + pty.SlavePath() + " (Error 5, Access is denied.)");
        EXPECT_FALSE(comm.Active());
    }
    close(release[1]);
    close(status[0]);
    if (!answered)
        kill(child, SIGKILL);
    int exitStatus = 0;
    // Comes before the ASSERT lines because those return from the test at once and would leave the
    // child behind. The last open also depends on it, as the terminal is free only when the child
    // has ended.
    waitpid(child, &exitStatus, 0);
    ASSERT_TRUE(answered) << "the child holding " << pty.SlavePath() << " did not report";
    ASSERT_EQ(ok, '1') << "the child could not open " << pty.SlavePath();
    EXPECT_NO_THROW(comm.Open()) << "free again once the child has gone";
}

}  // namespace
}  // namespace skcomm
