// A simulated modem driving a virtual port's carrier detect itself, apart from the wiring.
#include <gtest/gtest.h>

#include "platform/Comm.h"
#include "platform/Errors.h"
#include "platform/VirtualPorts.h"
#include "support/SerialHandles.h"

namespace {

using namespace skos;

bool Rlsd(HANDLE h) {
    DWORD status = 0;
    return GetCommModemStatus(h, &status) && (status & MS_RLSD_ON) != 0;
}

TEST(VirtualDeviceRlsd, ADrivenCarrierIsApartFromThePeersDtr) {
    VirtualNullModem wire("VTRLSD_A", "VTRLSD_B");
    wire.A().DriveRlsd(false);  // before A is open: kept for the open
    sktest::OpenedPort a("VTRLSD_A");
    sktest::OpenedPort b("VTRLSD_B");
    ASSERT_TRUE(a.ok() && b.ok());
    // B's DTR is on (its default block): A sees DSR but no carrier.
    EXPECT_TRUE(wire.A().Lines().dsr);
    EXPECT_FALSE(wire.A().Lines().rlsd);
    EXPECT_FALSE(Rlsd(a.get()));

    ASSERT_EQ(SetCommMask(a.get(), EV_RLSD), TRUE);
    sktest::Overlapped ov;
    DWORD mask = 0;
    ASSERT_EQ(WaitCommEvent(a.get(), &mask, ov.get()), FALSE);
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    wire.A().DriveRlsd(true);
    ASSERT_TRUE(ov.Signaled(2000));
    EXPECT_EQ(mask, EV_RLSD);
    EXPECT_TRUE(Rlsd(a.get()));

    // B's DTR no longer moves A's carrier, only its DSR.
    ASSERT_EQ(EscapeCommFunction(b.get(), CLRDTR), TRUE);
    EXPECT_TRUE(Rlsd(a.get()));
    EXPECT_FALSE(wire.A().Lines().dsr);
    // Handed back, the carrier follows B's DTR again.
    wire.A().DriveRlsd(std::nullopt);
    EXPECT_FALSE(Rlsd(a.get()));
    ASSERT_EQ(EscapeCommFunction(b.get(), SETDTR), TRUE);
    EXPECT_TRUE(Rlsd(a.get()));
    // B's own inputs are untouched by all this.
    EXPECT_TRUE(wire.B().Lines().rlsd);
}

}  // namespace
