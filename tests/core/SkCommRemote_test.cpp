// The comm component on a remote port (a scripted RFC 2217 server on loopback): opened by port
// number through the user's port map, its line events raised from the server's notifications, a
// setting the server refuses, and the message of a server that is not there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "framework/Strings.h"
#include "platform/PortMap.h"
#include "support/ComPortServer.h"
#include "support/CommTest.h"
#include "support/TempFiles.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using sktest::ComPortRequest;
using sktest::ComPortServer;

// Each test gets a scripted server and a temporary port map whose single line ties COM61 to that
// server. A test reaches the server either through the map by number, or directly by its device
// name. Requests and data are checked at the server's end, so a setting counts as applied once the
// server has received it.
class RemoteCommTest : public ::testing::Test {
  protected:
    // The variable is set before the file it names exists. That is enough, because the file is
    // written before a test body looks up a port.
    RemoteCommTest() : portmap_("SKCOMM_PORTMAP", dir_.File("portmap")) {
        sktest::WriteFile(dir_.File("portmap"), "COM61=" + server_.Name() + "\n");
    }
    ~RemoteCommTest() override {
        if (comm_.Active())
            comm_.Close();
    }

    // Declaration order matters: portmap_ is initialised from dir_, and destruction in reverse
    // takes the component away before the environment, the folder and the server.
    ComPortServer server_;
    sktest::TempDir dir_{"skcomm-remote-comm"};
    sktest::ScopedEnv portmap_;
    TSkComm comm_{nullptr};
};

TEST_F(RemoteCommTest, OpensByPortNumberThroughThePortMapAndAppliesItsSettings) {
    const auto listed = skos::EnumeratePorts();
    const auto entry = std::find_if(listed.begin(), listed.end(),
                                    [](const skos::PortEntry& e) { return e.name == "COM61"; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->device, server_.Name());
    EXPECT_EQ(entry->description, "remote serial port (RFC 2217)");
    skfw::TStringList names;
    TSkCustomComm::GetComPortNames(&names);
    EXPECT_GE(names.IndexOf("COM61"), 0);

    comm_.SetPortNum(61);
    comm_.SetBaudrate(br57600);
    comm_.SetParity(paEven);
    comm_.Open();
    // In RFC 2217, command 1 sets the baud rate and carries the rate itself, while command 3 sets
    // the parity, where 3 means even.
    EXPECT_TRUE(server_.WaitForRequest(1, 57600, 5000));
    EXPECT_TRUE(server_.WaitForRequest(3, 3, 5000));
    // A change on the open port goes to the server at once.
    comm_.SetBaudrate(br115200);
    EXPECT_TRUE(server_.WaitForRequest(1, 115200, 5000));
    EXPECT_TRUE(comm_.WriteText("through the map"));
    EXPECT_EQ(server_.WaitForData(15, 5000), "through the map");
}

TEST_F(RemoteCommTest, TheServersNotificationsRaiseTheLineEvents) {
    // Each notification is sent only after the previous one has reached the log, so the final
    // comparison can demand an exact order.
    std::vector<std::string> log;
    comm_.SetDeviceName(server_.Name());
    comm_.SetMonitorEvents({ceCts, ceRlsd, ceRing, ceBreak, ceError, ceRxChar});
    comm_.SetOnCts([&](skfw::TObject*) { log.push_back(comm_.CTS() ? "cts on" : "cts off"); });
    comm_.SetOnRlsd([&](skfw::TObject*) { log.push_back(comm_.RLSD() ? "rlsd on" : "rlsd off"); });
    comm_.SetOnRing([&](skfw::TObject*) { log.push_back("ring"); });
    comm_.SetOnBreak([&](skfw::TObject*) { log.push_back("break"); });
    comm_.SetOnError([&](skfw::TObject*, std::int32_t errors) {
        log.push_back("error " + std::to_string(errors));
    });
    comm_.Open();
    // The high four bits of a modem state give the lines' levels, the low four what changed. Here
    // 0x81 has carrier on, CTS off and only CTS marked as changed, so one entry follows.
    server_.SendCommand(107, 0x80 | 0x01);  // CTS dropped, carrier still on
    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 1; })) << log.size();
    server_.SendCommand(107, 0x80 | 0x40);  // ring
    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 2; }));
    // 0x19 marks two changes at once, which is why the wait below is for four entries: CTS is
    // reported first, then carrier.
    server_.SendCommand(107, 0x10 | 0x01 | 0x08);  // CTS back, carrier gone
    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 4; }));
    // Line states come as command 106. The framing bit arrives at OnError as 8, whereas the break
    // bit below raises OnBreak and adds no error entry.
    server_.SendCommand(106, 0x08);  // framing error
    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 5; }));
    server_.SendCommand(106, 0x10);  // break
    ASSERT_TRUE(sktest::PumpUntil([&] { return log.size() >= 6; }));
    const std::vector<std::string> expected = {"cts off",  "ring",    "cts on",
                                               "rlsd off", "error 8", "break"};
    EXPECT_EQ(log, expected);
}

TEST_F(RemoteCommTest, ASettingTheServerRefusesRaisesAndThePortGoesOn) {
    server_.SetAnswerer([](const ComPortRequest& r) -> std::optional<std::uint32_t> {
        // An answer that differs from the request is how the server refuses: 256000 is answered
        // with 115200, and other requests get their own value back, so opening succeeds.
        return r.command == 1 && r.value == 256000 ? 115200 : r.value;
    });
    comm_.SetDeviceName(server_.Name());
    comm_.Open();
    const std::string message = sktest::ErrorOf<ESkCommError>([&] { comm_.SetBaudrate(br256000); });
    EXPECT_EQ(message, "Error writing dcb (87), The parameter is incorrect.");
    EXPECT_TRUE(comm_.Active());
    EXPECT_TRUE(comm_.WriteText("still here"));
    EXPECT_EQ(server_.WaitForData(10, 5000), "still here");
}

TEST(RemoteComm, OpeningSaysWhichServerAndWhy) {
    // Binding with port 0 lets the system pick a free port, and getsockname reads its number. The
    // socket never listens and is closed before Open, so the connection is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ::close(s);
    TSkComm comm(nullptr);
    comm.SetDeviceName(name);
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { comm.Open(); }),
              "Can't open specified device " + name +
                  " (Error 10061, No connection could be made because the target machine "
                  "actively refused it.)");
    EXPECT_FALSE(comm.Active());
}

}  // namespace
}  // namespace skcomm
