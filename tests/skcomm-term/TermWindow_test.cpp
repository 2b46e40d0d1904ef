// The window of skcomm-term end to end on pseudo-terminals: text both ways, ZMODEM both ways
// with lrzsz (a download started by the sender's start alone), a lost device, a device that
// is missing or busy, the settings kept between runs, capture, the emulations, and a modem.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/skcomm-term/AutoReceive.h"
#include "apps/skcomm-term/ScreenDump.h"
#include "apps/skcomm-term/TermWindow.h"
#include "platform/VirtualPorts.h"
#include "sim/ModemPeers.h"
#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/Pty.h"
#include "support/TempFiles.h"
#include "terminal/SkANSIEmulation.h"

namespace {

using namespace std::chrono_literals;
using sktest::PumpUntil;

// Lines of the terminal's screen, top first (ScreenAsText, trailing blanks kept).
bool ScreenHas(const skcomm::TSkTerminal& terminal, const std::string& text) {
    return skterm::ScreenAsText(terminal).find(text) != std::string::npos;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            FAIL() << "write: " << std::strerror(errno);
    }
}

class TermWindowTest : public ::testing::Test {
  protected:
    TermWindowTest() : folder_("skcomm-term-window") {
        pty_.emplace();
        pty_->MakeRaw();
        received_ = folder_.Path() / "received";
        std::filesystem::create_directory(received_);
    }

    // The window on the pseudo-terminal (or on the options as given), shown.
    skterm::TermWindow& Open(skterm::TermOptions options = {}, bool onPty = true) {
        if (onPty && !options.port)
            options.port = pty_->SlavePath();
        if (!options.receiveDir)
            options.receiveDir = received_.string();
        window_.reset();  // the window before lets the port go first
        window_ = std::make_unique<skterm::TermWindow>(options, SettingsFile());
        window_->show();
        return *window_;
    }
    std::string SettingsFile() const { return folder_.File("term.ini"); }
    skterm::TermWindow& W() { return *window_; }
    int Master() const { return pty_->MasterFd(); }

    sktest::TempDir folder_;
    std::filesystem::path received_;
    std::optional<sktest::PtyPair> pty_;
    std::unique_ptr<skterm::TermWindow> window_;
};

TEST_F(TermWindowTest, ShowsTheLineAndSendsWhatIsTyped) {
    // The ANSI emulation sends Enter as CR LF (the VT emulation sends CR, as a terminal's Enter).
    skterm::TermOptions options;
    options.emulation = "ansi";
    Open(options);
    ASSERT_TRUE(W().Comm().Active()) << W().StatusText().toStdString();
    EXPECT_FALSE(W().StatusIsError());
    EXPECT_NE(W().StatusText().toStdString().find(pty_->SlavePath() + ": open"), std::string::npos);

    WriteAll(Master(), "hello from the line\r\n\x1b[31mred\x1b[m\r\n");
    ASSERT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "red"); }))
        << skterm::ScreenAsText(W().Terminal());
    EXPECT_TRUE(ScreenHas(W().Terminal(), "hello from the line"));
    // The ANSI emulation read the colour, and its sequence is not on the screen.
    EXPECT_FALSE(ScreenHas(W().Terminal(), "[31m"));

    // Typed keys go out, Enter as CR LF; with local echo they show in the window as well.
    W().SetLocalEcho(true);
    QTest::keyClicks(W().Terminal().Widget(), "ping");
    QTest::keyClick(W().Terminal().Widget(), Qt::Key_Return);
    std::string sent;
    ASSERT_TRUE(PumpUntil([&] {
        sent += sktest::ReadUpTo(Master(), 6 - sent.size(), 10);
        return sent.size() >= 6;
    }));
    EXPECT_EQ(sent, "ping\r\n");
    EXPECT_TRUE(ScreenHas(W().Terminal(), "ping"));
}

TEST_F(TermWindowTest, ZmodemFromTheOtherSideLandsInTheFolderByItself) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    const std::string data = sktest::RandomBytes(100 * 1024, 7);
    sktest::WriteFile(folder_.Path() / "sent.bin", data);
    Open();
    ASSERT_TRUE(W().Comm().Active());
    WriteAll(Master(), "before the transfer\r\n");
    ASSERT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "before the transfer"); }));
    {
        sktest::LrzszProcess sz("sz", {"-q", "sent.bin"}, Master(), folder_.Path().string());
        ASSERT_TRUE(PumpUntil([&] { return W().LastTransferCode().has_value(); }, 90s))
            << sz.Log() << "\n"
            << skterm::ScreenAsText(W().Terminal());
        EXPECT_EQ(*W().LastTransferCode(), skcomm::tcSuccess) << W().LastTransferSummary();
    }
    EXPECT_EQ(sktest::ReadFile(received_ / "sent.bin"), data);
    EXPECT_FALSE(W().TransferRunning());
    // The transfer's bytes did not reach the screen, and the terminal has the line again.
    EXPECT_FALSE(ScreenHas(W().Terminal(), "B0100"));
    EXPECT_NE(W().StatusText().toStdString().find("ZMODEM receive: transfer completed"),
              std::string::npos);
    WriteAll(Master(), "after the transfer\r\n");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "after the transfer"); }));
}

TEST_F(TermWindowTest, ADownloadThatCannotStartCancelsTheSender) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::WriteFile(folder_.Path() / "sent.bin", "data");
    skterm::TermOptions options;
    options.receiveDir = (folder_.Path() / "gone").string();
    Open(options);
    ASSERT_TRUE(W().Comm().Active());
    sktest::LrzszProcess sz("sz", {"-q", "sent.bin"}, Master(), folder_.Path().string());
    ASSERT_TRUE(PumpUntil([&] { return W().StatusIsError(); }, 30s));
    EXPECT_NE(W().StatusText().toStdString().find("cannot store files in"), std::string::npos)
        << W().StatusText().toStdString();
    // Told at once, sz gives up instead of asking again for its timeouts.
    EXPECT_TRUE(PumpUntil([&] { return sz.WaitForExit(0ms); }, 30s)) << sz.Log();
    EXPECT_FALSE(sz.ExitedCleanly());
    EXPECT_FALSE(W().TransferRunning());
}

TEST_F(TermWindowTest, SendsByZmodemWithProgress) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    const std::string data = sktest::RandomBytes(64 * 1024, 3);
    const std::filesystem::path file = folder_.Path() / "upload.bin";
    sktest::WriteFile(file, data);
    const std::filesystem::path into = folder_.Path() / "rz";
    std::filesystem::create_directory(into);
    Open();
    ASSERT_TRUE(W().Comm().Active());
    sktest::LrzszProcess rz("rz", {"-q"}, Master(), into.string());
    skterm::TransferRequest request;
    request.protocol = skterm::Protocol::ZModem;
    request.mode = skcomm::tmUpload;
    request.files = {file.string()};
    ASSERT_TRUE(W().StartTransfer(request)) << W().StatusText().toStdString();
    // A second one is refused while the first runs.
    EXPECT_FALSE(W().StartTransfer(request));
    ASSERT_NE(W().Transfer(), nullptr);
    skterm::TransferDialog& dialog = W().Transfer()->Dialog();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(PumpUntil([&] { return W().LastTransferCode().has_value(); }, 90s)) << rz.Log();
    EXPECT_EQ(*W().LastTransferCode(), skcomm::tcSuccess) << W().LastTransferSummary();
    EXPECT_TRUE(PumpUntil([&] { return sktest::ReadFile(into / "upload.bin") == data; }, 10s));
    EXPECT_NE(dialog.FileText().toStdString().find("upload.bin"), std::string::npos);
    EXPECT_EQ(dialog.BytesText().toStdString(), "65536 of 65536");
    EXPECT_EQ(dialog.ResultText().toStdString(), "ZMODEM send: transfer completed");
}

TEST_F(TermWindowTest, ARefusedTransferSaysWhyAndKeepsTheTerminal) {
    Open();
    skterm::TransferRequest request;
    request.protocol = skterm::Protocol::YModem;
    request.mode = skcomm::tmDownload;
    request.folder = (folder_.Path() / "no-such-folder").string();
    EXPECT_FALSE(W().StartTransfer(request));
    EXPECT_TRUE(W().StatusIsError());
    EXPECT_NE(W().StatusText().toStdString().find("cannot store files in"), std::string::npos);
    request.mode = skcomm::tmUpload;
    request.files = {(folder_.Path() / "missing.txt").string()};
    EXPECT_FALSE(W().StartTransfer(request));
    EXPECT_NE(W().StatusText().toStdString().find("cannot read"), std::string::npos);
    EXPECT_FALSE(W().TransferRunning());
    WriteAll(Master(), "still here\r\n");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "still here"); }));
}

TEST_F(TermWindowTest, ADeviceThatGoesAwayIsReportedAndClosed) {
    Open();
    ASSERT_TRUE(W().Comm().Active());
    pty_.reset();  // the other side hangs up: the slave reports the line gone
    ASSERT_TRUE(PumpUntil([&] { return !W().Comm().Active(); }, 20s))
        << W().StatusText().toStdString();
    EXPECT_TRUE(W().StatusIsError());
    EXPECT_NE(W().StatusText().toStdString().find("Lost device"), std::string::npos)
        << W().StatusText().toStdString();
    EXPECT_TRUE(ScreenHas(W().Terminal(), "Lost device"));
}

TEST_F(TermWindowTest, AMissingOrBusyDeviceIsShownNotRaised) {
    skcomm::TSkComm holder(nullptr);
    holder.SetDeviceName(pty_->SlavePath());
    holder.Open();
    struct Case {
        std::string port;
        std::string says;
    };
    const Case cases[] = {
        {(folder_.Path() / "ttyNothing").string(), "ttyNothing"},
        {pty_->SlavePath(), pty_->SlavePath()},  // held by another program
    };
    for (const Case& c : cases) {
        skterm::TermOptions options;
        options.port = c.port;
        Open(options);
        EXPECT_FALSE(W().Comm().Active()) << c.port;
        EXPECT_TRUE(W().StatusIsError()) << c.port;
        EXPECT_NE(W().StatusText().toStdString().find(c.says), std::string::npos)
            << W().StatusText().toStdString();
        EXPECT_TRUE(ScreenHas(W().Terminal(), "***")) << c.port;
    }
    holder.Close();
    EXPECT_TRUE(W().OpenPort()) << W().StatusText().toStdString();
    EXPECT_FALSE(W().StatusIsError());
}

TEST_F(TermWindowTest, KeepsItsSettingsBetweenRuns) {
    skterm::TermOptions first;
    first.emulation = "tty";
    first.settings.baud = 19200;
    first.settings.parity = skcomm::paEven;
    Open(first);
    W().SetLocalEcho(true);
    W().SetAutoReceive(false);
    W().close();
    window_.reset();

    // No port, no options: the stored ones.
    Open({}, false);
    EXPECT_TRUE(W().Comm().Active()) << W().StatusText().toStdString();
    EXPECT_EQ(W().Comm().DeviceName(), pty_->SlavePath());
    EXPECT_EQ(W().Comm().Baudrate(), skcomm::br19200);
    EXPECT_EQ(W().Comm().Parity(), skcomm::paEven);
    EXPECT_EQ(W().EmulationName(), "tty");
    EXPECT_TRUE(W().Terminal().LocalEcho());
    EXPECT_EQ(W().ReceiveFolder(), received_.string());
    // The port's record is the comm component's own.
    const std::string ini = sktest::ReadFile(SettingsFile());
    EXPECT_NE(ini.find("[Port]\nBAUDRATE=9\nPARITY=2\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("FLAG=1\n"), std::string::npos) << ini;

    // The options win over what is stored.
    W().close();
    skterm::TermOptions third;
    third.emulation = "ansi";
    third.settings.baud = 57600;
    Open(third);
    EXPECT_EQ(W().Comm().Baudrate(), skcomm::br57600);
    EXPECT_EQ(W().EmulationName(), "ansi");
}

TEST_F(TermWindowTest, CapturesNewOrAppended) {
    Open();
    ASSERT_TRUE(W().Comm().Active());
    const std::string file = folder_.File("capture.log");
    for (const bool append : {true, false}) {
        sktest::WriteFile(file, "old|");
        ASSERT_TRUE(W().StartCapture(file, append));
        WriteAll(Master(), append ? "one\r\n" : "two\r\n");
        const std::string expected = append ? "old|one\r\n" : "two\r\n";
        EXPECT_TRUE(PumpUntil([&] { return sktest::ReadFile(file) == expected; }))
            << sktest::ReadFile(file);
        W().StopCapture();
        EXPECT_FALSE(W().Terminal().Capture());
    }
    // Appending to a file that is not there yet starts it; a folder that is not there is said.
    const std::string fresh = folder_.File("fresh.log");
    ASSERT_TRUE(W().StartCapture(fresh, true));
    WriteAll(Master(), "x");
    EXPECT_TRUE(PumpUntil([&] { return sktest::ReadFile(fresh) == "x"; }));
    EXPECT_FALSE(W().StartCapture(folder_.File("none/cap.log"), false));
    EXPECT_NE(W().StatusText().toStdString().find("Cannot capture to"), std::string::npos);

    // A file that takes no more: said once, capture stops, and the line is shown again.
    ASSERT_TRUE(W().StartCapture("/dev/full", false));
    WriteAll(Master(), "lost block");
    ASSERT_TRUE(PumpUntil([&] { return !W().Terminal().Capture(); }))
        << W().StatusText().toStdString();
    EXPECT_TRUE(W().StatusIsError());
    EXPECT_NE(W().StatusText().toStdString().find("/dev/full"), std::string::npos);
    EXPECT_NE(W().StatusText().toStdString().find("(capture stopped)"), std::string::npos);
    WriteAll(Master(), "shown again");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "shown again"); }));
}

TEST_F(TermWindowTest, EmulationsAreSwitchedFromTheMenu) {
    Open();
    QMenu* terminal = W().MenuNamed(QStringLiteral("Terminal"));
    ASSERT_NE(terminal, nullptr);
    QMenu* emulations = nullptr;
    for (QAction* a : terminal->actions()) {
        if (a->menu() != nullptr)
            emulations = a->menu();
    }
    ASSERT_NE(emulations, nullptr);
    QAction* tty = nullptr;
    for (QAction* a : emulations->actions()) {
        if (a->data().toString() == QStringLiteral("tty"))
            tty = a;
    }
    ASSERT_NE(tty, nullptr);
    EXPECT_EQ(W().EmulationName(), skterm::kDefaultEmulation);
    tty->trigger();
    EXPECT_EQ(W().EmulationName(), "tty");
    EXPECT_TRUE(tty->isChecked());
    // The TTY emulation shows the escape byte (its picture) and the sequence's text.
    WriteAll(Master(), "\x1b[31mX\r\n");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "\xe2\x90\x9b[31mX"); }))
        << skterm::ScreenAsText(W().Terminal());
}

TEST_F(TermWindowTest, DialsAndHangsUpThroughTheModem) {
    sksim::PtyModemPeer peer;
    skterm::TermOptions options;
    options.port = peer.DevicePath();
    Open(options, false);
    ASSERT_TRUE(W().Comm().Active()) << W().StatusText().toStdString();
    W().Dial("5551234");
    ASSERT_TRUE(PumpUntil(
        [&] { return W().StatusText().startsWith(QStringLiteral("Connected: CONNECT")); }, 20s))
        << W().StatusText().toStdString();
    EXPECT_TRUE(peer.Modem().OnLine());
    // The far party echoes what it is sent.
    QTest::keyClicks(W().Terminal().Widget(), "echo me");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "echo me"); }, 10s))
        << skterm::ScreenAsText(W().Terminal());
    W().HangUp();
    EXPECT_TRUE(PumpUntil([&] { return W().StatusText() == QStringLiteral("Hung up"); }, 20s))
        << W().StatusText().toStdString();
    EXPECT_FALSE(peer.Modem().OnLine());
}

// Runs `action` (which shows a modal dialog) and acts on the dialog with `drive` once it is up; a
// dialog still open 20 s later is closed and the test fails.
void WithModalDialog(const std::function<void()>& action,
                     const std::function<void(QDialog&)>& drive) {
    bool driven = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d == nullptr || !d->isVisible() || driven)
            return;
        driven = true;
        poll.stop();
        drive(*d);
    });
    poll.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the dialog was still open";
        if (QWidget* d = QApplication::activeModalWidget())
            d->close();
    });
    watchdog.start(20000);
    action();
    EXPECT_TRUE(driven);
}

// The port dialog from the window, with virtual ports COM1 and COM3 as the system's only ports.
class TermWindowConfigureTest : public TermWindowTest {
  protected:
    TermWindowConfigureTest()
        : registry_("SKCOMM_REGISTRY_DIR", folder_.File("registry")),
          devDir_("SKCOMM_DEV_DIR", folder_.File("dev")),
          sysfsDir_("SKCOMM_SYSFS_TTY_DIR", folder_.File("sys")),
          portMap_("SKCOMM_PORTMAP", folder_.File("portmap")),
          com1_("COM1"),
          com3_("COM3") {}

    // Configure with the dialog: the baud-rate entry `rate` and port entry `port` chosen, OK.
    void Configure(int port, int rate) {
        WithModalDialog([&] { W().ConfigurePort(); },
                        [&](QDialog& d) {
                            auto* ports = d.findChild<QComboBox*>(QStringLiteral("COMPORTS"));
                            auto* rates = d.findChild<QComboBox*>(QStringLiteral("BAUDRATES"));
                            auto* ok = d.findChild<QPushButton*>(QStringLiteral("Button1"));
                            ASSERT_TRUE(ports && rates && ok);
                            // Shown closed: the dialog cannot write to an open port.
                            EXPECT_FALSE(W().Comm().Active());
                            EXPECT_EQ(ports->currentIndex(), 0);
                            ports->setCurrentIndex(port);
                            rates->setCurrentIndex(rate);
                            QTest::mouseClick(ok, Qt::LeftButton);
                        });
    }

    sktest::ScopedEnv registry_;
    sktest::ScopedEnv devDir_;
    sktest::ScopedEnv sysfsDir_;
    sktest::ScopedEnv portMap_;
    skos::VirtualLoopback com1_;
    skos::VirtualLoopback com3_;
};

TEST_F(TermWindowConfigureTest, KeepsADeviceTheListDoesNotHoldUnlessAnotherIsChosen) {
    Open();
    ASSERT_TRUE(W().Comm().Active());
    Configure(0, 9);  // the first entry left as it was shown; 19200 bit/s
    EXPECT_TRUE(W().Comm().Active()) << W().StatusText().toStdString();
    EXPECT_EQ(W().Comm().DeviceName(), pty_->SlavePath());
    EXPECT_EQ(W().Comm().Baudrate(), skcomm::br19200);
    EXPECT_NE(sktest::ReadFile(SettingsFile()).find("BAUDRATE=9\n"), std::string::npos);
    WriteAll(Master(), "pty still\r\n");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "pty still"); }));

    Configure(1, 7);  // COM3, 9600 bit/s: the loopback plug answers what is typed
    EXPECT_TRUE(W().Comm().Active()) << W().StatusText().toStdString();
    EXPECT_EQ(W().Comm().DeviceName(), "COM%d");
    EXPECT_EQ(W().Comm().PortNum(), 3);
    EXPECT_NE(W().StatusText().toStdString().find("COM3 (COM3): open"), std::string::npos)
        << W().StatusText().toStdString();
    QTest::keyClicks(W().Terminal().Widget(), "loop");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHas(W().Terminal(), "loop"); }));
}

// The filter alone: text around a start that is not one reaches the screen whole, also when the
// stream pauses inside it; a real start keeps the bytes after it for the download.
TEST(AutoReceiveFilterTest, PassesTextAndKeepsTheTransfer) {
    skcomm::TSkTerminal terminal(nullptr);
    skcomm::TSkTTYEmulation tty(nullptr);
    skterm::TAutoReceiveFilter filter(nullptr);
    terminal.SetEmulation(&filter);
    filter.SetInner(&tty);
    int starts = 0;
    filter.SetOnStart([&] { ++starts; });

    const auto feed = [&](const std::string& bytes) {
        filter.DataArrived(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    };
    feed("say rz\r");
    feed(
        "**\x18"
        "B0");  // a header begins, then the stream pauses
    EXPECT_FALSE(ScreenHas(terminal, "**"));
    ASSERT_TRUE(PumpUntil([&] { return ScreenHas(terminal, "**"); }, 5s))
        << skterm::ScreenAsText(terminal);
    EXPECT_EQ(starts, 0);

    // "rz" CR, then a hex ZRQINIT as sz sends it (CRC of 00 00 00 00 00 is 0).
    feed(
        "rz\r**\x18"
        "B00000000000000\r\x8a\x11tail");
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(filter.Started());
    feed("more");
    EXPECT_EQ(filter.TakeTransferBytes(), "\r\x8a\x11tailmore");
    EXPECT_FALSE(ScreenHas(terminal, "tail"));
    filter.Rearm();
    feed("text again");
    EXPECT_TRUE(ScreenHas(terminal, "text again"));

    // Switched off, a start is only text.
    filter.SetEnabled(false);
    feed(
        "rz\r**\x18"
        "B00000000000000\r\n");
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(ScreenHas(terminal, "B00000000000000"));
    terminal.SetEmulation(nullptr);
}

}  // namespace
