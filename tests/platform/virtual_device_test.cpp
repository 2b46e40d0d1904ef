/*
 * Drives virtual serial ports through the Win32-style comm calls and checks what a program holding
 * a handle would see. Most tests register a loopback plug or a null-modem pair under names of
 * their own, open the ends by name, act through one handle and look at the result through the
 * peer, a port view or a second call. The device object owns the registration: destroying it
 * unplugs the port while handles to it may still be open. Most waiting is decided by the timeouts
 * a test sets first, so those calls have to come before the reads and writes they govern.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/SerialHandles.h"

using namespace skos;
using sktest::OpenedPort;
using sktest::OpenPort;
using sktest::Overlapped;

namespace {

// Compares the raw bytes, so the reserved words and every flag bit count as well; a device that
// tidied up any member would fail the tests built on this.
bool SameDcb(const DCB& a, const DCB& b) {
    return std::memcmp(&a, &b, sizeof(DCB)) == 0;
}

// Clears both mode fields before putting the new values in, because the default block already has
// DTR and RTS enabled and OR alone would mix the old mode with the new one. The modes are shifted
// in without a mask, so pass only the DTR_CONTROL_ and RTS_CONTROL_ values.
DCB WithFlowModes(DWORD dtrMode, DWORD rtsMode) {
    DCB d = detail::CommDevice::DefaultDcb();
    d.Flags = (d.Flags & ~(DCB_fDtrControlMask | DCB_fRtsControlMask)) |
              (dtrMode << DCB_fDtrControlShift) | (rtsMode << DCB_fRtsControlShift);
    return d;
}

// An interval of MAXDWORD with both read totals zero makes a read return at once with what is
// queued, even if that is nothing.
const COMMTIMEOUTS kImmediate{MAXDWORD, 0, 0, 0, 0};
// Reads that wait up to 2 s for the first byte and then complete with what is there.
const COMMTIMEOUTS kFirstBytes{MAXDWORD, MAXDWORD, 2000, 0, 0};

// ASSERT_TRUE leaves only this helper: after a failed write the test is marked failed, but the
// calling test or thread carries on.
void Send(HANDLE h, const std::string& bytes) {
    ASSERT_TRUE(sktest::WritePort(h, bytes)) << GetLastError();
}

// ClearCommError resets the pending error flags while it reports the counts, so a test that wants
// to see an error has to mind where it calls this.
DWORD InQueue(HANDLE h) {
    COMSTAT s{};
    EXPECT_EQ(ClearCommError(h, nullptr, &s), TRUE);
    return s.cbInQue;
}

// Compares the name exactly, unlike opening a port, so it must be given in the spelling used at
// registration.
bool Registered(const std::string& name) {
    const auto ports = ListVirtualPorts();
    return std::any_of(ports.begin(), ports.end(),
                       [&](const VirtualPortInfo& p) { return p.name == name; });
}

}  // namespace

TEST(VirtualDevice, OpensByNameExclusivelyAndAgainAfterClose) {
    VirtualNullModem modem("VTOPEN_A", "VTOPEN_B");
    OpenedPort first("vtopen_a");  // names are looked up ignoring case
    ASSERT_TRUE(first.ok()) << "error " << first.error();
    EXPECT_EQ(GetDevicePath(first.get()), "VTOPEN_A");
    EXPECT_TRUE(modem.A().IsOpen());
    EXPECT_FALSE(modem.B().IsOpen());

    // The prefixed form reaches the same port as the bare name, so this is a second open of a port
    // in use and is denied. A name that nobody registered gives a different error, which lets a
    // caller tell busy from absent.
    OpenedPort second("\\\\.\\VTOPEN_A");
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.error(), ERROR_ACCESS_DENIED);
    OpenedPort missing("VTOPEN_C");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ERROR_FILE_NOT_FOUND);

    // The other end is a port of its own.
    OpenedPort other("\\\\.\\VTOPEN_B");
    EXPECT_TRUE(other.ok()) << "error " << other.error();

    // Closed by hand because the reopen below happens while the first OpenedPort is still in
    // scope.
    EXPECT_EQ(first.Close(), TRUE);
    EXPECT_FALSE(modem.A().IsOpen());
    OpenedPort again("\\\\.\\VTOPEN_A");
    EXPECT_TRUE(again.ok()) << "error " << again.error();
}

// Eight threads try to open one port at the same moment. The winner's handle stays open until
// every thread has been joined; closing it earlier would let a late thread open the port rightly
// and spoil the count. Each thread writes only its own slot of the two vectors, so these need no
// lock.
TEST(VirtualDevice, ConcurrentOpensLetExactlyOneThrough) {
    VirtualLoopback plug("VTRACE");
    constexpr int kThreads = 8;
    std::vector<HANDLE> results(kThreads, INVALID_HANDLE_VALUE);
    std::vector<DWORD> errors(kThreads, 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, since the loop goes on changing its variable while the
        // threads run.
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            results[i] = OpenPort("VTRACE");
            // The last error belongs to the calling thread, so it has to be fetched here and not
            // after the join. It is looked at only for the threads whose open failed.
            errors[i] = GetLastError();
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    int opened = 0;
    for (int i = 0; i < kThreads; ++i) {
        if (results[i] != INVALID_HANDLE_VALUE) {
            ++opened;
            EXPECT_EQ(CloseHandle(results[i]), TRUE);
        } else {
            EXPECT_EQ(errors[i], ERROR_ACCESS_DENIED) << "thread " << i;
        }
    }
    EXPECT_EQ(opened, 1);
}

// Each case changes a fresh default block, stores it and expects the identical bytes back, both
// through the handle and from the port view. Starting from the default each time keeps one case
// from leaning on the settings of the one before.
TEST(VirtualDevice, KeepsEveryValidatedBlockWhole) {
    VirtualLoopback plug("VTSTATE");
    std::vector<std::pair<const char*, std::function<void(DCB&)>>> cases = {
        {"31250 baud, 7E2",
         [](DCB& d) {
             d.BaudRate = 31250;
             d.ByteSize = 7;
             d.Parity = EVENPARITY;
             d.StopBits = TWOSTOPBITS;
             d.Flags |= DCB_fParity;
         }},
        {"mark parity, odd rate",
         [](DCB& d) {
             d.BaudRate = 1234567;
             d.Parity = MARKPARITY;
         }},
        {"space parity, special characters",
         [](DCB& d) {
             d.Parity = SPACEPARITY;
             d.ErrorChar = '?';
             d.EofChar = 26;
             d.EvtChar = '\n';
         }},
        {"5 data bits, 1.5 stop bits",
         [](DCB& d) {
             d.ByteSize = 5;
             // 1.5 stop bits go with 5 data bits; the refusal test below shows the same code
             // turned down with 8.
             d.StopBits = ONE5STOPBITS;
         }},
        {"full flow control, limits and reserved words",
         [](DCB& d) {
             // These bits include DCB_fOutX, so the block is accepted only because the default XON
             // and XOFF characters differ; equal ones are refused together with that flag.
             d.Flags = 0x7FFF;  // every defined flag bit, DTR and RTS modes included
             d.XonLim = 100;
             d.XoffLim = 4000;
             // The reserved words carry values to show that they are stored as given and not
             // zeroed.
             d.wReserved = 0x1234;
             d.wReserved1 = 0x5678;
         }},
    };
    OpenedPort port("VTSTATE");
    ASSERT_TRUE(port.ok()) << "error " << port.error();
    DCB got{};
    ASSERT_EQ(GetCommState(port.get(), &got), TRUE);
    EXPECT_TRUE(SameDcb(got, detail::CommDevice::DefaultDcb()));
    for (const auto& [label, change] : cases) {
        DCB d = detail::CommDevice::DefaultDcb();
        change(d);
        ASSERT_EQ(SetCommState(port.get(), &d), TRUE) << label << ": error " << GetLastError();
        DCB back{};
        ASSERT_EQ(GetCommState(port.get(), &back), TRUE) << label;
        EXPECT_TRUE(SameDcb(back, d)) << label;
        EXPECT_TRUE(SameDcb(plug.Port().State(), d)) << label;
    }
    // Each open starts from the default block again.
    port.Close();
    OpenedPort reopened("VTSTATE");
    ASSERT_TRUE(reopened.ok());
    ASSERT_EQ(GetCommState(reopened.get(), &got), TRUE);
    EXPECT_TRUE(SameDcb(got, detail::CommDevice::DefaultDcb()));
}

// The stored block differs from the default in rate, data bits and parity, so a refusal that fell
// back to the default would be noticed as well as one that stored part of the bad block.
TEST(VirtualDevice, RefusesInvalidBlocksAndKeepsTheStoredOne) {
    VirtualLoopback plug("VTREFUSE");
    OpenedPort port("VTREFUSE");
    ASSERT_TRUE(port.ok()) << "error " << port.error();
    DCB stored = detail::CommDevice::DefaultDcb();
    stored.BaudRate = 57600;
    stored.ByteSize = 7;
    stored.Parity = ODDPARITY;
    ASSERT_EQ(SetCommState(port.get(), &stored), TRUE);

    std::vector<std::pair<const char*, std::function<void(DCB&)>>> cases = {
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"parity code 5", [](DCB& d) { d.Parity = 5; }},
        {"stop-bits code 3", [](DCB& d) { d.StopBits = 3; }},
        {"1.5 stop bits with 8 data bits",
         [](DCB& d) {
             d.ByteSize = 8;
             d.StopBits = ONE5STOPBITS;
         }},
        {"2 stop bits with 5 data bits",
         [](DCB& d) {
             d.ByteSize = 5;
             d.StopBits = TWOSTOPBITS;
         }},
        {"equal XON and XOFF with fOutX",
         [](DCB& d) {
             // The default block is not relied on for the flag: the clash between the two
             // characters is set up together with the flow control that uses them.
             d.Flags |= DCB_fOutX;
             d.XoffChar = d.XonChar;
         }},
        {"baud rate 0", [](DCB& d) { d.BaudRate = 0; }},
    };
    for (const auto& [label, change] : cases) {
        // Starts from the stored block, so the one change made by the case is what gets it
        // refused.
        DCB bad = stored;
        change(bad);
        // Clears the error left by the previous case; without this, a call that failed without
        // setting one would still pass the check below.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetCommState(port.get(), &bad), FALSE) << label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << label;
        DCB now{};
        ASSERT_EQ(GetCommState(port.get(), &now), TRUE) << label;
        EXPECT_TRUE(SameDcb(now, stored)) << label;
    }
}

TEST(VirtualDevice, QueueSizesTimeoutsMaskAndProperties) {
    VirtualNullModem modem("VTPROP_A", "VTPROP_B");
    OpenedPort port("VTPROP_A");
    ASSERT_TRUE(port.ok()) << "error " << port.error();
    ASSERT_EQ(SetupComm(port.get(), 8192, 1024), TRUE);
    const COMMTIMEOUTS t{0xFFFFFFFF, 0, 0, 0, 0};
    ASSERT_EQ(SetCommTimeouts(port.get(), &t), TRUE);
    COMMTIMEOUTS tb{};
    ASSERT_EQ(GetCommTimeouts(port.get(), &tb), TRUE);
    EXPECT_EQ(std::memcmp(&t, &tb, sizeof t), 0);
    ASSERT_EQ(SetCommMask(port.get(), EV_RXCHAR | EV_CTS | EV_ERR), TRUE);
    DWORD mask = 0;
    ASSERT_EQ(GetCommMask(port.get(), &mask), TRUE);
    EXPECT_EQ(mask, EV_RXCHAR | EV_CTS | EV_ERR);

    COMMPROP p{};
    ASSERT_EQ(GetCommProperties(port.get(), &p), TRUE);
    EXPECT_EQ(p.wPacketLength, sizeof(COMMPROP));
    EXPECT_EQ(p.dwServiceMask, SP_SERIALCOMM);
    EXPECT_EQ(p.dwProvSubType, PST_VIRTUAL);
    EXPECT_EQ(p.dwCurrentRxQueue, 8192u);
    EXPECT_EQ(p.dwCurrentTxQueue, 1024u);
    const DWORD rs232 = PCF_DTRDSR | PCF_RTSCTS | PCF_RLSD | PCF_PARITY_CHECK | PCF_XONXOFF |
                        PCF_SETXCHAR | PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS | PCF_SPECIALCHARS;
    // Masked with the required set, so the device may offer more capabilities but must have each
    // of these. The data-bit sizes below are compared exactly instead.
    EXPECT_EQ(p.dwProvCapabilities & rs232, rs232);
    EXPECT_NE(p.dwSettableBaud & BAUD_USER, 0u);
    EXPECT_EQ(p.wSettableData, DATABITS_5 | DATABITS_6 | DATABITS_7 | DATABITS_8);

    // A new open starts with fresh queue sizes, timeouts and mask.
    port.Close();
    OpenedPort again("VTPROP_A");
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(GetCommMask(again.get(), &mask), TRUE);
    EXPECT_EQ(mask, 0u);
    ASSERT_EQ(GetCommProperties(again.get(), &p), TRUE);
    // The 8192 set through the first handle is gone and the receive queue is back at its default
    // of 4096.
    EXPECT_EQ(p.dwCurrentRxQueue, 4096u);
}

// Asks for the configuration by name alone, with no handle open, and accepts the name with and
// without the prefix.
TEST(VirtualDevice, DefaultConfigOfARegisteredPort) {
    VirtualLoopback plug("VTCONF");
    COMMCONFIG cfg{};
    DWORD size = sizeof cfg;
    ASSERT_EQ(GetDefaultCommConfigW("\\\\.\\VTCONF", &cfg, &size), TRUE) << GetLastError();
    EXPECT_EQ(size, sizeof(COMMCONFIG));
    EXPECT_EQ(cfg.dwSize, sizeof(COMMCONFIG));
    EXPECT_EQ(cfg.dwProviderSubType, PST_VIRTUAL);
    EXPECT_TRUE(SameDcb(cfg.dcb, detail::CommDevice::DefaultDcb()));

    // One byte too few: the call fails and raises the size from sizeof(COMMCONFIG) - 1 to the size
    // needed, so a caller can allocate that much and try again.
    size = sizeof(COMMCONFIG) - 1;
    EXPECT_EQ(GetDefaultCommConfigW("VTCONF", &cfg, &size), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, sizeof(COMMCONFIG));

    size = sizeof cfg;
    EXPECT_EQ(GetDefaultCommConfigW("VTCONF_MISSING", &cfg, &size), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The pair is wired crosswise: DTR of one end shows as DSR and RLSD at the other, and RTS shows as
// CTS. A is switched through the modes while B is still closed, so at first the signals run one
// way only.
TEST(VirtualDevice, NullModemWiresControlLinesToThePeer) {
    VirtualNullModem modem("VTWIRE_A", "VTWIRE_B");
    // Closed ports drive nothing.
    VirtualLineState b = modem.B().Lines();
    EXPECT_FALSE(b.cts || b.dsr || b.rlsd || b.dtr || b.rts);

    OpenedPort a("VTWIRE_A");
    ASSERT_TRUE(a.ok()) << "error " << a.error();
    struct Case {
        DWORD dtrMode, rtsMode;
        bool dtr, rts;
    };
    // The last two members are the output levels expected for the modes. Handshake counts as on
    // because the empty input queue has room, and toggle as off because nothing is waiting to be
    // sent. So enable with toggle gives DTR on and RTS off, which B sees as DSR and RLSD on and
    // CTS off.
    const Case cases[] = {
        {DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, true, true},
        {DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, false, false},
        {DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, true, true},
        {DTR_CONTROL_ENABLE, RTS_CONTROL_TOGGLE, true, false},
        {DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, false, true},
    };
    for (const Case& c : cases) {
        const DCB d = WithFlowModes(c.dtrMode, c.rtsMode);
        ASSERT_EQ(SetCommState(a.get(), &d), TRUE);
        const VirtualLineState la = modem.A().Lines();
        // Read straight after SetCommState with no wait: the peer's inputs must have changed by
        // the time that call returns.
        b = modem.B().Lines();
        SCOPED_TRACE(testing::Message() << "DTR mode " << c.dtrMode << ", RTS mode " << c.rtsMode);
        EXPECT_EQ(la.dtr, c.dtr);
        EXPECT_EQ(la.rts, c.rts);
        EXPECT_EQ(b.dsr, c.dtr);
        EXPECT_EQ(b.rlsd, c.dtr);
        EXPECT_EQ(b.cts, c.rts);
        // The closed side drives none of A's inputs.
        EXPECT_FALSE(la.cts || la.dsr || la.rlsd);
    }

    // Opening B applies its default block (DTR and RTS on), which A sees.
    OpenedPort bPort("VTWIRE_B");
    ASSERT_TRUE(bPort.ok());
    const VirtualLineState la = modem.A().Lines();
    EXPECT_TRUE(la.cts && la.dsr && la.rlsd);
    // No output of the pair is wired to the ring input, so it stays off even with everything else
    // on.
    EXPECT_FALSE(la.ring);

    // Closing A drops its outputs.
    const DCB on = WithFlowModes(DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE);
    // The last case left DTR disabled. Both outputs are switched on first so that the drop on
    // closing can be seen on all three of B's inputs.
    ASSERT_EQ(SetCommState(a.get(), &on), TRUE);
    EXPECT_TRUE(modem.B().Lines().cts);
    a.Close();
    b = modem.B().Lines();
    EXPECT_FALSE(b.cts || b.dsr || b.rlsd);
}

// The plug feeds a port's own outputs back: DTR to DSR and RLSD, RTS to CTS. After the default
// state, where both are on, each output is switched off alone to show that the two paths do not
// cross.
TEST(VirtualDevice, LoopbackWiresOutputsToItsOwnInputs) {
    VirtualLoopback plug("VTLOOP");
    OpenedPort port("VTLOOP");
    ASSERT_TRUE(port.ok()) << "error " << port.error();
    VirtualLineState s = plug.Port().Lines();
    EXPECT_TRUE(s.dtr && s.rts && s.cts && s.dsr && s.rlsd);

    DCB d = WithFlowModes(DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE);
    ASSERT_EQ(SetCommState(port.get(), &d), TRUE);
    s = plug.Port().Lines();
    EXPECT_TRUE(s.cts);
    EXPECT_FALSE(s.dsr || s.rlsd);

    d = WithFlowModes(DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE);
    ASSERT_EQ(SetCommState(port.get(), &d), TRUE);
    s = plug.Port().Lines();
    EXPECT_FALSE(s.cts);
    EXPECT_TRUE(s.dsr && s.rlsd);
}

TEST(VirtualDevice, UnpluggingWhileOpenFailsLaterCallsButCloseWorks) {
    auto modem = std::make_unique<VirtualNullModem>("VTUNPLUG_A", "VTUNPLUG_B");
    VirtualPort bView = modem->B();  // a view may outlive its registration
    OpenedPort a("VTUNPLUG_A");
    OpenedPort b("VTUNPLUG_B");
    ASSERT_TRUE(a.ok() && b.ok());
    // Destroying the modem takes both names out of the registry while the two handles are open.
    // The handles stay closable, but the calls on them now report the device as gone.
    modem.reset();

    EXPECT_FALSE(Registered("VTUNPLUG_A"));
    EXPECT_FALSE(Registered("VTUNPLUG_B"));
    DCB d{};
    EXPECT_EQ(GetCommState(a.get(), &d), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // A valid block, so that the error can come only from the missing device and not from the
    // check of the settings.
    d = detail::CommDevice::DefaultDcb();
    EXPECT_EQ(SetCommState(a.get(), &d), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    COMMPROP p{};
    EXPECT_EQ(GetCommProperties(a.get(), &p), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(SetupComm(a.get(), 1024, 1024), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(SetCommMask(a.get(), EV_RXCHAR), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    const VirtualLineState s = bView.Lines();
    EXPECT_FALSE(s.cts || s.dsr || s.rlsd);

    // The name is free again: a new device under it is independent of the stale handle.
    VirtualLoopback replacement("VTUNPLUG_A");
    // The new port is opened before the stale handles are closed. If closing an old handle went by
    // name, it would close this port too, which the IsOpen check below would show.
    OpenedPort fresh("VTUNPLUG_A");
    EXPECT_TRUE(fresh.ok()) << "error " << fresh.error();
    EXPECT_EQ(a.Close(), TRUE);
    EXPECT_EQ(b.Close(), TRUE);
    EXPECT_TRUE(replacement.Port().IsOpen());
    OpenedPort gone("VTUNPLUG_B");
    EXPECT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), ERROR_FILE_NOT_FOUND);
}

// One thread keeps setting the state while the main thread unplugs the device. A call may succeed
// or report the device as not connected, depending on which side of the unplugging it falls; any
// other error is counted.
TEST(VirtualDevice, UnpluggingRacesCleanlyWithCallsOnTheHandle) {
    auto modem = std::make_unique<VirtualNullModem>("VTRACE_A", "VTRACE_B");
    OpenedPort a("VTRACE_A");
    ASSERT_TRUE(a.ok());
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread caller([&] {
        const DCB d = WithFlowModes(DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE);
        while (!stop.load()) {
            if (!SetCommState(a.get(), &d) && GetLastError() != ERROR_DEVICE_NOT_CONNECTED) {
                ++unexpected;
            }
        }
    });
    // Gives the thread time to get going, so that calls are likely to be under way when the device
    // disappears.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    modem.reset();
    // Set only after the unplugging, so the loop keeps calling across it. The join then makes sure
    // the thread is done with the handle before the test goes on.
    stop = true;
    caller.join();
    EXPECT_EQ(unexpected.load(), 0);
    DCB d{};
    EXPECT_EQ(GetCommState(a.get(), &d), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(VirtualDevice, RefusesBadRegistrationsNamingThePort) {
    VirtualLoopback existing("VTNAME_TAKEN");
    struct Case {
        const char* label;
        // Builds the device as a local object inside the lambda, so even a registration that
        // wrongly succeeded would be undone at once and could not disturb later cases.
        std::function<void()> reg;
        const char* mentions;
    };
    const Case cases[] = {
        {"empty loopback name", [] { VirtualLoopback l(""); }, "empty"},
        {"empty null-modem name", [] { VirtualNullModem m("VTNAME_X", ""); }, "empty"},
        {"name with a slash", [] { VirtualLoopback l("dev/x"); }, "dev/x"},
        {"taken name, other case", [] { VirtualLoopback l("vtname_taken"); }, "vtname_taken"},
        {"taken name as second end", [] { VirtualNullModem m("VTNAME_NEW", "VTNAME_TAKEN"); },
         "VTNAME_TAKEN"},
        {"equal ends", [] { VirtualNullModem m("VTNAME_SAME", "vtname_same"); }, "VTNAME_SAME"},
    };
    // Only std::invalid_argument is caught; another exception type would escape and fail the test.
    // A constructor that does not throw reaches ADD_FAILURE.
    for (const Case& c : cases) {
        try {
            c.reg();
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const std::invalid_argument& e) {
            // The search minds case, so the message must quote the name as the caller wrote it:
            // "vtname_taken" here, not the registered "VTNAME_TAKEN".
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
                << c.label << ": " << e.what();
        }
    }
    // A refused pair registers neither end.
    EXPECT_FALSE(Registered("VTNAME_NEW"));
    // This name was valid and free, but its partner was empty, so the pair must be refused as a
    // whole.
    EXPECT_FALSE(Registered("VTNAME_X"));
    EXPECT_FALSE(Registered("VTNAME_SAME"));
    EXPECT_TRUE(Registered("VTNAME_TAKEN"));
}

TEST(VirtualDevice, ListsPortsInRegistrationOrder) {
    VirtualLoopback plug("VTLIST_L");
    VirtualNullModem modem("VTLIST_X", "VTLIST_Y");
    std::vector<VirtualPortInfo> mine;
    for (const auto& p : ListVirtualPorts()) {
        // Matches at position 0 only, that is, as a prefix. Ports registered elsewhere in the
        // process are skipped, and the order of the remaining ones is kept.
        if (p.name.rfind("VTLIST_", 0) == 0)
            mine.push_back(p);
    }
    // Must stop the test on failure, since the lines below index three elements.
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0].name, "VTLIST_L");
    EXPECT_EQ(mine[0].description, "virtual loopback plug");
    EXPECT_EQ(mine[1].name, "VTLIST_X");
    EXPECT_EQ(mine[1].description, "virtual null-modem to VTLIST_Y");
    EXPECT_EQ(mine[2].name, "VTLIST_Y");
    EXPECT_EQ(mine[2].description, "virtual null-modem to VTLIST_X");
}

// Names of the COM form reach the virtual device by the same ways as other names, with and without
// the prefix, and the reported path is the bare name.
TEST(VirtualDevice, ComNamedPortsOpenThroughCreateFile) {
    VirtualNullModem modem("COM42", "COM43");
    OpenedPort a("COM42");
    ASSERT_TRUE(a.ok()) << "error " << a.error();
    EXPECT_EQ(GetDevicePath(a.get()), "COM42");
    OpenedPort b("\\\\.\\COM43");
    ASSERT_TRUE(b.ok()) << "error " << b.error();
    EXPECT_TRUE(modem.B().IsOpen());
    COMMCONFIG cfg{};
    DWORD size = sizeof cfg;
    EXPECT_EQ(GetDefaultCommConfigW("COM42", &cfg, &size), TRUE) << GetLastError();
    EXPECT_EQ(cfg.dwProviderSubType, PST_VIRTUAL);
}

TEST(VirtualDevice, NullModemAndLoopbackCarryData) {
    VirtualNullModem modem("VTDATA_A", "VTDATA_B");
    VirtualLoopback plug("VTDATA_L");
    OpenedPort a("VTDATA_A");
    OpenedPort b("VTDATA_B");
    OpenedPort l("VTDATA_L");
    ASSERT_TRUE(a.ok() && b.ok() && l.ok());
    for (HANDLE h : {a.get(), b.get(), l.get()})
        ASSERT_EQ(SetCommTimeouts(h, &kImmediate), TRUE);
    // All three writes come before the first read, so each port must hold its own bytes, and
    // traffic in one direction or on the plug must not turn up elsewhere.
    Send(a.get(), "ping");
    Send(b.get(), "pong");
    Send(l.get(), "echo");
    EXPECT_EQ(sktest::ReadPort(b.get(), 100), "ping");
    EXPECT_EQ(sktest::ReadPort(a.get(), 100), "pong");
    EXPECT_EQ(sktest::ReadPort(l.get(), 100), "echo");
}

// A write towards a closed end still succeeds, as Send asserts; the bytes are dropped and not kept
// for whoever opens that end next.
TEST(VirtualDevice, BytesSentToAClosedEndAreLost) {
    VirtualNullModem modem("VTLOST_A", "VTLOST_B");
    OpenedPort a("VTLOST_A");
    ASSERT_TRUE(a.ok());
    Send(a.get(), "nobody listens");
    OpenedPort b("VTLOST_B");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(InQueue(b.get()), 0u);
    Send(a.get(), "now");
    // Counted right after the write: on an unpaced wire the three bytes are already in the peer's
    // queue when the write has finished.
    EXPECT_EQ(InQueue(b.get()), 3u);
}

// Of 300 bytes, 100 fill B's input queue and the other 200 wait on A's side, so the write stays
// pending. The count of 200 exceeds A's output queue of 50, which shows that it covers the unsent
// rest of the pending write and not only the queued bytes.
TEST(VirtualDevice, WriterWaitsWhileThePeerInputQueueIsFull) {
    VirtualNullModem modem("VTFULL_A", "VTFULL_B");
    OpenedPort a("VTFULL_A");
    OpenedPort b("VTFULL_B");
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(SetupComm(b.get(), 100, 100), TRUE);
    ASSERT_EQ(SetupComm(a.get(), 4096, 50), TRUE);
    ASSERT_EQ(SetCommTimeouts(b.get(), &kImmediate), TRUE);
    const std::string sent = sktest::RandomBytes(300, 1);
    Overlapped ov;
    ASSERT_EQ(WriteFile(a.get(), sent.data(), 300, nullptr, ov.get()), FALSE);
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(InQueue(b.get()), 100u);
    COMSTAT s{};
    ASSERT_EQ(ClearCommError(a.get(), nullptr, &s), TRUE);
    EXPECT_EQ(s.cbOutQue, 200u);
    EXPECT_FALSE(ov.Signaled(20));

    // Each read makes room; the write completes once the driver has taken its last byte.
    std::string got;
    // Each 40-byte read lets as many waiting bytes follow. Five reads bring the last 200 across
    // and leave 100 queued, which go as 40, 40 and 20: eight reads in all. An empty read would
    // mean that the refill had stalled, and the assertion keeps that from looping forever.
    while (got.size() < sent.size()) {
        const std::string part = sktest::ReadPort(b.get(), 40);
        ASSERT_FALSE(part.empty());
        got += part;
    }
    EXPECT_TRUE(ov.Signaled());
    DWORD written = 0;
    // Passing FALSE means no waiting, so the operation must already be complete with its full
    // count.
    EXPECT_EQ(GetOverlappedResult(a.get(), ov.get(), &written, FALSE), TRUE);
    EXPECT_EQ(written, 300u);
    EXPECT_EQ(got, sent);
    DWORD errors = 0;
    ASSERT_EQ(ClearCommError(b.get(), &errors, nullptr), TRUE);
    // A full queue holds the writer back and is not an overrun, so B must have no error recorded.
    EXPECT_EQ(errors, 0u);
}

TEST(VirtualDevice, LargeTransfersBothWaysLoseNothing) {
    VirtualNullModem modem("VTBULK_A", "VTBULK_B");
    OpenedPort a("VTBULK_A");
    OpenedPort b("VTBULK_B");
    ASSERT_TRUE(a.ok() && b.ok());
    for (HANDLE h : {a.get(), b.get()})
        ASSERT_EQ(SetCommTimeouts(h, &kFirstBytes), TRUE);
    const std::string toB = sktest::RandomBytes(512 * 1024, 2);
    const std::string toA = sktest::RandomBytes(384 * 1024, 3);
    // Splits the data into writes of 64 KiB: eight for the 512 KiB towards B and six for the 384
    // KiB towards A.
    auto writer = [](HANDLE h, const std::string& data) {
        for (std::size_t off = 0; off < data.size(); off += 65536)
            Send(h, data.substr(off, 65536));
    };
    std::string atA;
    // Both directions need a reader while the writers run, because the data is far larger than the
    // default queues and a writer waits once the peer is full. The main thread serves as the
    // reader of B.
    std::thread readerA([&] { atA = sktest::ReadPort(a.get(), toA.size()); });
    std::thread writerA([&] { writer(a.get(), toB); });
    std::thread writerB([&] { writer(b.get(), toA); });
    const std::string atB = sktest::ReadPort(b.get(), toB.size());
    writerA.join();
    writerB.join();
    readerA.join();
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not hundreds of
    // kilobytes of random bytes.
    EXPECT_TRUE(atB == toB) << "received " << atB.size() << " of " << toB.size();
    EXPECT_TRUE(atA == toA) << "received " << atA.size() << " of " << toA.size();
    for (HANDLE h : {a.get(), b.get()}) {
        DWORD errors = 0;
        ASSERT_EQ(ClearCommError(h, &errors, nullptr), TRUE);
        EXPECT_EQ(errors, 0u);
    }
}

// With a queue of 10, the 25 plain letters and the marked 'z' cannot all enter: 10 are queued and
// 16 wait. The marked byte has to keep its place behind the others and bring its error along when
// it gets in.
TEST(VirtualDevice, InjectedInputWaitsForRoomInOrder) {
    VirtualLoopback plug("VTINJECT");
    OpenedPort port("VTINJECT");
    ASSERT_TRUE(port.ok());
    ASSERT_EQ(SetupComm(port.get(), 10, 10), TRUE);
    ASSERT_EQ(SetCommTimeouts(port.get(), &kImmediate), TRUE);
    plug.Port().InjectInput("abcdefghijklmnopqrstuvwxy");
    plug.Port().InjectByteWithError('z', CE_FRAME);
    EXPECT_EQ(InQueue(port.get()), 10u);
    std::string got;
    // Reads of 10, 10 and 6 bytes are enough; the limit of ten rounds only ends the loop if input
    // stops coming.
    for (int i = 0; i < 10 && got.size() < 26; ++i)
        got += sktest::ReadPort(port.get(), 10);
    EXPECT_EQ(got, "abcdefghijklmnopqrstuvwxyz");
    // The framing error is still there to be found because 'z' was waiting outside the queue when
    // InQueue cleared the flags above.
    DWORD errors = 0;
    ASSERT_EQ(ClearCommError(port.get(), &errors, nullptr), TRUE);
    EXPECT_EQ(errors, static_cast<DWORD>(CE_FRAME));

    // Injecting into a closed port does nothing.
    port.Close();
    plug.Port().InjectInput("gone");
    OpenedPort again("VTINJECT");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(InQueue(again.get()), 0u);
}

TEST(VirtualDevice, PacingFollowsTheBaudRateAndFrame) {
    struct Case {
        const char* label;
        DWORD baud;
        BYTE byteSize, parity, stopBits;
        // Start bit, data bits, parity bit if used, and stop bits: 1+8+0+1 = 10 for 8N1 and
        // 1+7+1+2 = 11 for 7E2.
        double bitsPerByte;
    };
    const Case cases[] = {
        {"19200 8N1", 19200, 8, NOPARITY, ONESTOPBIT, 10},
        {"9600 7E2", 9600, 7, EVENPARITY, TWOSTOPBITS, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VirtualNullModem modem("VTPACE_A", "VTPACE_B", VirtualWireOptions{true});
        OpenedPort a("VTPACE_A");
        OpenedPort b("VTPACE_B");
        ASSERT_TRUE(a.ok() && b.ok());
        DCB d = detail::CommDevice::DefaultDcb();
        d.BaudRate = c.baud;
        d.ByteSize = c.byteSize;
        d.Parity = c.parity;
        d.StopBits = c.stopBits;
        ASSERT_EQ(SetCommState(a.get(), &d), TRUE);
        ASSERT_EQ(SetCommState(b.get(), &d), TRUE);
        // With all timeouts zero a read completes only when it has every byte asked for, so the
        // time measured below runs up to the arrival of the last one.
        const COMMTIMEOUTS untilFull{0, 0, 0, 0, 0};
        ASSERT_EQ(SetCommTimeouts(b.get(), &untilFull), TRUE);
        const std::size_t count = 240;
        // Gives 240 * 10 * 1000 / 19200 = 125 ms for the first case and 240 * 11 * 1000 / 9600 =
        // 275 ms for the second.
        const double expectedMs = count * c.bitsPerByte * 1000.0 / c.baud;
        const auto start = std::chrono::steady_clock::now();
        Send(a.get(), std::string(count, 'p'));
        const std::string got = sktest::ReadPort(b.get(), count);
        const auto ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        EXPECT_EQ(got, std::string(count, 'p'));
        // The lower bound is what proves the pacing, with a tenth of slack: 112.5 ms and 247.5 ms.
        // The upper one is wide because a busy machine may delay the threads.
        EXPECT_GE(ms, expectedMs * 0.9);
        EXPECT_LT(ms, expectedMs + 2000);
    }
}

// Sets up a read, an event wait and a write on A that cannot finish by themselves, then pulls the
// device. Each must be completed with an error, or a program waiting on it would hang.
TEST(VirtualDevice, UnpluggingCompletesPendingOperationsWithDeviceNotConnected) {
    auto modem = std::make_unique<VirtualNullModem>("VTPULL_A", "VTPULL_B");
    OpenedPort a("VTPULL_A");
    OpenedPort b("VTPULL_B");
    ASSERT_TRUE(a.ok() && b.ok());
    const COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_EQ(SetCommTimeouts(a.get(), &none), TRUE);
    // The event wait needs a mask with something in it to wait for, and no byte ever arrives to
    // satisfy it.
    ASSERT_EQ(SetCommMask(a.get(), EV_RXCHAR), TRUE);
    DCB held = detail::CommDevice::DefaultDcb();
    held.Flags |= DCB_fOutxCtsFlow;
    ASSERT_EQ(SetCommState(a.get(), &held), TRUE);
    // Dropping B's RTS turns off A's CTS, and with CTS flow control set above A may not send.
    // Together with an output queue of 2 bytes this keeps the 4-byte write pending.
    ASSERT_EQ(EscapeCommFunction(b.get(), CLRRTS), TRUE);
    ASSERT_EQ(SetupComm(a.get(), 4096, 2), TRUE);

    Overlapped read, wait, write;
    char buf[8];
    DWORD mask = 0;
    ASSERT_EQ(ReadFile(a.get(), buf, sizeof buf, nullptr, read.get()), FALSE);
    ASSERT_EQ(WaitCommEvent(a.get(), &mask, wait.get()), FALSE);
    ASSERT_EQ(WriteFile(a.get(), "abcd", 4, nullptr, write.get()), FALSE);
    modem.reset();
    for (Overlapped* ov : {&read, &wait, &write}) {
        ASSERT_TRUE(ov->Signaled(2000));
        DWORD n = 0;
        EXPECT_EQ(GetOverlappedResult(a.get(), ov->get(), &n, FALSE), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    }
    // After the pending operations have been failed, a new one is refused straight away and is not
    // left waiting.
    EXPECT_EQ(ReadFile(a.get(), buf, sizeof buf, nullptr, read.get()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    DWORD errors = 0;
    EXPECT_EQ(ClearCommError(a.get(), &errors, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(EscapeCommFunction(a.get(), SETDTR), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(a.Close(), TRUE);
    EXPECT_EQ(b.Close(), TRUE);
}

// With all timeouts zero and no input the read can end only through the close, which must complete
// it as aborted and signal its event.
TEST(VirtualDevice, ClosingTheHandleAbortsPendingOperations) {
    VirtualLoopback plug("VTCLOSEOPS");
    OpenedPort port("VTCLOSEOPS");
    ASSERT_TRUE(port.ok());
    const COMMTIMEOUTS none{0, 0, 0, 0, 0};
    ASSERT_EQ(SetCommTimeouts(port.get(), &none), TRUE);
    Overlapped read;
    char buf[8];
    ASSERT_EQ(ReadFile(port.get(), buf, sizeof buf, nullptr, read.get()), FALSE);
    ASSERT_EQ(port.Close(), TRUE);
    EXPECT_TRUE(read.Signaled());
    // Taken from the OVERLAPPED itself, as the handle is closed and can no longer be passed to
    // GetOverlappedResult.
    EXPECT_EQ(read.get()->Internal, ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(plug.Port().IsOpen());
}

TEST(VirtualDevice, IdlePortsWithPendingOperationsCostNoCpu) {
    // A paced pair with a read waiting on a long timeout and an event wait: nothing may spin.
    VirtualNullModem modem("VTIDLE_A", "VTIDLE_B", VirtualWireOptions{true});
    OpenedPort a("VTIDLE_A");
    OpenedPort b("VTIDLE_B");
    ASSERT_TRUE(a.ok() && b.ok());
    // The read gets a total limit of 60 s, far beyond the test, so a deadline is pending the whole
    // time without coming due.
    const COMMTIMEOUTS longWait{0, 0, 60000, 0, 0};
    ASSERT_EQ(SetCommTimeouts(a.get(), &longWait), TRUE);
    ASSERT_EQ(SetCommMask(b.get(), EV_RXCHAR | EV_CTS), TRUE);
    Overlapped read, wait;
    char buf[8];
    DWORD mask = 0;
    ASSERT_EQ(ReadFile(a.get(), buf, sizeof buf, nullptr, read.get()), FALSE);
    ASSERT_EQ(WaitCommEvent(b.get(), &mask, wait.get()), FALSE);

    // The clock counts processor time of the whole process, so a polling thread inside the driver
    // shows up although this thread is asleep.
    const std::clock_t cpuStart = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // A thread that polled would have used most of the 300 ms.
    EXPECT_LT(cpuMs, 100.0);
    // Both operations must still be waiting; had one completed early, the low processor time would
    // say nothing about idle waits.
    EXPECT_FALSE(read.Signaled());
    EXPECT_FALSE(wait.Signaled());
}
