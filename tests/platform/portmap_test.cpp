// The port map over a fake device tree: SKCOMM_DEV_DIR, SKCOMM_SYSFS_TTY_DIR and SKCOMM_PORTMAP
// point into a temporary folder, so the numbering rules can be seen without serial hardware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Comm.h"
#include "platform/Errors.h"
#include "platform/PortMap.h"
#include "platform/Sync.h"
#include "platform/VirtualPorts.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

using namespace skos;
namespace fs = std::filesystem;

namespace {

using sktest::ScopedEnv;
using sktest::WriteFile;

// Checks how COM names are recognised, listed and resolved to devices. The fixture sets up an
// empty tree and points the three variables into it before a test body runs. A test then adds
// nodes, sysfs entries or a user map, and compares the names and devices that EnumeratePorts
// gives, in order. Name syntax and the location of the user file are tested without the tree.
fs::path MakeTempDir() {
    return sktest::MakeTempDir("skcomm-portmap");
}

class PortMapTree : public ::testing::Test {
  protected:
    PortMapTree()
        : root_(MakeTempDir()),
          dev_("SKCOMM_DEV_DIR", (root_ / "dev").string()),
          sysfs_("SKCOMM_SYSFS_TTY_DIR", (root_ / "sys").string()),
          portmap_("SKCOMM_PORTMAP", (root_ / "portmap").string()) {
        // Only the two directories are made. The portmap file stays absent until UserMap writes
        // it, so the discovery tests run without a user map.
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "sys");
    }
    ~PortMapTree() override { fs::remove_all(root_); }

    // A device node; plain files are enough for everything but ttyS.
    void Node(const std::string& name) { WriteFile(root_ / "dev" / name, ""); }
    // A ttyS<k> the kernel knows: a sysfs device link and the UART type it found.
    void Uart(const std::string& name, int type) {
        Node(name);
        fs::create_directories(root_ / "sys" / name / "device");
        WriteFile(root_ / "sys" / name / "type", std::to_string(type) + "\n");
    }
    std::string Dev(const std::string& name) const { return (root_ / "dev" / name).string(); }
    void UserMap(const std::string& text) { WriteFile(root_ / "portmap", text); }

    // Keeps the order of EnumeratePorts, so comparing the result checks the sorting as well as the
    // contents.
    static std::vector<std::pair<std::string, std::string>> NamesAndDevices() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : EnumeratePorts())
            out.emplace_back(p.name, p.device);
        return out;
    }

    // Must stay the first member: members are initialised in declaration order, and the three
    // below build their values from it.
    fs::path root_;
    ScopedEnv dev_;
    ScopedEnv sysfs_;
    ScopedEnv portmap_;
};

TEST(PortMap, ComNames) {
    // Letter case does not matter and at least one digit must follow, with nothing before or
    // after. COM0 counts as a name here.
    const std::pair<const char*, bool> cases[] = {
        {"COM1", true},   {"com12", true},  {"CoM0", true},        {"COM", false},
        {"COMX", false},  {"COM1a", false}, {"/dev/ttyS0", false}, {"LPT1", false},
        {" COM1", false}, {"COM-1", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(IsComName(name), expected) << name;
}

TEST_F(PortMapTree, DiscoveryNumbersUartsByIndexAndTheRestAboveThem) {
    Uart("ttyS0", 4);
    Uart("ttyS1", 0);  // PORT_UNKNOWN: no UART behind the node
    Uart("ttyS2", 4);
    Node("ttyS5");  // no sysfs device
    Node("ttyS6");  // a sysfs device but no type and no TIOCGSERIAL: cannot tell, skipped
    fs::create_directories(root_ / "sys" / "ttyS6" / "device");
    // Kinds are numbered in the order USB, ACM, AMA, rfcomm, and by numeric index within a kind,
    // so ttyUSB2 comes before ttyUSB10 although text order would reverse them. The last four names
    // have no index or are no serial kind and get no number.
    for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyAMA0", "rfcomm0", "ttyUSB",
                          "ttyUSBx", "tty0", "console"})
        Node(n);

    // A UART ttyS<k> becomes COM<k+1>: ttyS0 is COM1 and ttyS2 is COM3. The others start above the
    // highest number in use, 3 + 1 = 4, so the gap at COM2 is not filled.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"COM1", Dev("ttyS0")},    {"COM3", Dev("ttyS2")},   {"COM4", Dev("ttyUSB2")},
        {"COM5", Dev("ttyUSB10")}, {"COM6", Dev("ttyACM0")}, {"COM7", Dev("ttyAMA0")},
        {"COM8", Dev("rfcomm0")},
    };
    EXPECT_EQ(NamesAndDevices(), expected);
    std::string device;
    EXPECT_TRUE(ResolveComName("com5", &device));
    EXPECT_EQ(device, Dev("ttyUSB10"));
    // COM2 is the gap left by ttyS1, and COM9 is one past the last number given out.
    EXPECT_FALSE(ResolveComName("COM2", &device));
    EXPECT_FALSE(ResolveComName("COM9", &device));
}

TEST_F(PortMapTree, DescriptionsComeFromSysfs) {
    Node("ttyUSB0");
    Node("ttyACM0");
    fs::create_directories(root_ / "sys" / "ttyUSB0" / "device");
    WriteFile(root_ / "sys" / "ttyUSB0" / "product", "FT232R USB UART\n");
    const auto ports = EnumeratePorts();
    ASSERT_EQ(ports.size(), 2u);
    // The newline of the sysfs file is stripped. Without a product file the text falls back to a
    // fixed one.
    EXPECT_EQ(ports[0].description, "FT232R USB UART");
    EXPECT_EQ(ports[1].description, "serial port");
    EXPECT_FALSE(ports[0].isVirtual);
}

TEST_F(PortMapTree, VirtualPortsComeFirstThenTheUserFileThenDiscovery) {
    Uart("ttyS0", 4);  // would be COM1: taken by the user file
    Uart("ttyS2", 4);  // COM3: taken by a virtual port
    Node("ttyUSB0");   // mapped by the user file as COM9, so not numbered again
    Node("ttyACM0");   // the next number above every one in use
    UserMap("COM1=/dev/user-one\nCOM3=/dev/loses-to-virtual\nCOM9=" + Dev("ttyUSB0") +
            "\nCOM4=VPAIR-B\n");
    VirtualNullModem pair("COM3", "VPAIR-B");
    VirtualLoopback plug("VPLUG");

    const auto ports = EnumeratePorts();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : ports)
        got.emplace_back(p.name, p.device);
    // ttyS0 and ttyS2 lose their numbers and are left out, not renumbered. The highest number in
    // use is 9, so ttyACM0 gets COM10. VPAIR-B is listed only under its mapped name COM4, while
    // VPLUG, which has no COM name, keeps its own and sorts last.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"COM1", "/dev/user-one"}, {"COM3", "COM3"},          {"COM4", "VPAIR-B"},
        {"COM9", Dev("ttyUSB0")},  {"COM10", Dev("ttyACM0")}, {"VPLUG", "VPLUG"},
    };
    EXPECT_EQ(got, expected);
    std::map<std::string, PortEntry> byName;
    for (const auto& p : ports)
        byName[p.name] = p;
    EXPECT_TRUE(byName["COM3"].isVirtual);
    EXPECT_TRUE(byName["COM4"].isVirtual);
    EXPECT_TRUE(byName["VPLUG"].isVirtual);
    EXPECT_FALSE(byName["COM1"].isVirtual);
    // Virtual ports keep their own description, also under a name the user file gave them.
    std::map<std::string, std::string> virtualDescriptions;
    for (const auto& v : ListVirtualPorts())
        virtualDescriptions[v.name] = v.description;
    // Indexing a map with a missing key yields an empty string, so without this check two missing
    // descriptions would compare as equal.
    EXPECT_FALSE(virtualDescriptions["COM3"].empty());
    EXPECT_EQ(byName["COM3"].description, virtualDescriptions["COM3"]);
    EXPECT_EQ(byName["COM4"].description, virtualDescriptions["VPAIR-B"]);
}

TEST_F(PortMapTree, MalformedUserLinesAreIgnored) {
    UserMap(
        "# ports of the lab bench\n"
        "garbage\n"
        "COMX=/dev/a\n"
        "COM9=\n"
        "=/dev/b\n"
        "LPT1=/dev/lp0\n"
        "  com07 = /dev/seven   # trailing comment\n"
        "COM7=/dev/duplicate\n"
        "COM2=/dev/two\r\n");
    // Two lines survive, sorted by number and not by their place in the file. com07 becomes COM7
    // with spaces and comment removed, the first line for a number wins over the later duplicate,
    // and the carriage return is not part of /dev/two.
    const std::vector<std::pair<std::string, std::string>> expected = {{"COM2", "/dev/two"},
                                                                       {"COM7", "/dev/seven"}};
    EXPECT_EQ(NamesAndDevices(), expected);
}

TEST_F(PortMapTree, ComNameOpensTheMappedDevice) {
    sktest::PtyPair pty;
    UserMap("COM42=" + pty.SlavePath() + "\n");
    const HANDLE h = CreateFileW("COM42", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    // The handle reports the device behind the name, not COM42 itself.
    EXPECT_EQ(GetDevicePath(h), pty.SlavePath());
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(CreateFileW("COM43", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PortMap, UserFileLocation) {
    // An empty optional stands for an unset variable. SKCOMM_PORTMAP is taken as it is, then
    // XDG_CONFIG_HOME, then .config under HOME. A relative XDG_CONFIG_HOME is passed over, as in
    // the last row.
    struct Case {
        std::optional<std::string> portmap, xdg, home;
        std::string expected;
    } cases[] = {
        {"/etc/my-ports", "/x", "/h", "/etc/my-ports"},
        {std::nullopt, "/x", "/h", "/x/skcomm/portmap"},
        {std::nullopt, std::nullopt, "/h", "/h/.config/skcomm/portmap"},
        {std::nullopt, "relative", "/h", "/h/.config/skcomm/portmap"},
    };
    for (const auto& c : cases) {
        ScopedEnv portmap("SKCOMM_PORTMAP", c.portmap);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(UserPortMapPath(), c.expected);
    }
}

}  // namespace
