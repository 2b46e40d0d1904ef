// skcomm ports over a fake device tree: $SKCOMM_DEV_DIR and $SKCOMM_SYSFS_TTY_DIR point at a
// temporary /dev and /sys/class/tty laid out as the kernel lays them out, with a USB serial
// adapter, a USB modem (ACM) and a UART, and their /dev/serial/by-id links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/Program.h"
#include "support/TempFiles.h"

namespace {

namespace fs = std::filesystem;

// Every test gets a fresh temporary tree, filled by the constructor before the test body runs the
// program, which finds it through the environment variables set here. The expected texts are built
// from the same root with Dev(), so they hold wherever the temporary folder lands.
class PortsTree : public ::testing::Test {
  protected:
    // The three initializers read root_, which works because root_ is declared before them. The
    // port map path names a file that nothing here creates, so the COM numbers the tests expect
    // follow from the tree alone.
    PortsTree()
        : dev_("SKCOMM_DEV_DIR", (root_.Path() / "dev").string()),
          sysfs_("SKCOMM_SYSFS_TTY_DIR", (root_.Path() / "sys/class/tty").string()),
          portmap_("SKCOMM_PORTMAP", (root_.Path() / "no-portmap").string()) {
        // The USB device of a ttyUSB is two levels above the tty's device link (port, then
        // interface); that of a ttyACM one level (the interface).
        Usb("usb1/1-1", "0403", "6001", "A50285BI", "FTDI", "FT232R USB UART");
        // The link ends at usb1/1-1/1-1:1.0/ttyUSB0: one level up is the interface 1-1:1.0, two
        // levels up is usb1/1-1, where Usb() has just put the attributes.
        Tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
        ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
        Usb("usb1/1-2", "2341", "0043", "75735303", "Arduino \"LLC\"", "Uno\x01");
        Tty("ttyACM0", "usb1/1-2/1-2:1.0");
        ById("usb-Arduino_LLC_Uno_75735303-if00", "ttyACM0");
        // A UART the kernel found (type 4: 16550A), and a ttyS without one.
        Tty("ttyS0", "platform/serial8250/tty/ttyS0");
        // The type file goes into the class folder, beside the device link, not into the folder
        // the link leads to.
        sktest::WriteFile(root_.Path() / "sys/class/tty/ttyS0/type", "4\n");
        Tty("ttyS1", "platform/serial8250/tty/ttyS1");
        sktest::WriteFile(root_.Path() / "sys/class/tty/ttyS1/type", "0\n");
    }

    // A USB device's folder under sys/devices with its attributes.
    void Usb(const std::string& path, const std::string& vendor, const std::string& product,
             const std::string& serial, const std::string& maker, const std::string& name) {
        const fs::path d = root_.Path() / "sys/devices" / path;
        // The values end in a newline, as sysfs attributes do. The expected listings have none
        // inside a value, so the program has to strip it.
        sktest::WriteFile(d / "idVendor", vendor + "\n");
        sktest::WriteFile(d / "idProduct", product + "\n");
        sktest::WriteFile(d / "serial", serial + "\n");
        sktest::WriteFile(d / "manufacturer", maker + "\n");
        sktest::WriteFile(d / "product", name + "\n");
    }
    // A tty: its node in dev, its class folder with the device link to `device`.
    void Tty(const std::string& name, const std::string& device) {
        // The node is an empty regular file, not a character device, so a listing must not depend
        // on opening it as a serial port.
        sktest::WriteFile(root_.Path() / "dev" / name, "");
        const fs::path target = root_.Path() / "sys/devices" / device;
        fs::create_directories(target);
        const fs::path cls = root_.Path() / "sys/class/tty" / name;
        fs::create_directories(cls);
        // The link is relative, as in sysfs: from sys/class/tty/ttyUSB0 it reads
        // ../../../devices/usb1/1-1/1-1:1.0/ttyUSB0. The class folder must exist before the link
        // can be made in it.
        fs::create_directory_symlink(fs::relative(target, cls), cls / "device");
    }
    void ById(const std::string& link, const std::string& name) {
        const fs::path folder = root_.Path() / "dev/serial/by-id";
        fs::create_directories(folder);
        // A relative target is resolved from the link's own folder, so two levels up from
        // dev/serial/by-id is dev, and ../../ttyUSB0 is the node Tty() wrote.
        fs::create_symlink("../../" + name, folder / link);
    }
    std::string Dev(const std::string& name) const {
        return (root_.Path() / "dev" / name).string();
    }

    // Keep this first: members are built in the order of their declaration and destroyed in
    // reverse, so the folder exists before the variables name it and outlives them.
    sktest::TempDir root_{"skcomm-ports"};
    sktest::ScopedEnv dev_;
    sktest::ScopedEnv sysfs_;
    sktest::ScopedEnv portmap_;
};

// The UART comes first, then ttyUSB0, then ttyACM0. That is neither the order in which the fixture
// makes them nor the alphabetical one, so the COM numbers pin the program's own sorting.
TEST_F(PortsTree, ListsEachDeviceWithItsByIdNameAndUsbIdentity) {
    const sktest::RunResult r = sktest::RunSkcomm("ports");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string usb = Dev("ttyUSB0"), acm = Dev("ttyACM0"), uart = Dev("ttyS0");
    // The device column is as wide as the longest path. ttyUSB0 and ttyACM0 are equally long, and
    // ttyS0 is two characters shorter, so its row gets two more spaces.
    const int width = static_cast<int>(usb.size());
    const auto row = [&](const std::string& name, const std::string& device,
                         const std::string& text) {
        std::string line = name;
        line.resize(8, ' ');
        std::string dev = device;
        dev.resize(static_cast<std::size_t>(width), ' ');
        return line + dev + "  " + text + "\n";
    };
    const std::string expected =
        row("COM1", uart, "serial port") + row("COM2", usb, "FT232R USB UART") + "        by-id " +
        Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") +
        "\n        usb 0403:6001 serial \"A50285BI\" manufacturer \"FTDI\" product \"FT232R USB "
        "UART\"\n" +
        row("COM3", acm, "Uno?") + "        by-id " +
        Dev("serial/by-id/usb-Arduino_LLC_Uno_75735303-if00") +
        "\n        usb 2341:0043 serial \"75735303\" manufacturer \"Arduino \"LLC\"\" product "
        "\"Uno?\"\n";
    // The program's own virtual ports follow.
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    // The leading newline makes sure that VCOM1 starts a row of its own.
    EXPECT_NE(r.out.find("\nVCOM1 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ttyS1"), std::string::npos) << "a ttyS without a UART is no port";
}

TEST_F(PortsTree, JsonGivesTheSameForScripts) {
    const sktest::RunResult r = sktest::RunSkcomm("ports --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The UART has neither a by-id link nor a USB device above it, so both fields are null rather
    // than empty or left out. The text stops inside the entry of VCOM1, whose remaining fields are
    // not pinned here.
    const std::string expected =
        "[\n"
        "  {\"name\": \"COM1\", \"device\": \"" +
        Dev("ttyS0") +
        "\", \"description\": \"serial port\", \"virtual\": false, \"by_id\": null, "
        "\"usb\": null},\n"
        "  {\"name\": \"COM2\", \"device\": \"" +
        Dev("ttyUSB0") +
        "\", \"description\": \"FT232R USB UART\", \"virtual\": false, \"by_id\": \"" +
        Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") +
        "\", \"usb\": {\"vendor_id\": \"0403\", \"product_id\": \"6001\", \"serial\": "
        "\"A50285BI\", \"manufacturer\": \"FTDI\", \"product\": \"FT232R USB UART\"}},\n"
        "  {\"name\": \"COM3\", \"device\": \"" +
        Dev("ttyACM0") + "\", \"description\": \"Uno\\u0001\", \"virtual\": false, \"by_id\": \"" +
        Dev("serial/by-id/usb-Arduino_LLC_Uno_75735303-if00") +
        "\", \"usb\": {\"vendor_id\": \"2341\", \"product_id\": \"0043\", \"serial\": "
        "\"75735303\", \"manufacturer\": \"Arduino \\\"LLC\\\"\", \"product\": "
        "\"Uno\\u0001\"}},\n"
        "  {\"name\": \"VCOM1\", \"device\": \"VCOM1\",";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    // The array must still be closed properly after the virtual ports: the last four characters
    // are the brace, a newline, the bracket and a newline.
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "}\n]\n") << r.out;
}

TEST_F(PortsTree, AnUnknownArgumentIsRefusedWithTheUsage) {
    // With true, standard error is joined to r.out, which is where the refusal and the usage are
    // looked for. Status 2 stands for a wrong command line, as opposed to 1 for a port that fails.
    const sktest::RunResult r = sktest::RunSkcomm("ports --all", true);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("unexpected argument '--all'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usage: skcomm ports [--json]"), std::string::npos) << r.out;
}

}  // namespace
