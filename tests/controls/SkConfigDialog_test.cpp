// The port configuration dialog driven through its widgets: what it shows of a comm component,
// what it writes back on OK, and what Cancel, Escape, closing and an open port leave alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/SkConfigDialog.h"
#include "core/SkConst.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/TempFiles.h"
#include "support/widgets/WidgetTest.h"

namespace {

using namespace skcomm;

// The dialog's widgets, found by the names of its controls.
struct DialogWidgets {
    // A plain reference, good only as long as the form exists: Run makes the wrapper inside the
    // modal loop and drops it when drive returns.
    QDialog& dialog;

    // Both the object name and the class W have to match, so a control of another type counts as
    // missing. The exception is caught in Run, which records a failure and closes the dialog; a
    // null pointer used here would end the whole test program.
    template <class W>
    W& Find(const char* name) {
        W* w = dialog.findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr)
            throw std::runtime_error(std::string("no widget ") + name);
        return *w;
    }
    QComboBox& Ports() { return Find<QComboBox>("COMPORTS"); }
    QComboBox& Rates() { return Find<QComboBox>("BAUDRATES"); }
    QSpinBox& UserRate() { return Find<QSpinBox>("USERBAUDRATE"); }
    QPushButton& Ok() { return Find<QPushButton>("Button1"); }
    QPushButton& Cancel() { return Find<QPushButton>("Button2"); }
    // What the dialog shows of the selected entry's device (the label's text, also its hint).
    std::string Device() { return Find<QWidget>("PORTDEVICE").toolTip().toStdString(); }
    // The checked item of a radio group (-1: none).
    int Checked(const char* group) {
        // The number of buttons under the group serves as the loop's bound. The button itself is
        // fetched by its name, group plus underscore plus index, so the result is the number in
        // the name and not Qt's order of the children: a checked PARITYSETTING_2 gives 2.
        auto buttons = Find<QGroupBox>(group).findChildren<QRadioButton*>();
        for (int i = 0; i < buttons.size(); ++i) {
            if (Find<QRadioButton>((std::string(group) + "_" + std::to_string(i)).c_str())
                    .isChecked())
                return i;
        }
        return -1;
    }
    // Uses the same numbering as Checked. A simulated click, rather than setChecked, takes the
    // path of a user's click, including whatever the dialog has connected to it.
    void Check(const char* group, int item) {
        QTest::mouseClick(
            &Find<QRadioButton>((std::string(group) + "_" + std::to_string(item)).c_str()),
            Qt::LeftButton);
    }
    // Chooses an entry of a list with the keyboard, as a user does.
    void Choose(QComboBox& box, int index) {
        box.setFocus();
        // Home goes to entry 0 whatever was selected before, so the following Down keys count from
        // a known place: index 7 in the rate list ends on "9600".
        QTest::keyClick(&box, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(&box, Qt::Key_Down);
    }
    void Type(QSpinBox& spin, const char* text) {
        spin.setFocus();
        // With the old value selected, the first typed digit replaces it; otherwise the digits
        // would be added to what the box already shows.
        spin.selectAll();
        QTest::keyClicks(&spin, QString::fromLatin1(text));
    }
};

// A comm component's settings that the dialog reads and writes, for comparisons.
struct Settings {
    // Read and the expected value in OkWritesEveryChoiceInOrder fill these fields by position, so
    // a change of their order has to be made there too.
    TSkPortInt port;
    TSkBaudrate rate;
    std::int32_t userRate;
    TSkParity parity;
    TSkStopbits stopbits;
    TSkDatabits databits;
    TSkControlDtr dtr;
    TSkControlRts rts;
    bool xonOut;
    bool xonIn;
    // Defaulted, so a field added later takes part in the comparison without further code.
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Returns values, not references into the component: a snapshot taken before the dialog runs stays
// as it was while the component changes.
Settings Read(const TSkComm& c) {
    const TSkFlowControl& f = *c.FlowControl();
    return {c.PortNum(),  c.Baudrate(),   c.UserBaudrate(), c.Parity(),     c.Stopbits(),
            c.Databits(), f.ControlDtr(), f.ControlRts(),   f.XonXoffOut(), f.XonXoffIn()};
}

// Virtual ports COM1, COM3 and COM4 as the system's ports (and no others: no devices, no user
// mapping, a registry of its own).
class SkConfigDialogTest : public sktest::WidgetTest {
  protected:
    SkConfigDialogTest()
        : registry_("SKCOMM_REGISTRY_DIR", dir_.File("registry")),
          devDir_("SKCOMM_DEV_DIR", dir_.File("dev")),
          sysfsDir_("SKCOMM_SYSFS_TTY_DIR", dir_.File("sys")),
          portMap_("SKCOMM_PORTMAP", dir_.File("portmap")) {
        dialog.SetComm(&comm);
    }

    // Left to the tests and not done in the constructor, because one test needs a system without
    // ports. The ports exist as long as ports_ holds them.
    void AddPorts() {
        for (const char* name : {"COM1", "COM3", "COM4"})
            ports_.push_back(std::make_unique<skos::VirtualLoopback>(name));
    }

    // Runs Execute; `drive` acts on the dialog once it is shown (inside its modal loop). A
    // dialog still open 20 s later is closed, and the test fails.
    int Run(const std::function<void(DialogWidgets&)>& drive) {
        // Set once the callback has found the dialog. It keeps drive from running twice, and after
        // Execute it shows that the form really came up.
        bool driven = false;
        // Execute does not return before the dialog is closed, so code after it could not press a
        // button. A timer started beforehand fires inside the modal loop and can act there.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // While the form is not yet modal and visible, this tick does nothing and the next
            // one, 5 ms later, looks again.
            if (d == nullptr || !d->isVisible() || driven)
                return;
            // Both steps come before drive, since a tick that arrives while drive has events
            // processed would otherwise start it a second time.
            driven = true;
            poll.stop();
            DialogWidgets w{*d};
            try {
                drive(w);
            } catch (const std::exception& e) {
                // An exception must not pass through Qt's event delivery, so it ends here as a
                // test failure. Closing the dialog lets Execute return; without that the run would
                // hang until the watchdog.
                ADD_FAILURE() << e.what();
                d->close();
            }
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
        // An exception from Execute leaves Run at this point; the two timers are locals, so they
        // are destroyed and cannot fire with dangling captures.
        const int result = dialog.Execute();
        EXPECT_TRUE(driven);
        return result;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The directory exists before the variables that name paths in it, and the dialog
    // goes before the component it refers to, which goes before the virtual ports.
    sktest::TempDir dir_;
    sktest::ScopedEnv registry_;
    sktest::ScopedEnv devDir_;
    sktest::ScopedEnv sysfsDir_;
    sktest::ScopedEnv portMap_;
    std::vector<std::unique_ptr<skos::VirtualLoopback>> ports_;
    TSkComm comm{nullptr};
    TSkConfigDialog dialog{nullptr};
};

TEST_F(SkConfigDialogTest, OpensWithTheCommsPortOrTheFirst) {
    AddPorts();
    struct Case {
        TSkPortInt port;
        int selected;
    };
    // COM3 is the second entry, hence index 1. Port 7 is not in the list and 0 names no port, so
    // both fall back to index 0.
    for (const Case c : {Case{3, 1}, Case{7, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.port);
        comm.SetPortNum(c.port);
        // Taken after the port number is set: for port 7 the dialog shows COM1, and the comparison
        // at the end proves that this fallback is not written to the component.
        const Settings before = Read(comm);
        std::vector<std::string> entries;
        std::string device, hint;
        EXPECT_EQ(Run([&](DialogWidgets& w) {
                      for (int i = 0; i < w.Ports().count(); ++i)
                          entries.push_back(w.Ports().itemText(i).toStdString());
                      EXPECT_EQ(w.Ports().currentIndex(), c.selected);
                      device = w.Device();
                      hint = w.Ports()
                                 .itemData(w.Ports().currentIndex(), Qt::ToolTipRole)
                                 .toString()
                                 .toStdString();
                      EXPECT_TRUE(w.Ok().isEnabled());
                      QTest::keyClick(&w.dialog, Qt::Key_Escape);
                  }),
                  skfw::mrCancel);
        EXPECT_EQ(entries, (std::vector<std::string>{"COM1", "COM3", "COM4"}));
        // Which device an entry is: here the virtual loopback plug behind the COMn name.
        EXPECT_EQ(device, "virtual loopback plug");
        EXPECT_EQ(hint, device);
        EXPECT_EQ(Read(comm), before);
    }
}

TEST_F(SkConfigDialogTest, ShowsTheFramingOfTheComm) {
    AddPorts();
    comm.SetParity(paMark);
    comm.SetStopbits(sb15);
    comm.SetDatabits(db6);
    comm.SetBaudrate(br57600);
    EXPECT_EQ(Run([&](DialogWidgets& w) {
                  EXPECT_EQ(w.Rates().count(), 16);
                  EXPECT_EQ(w.Rates().itemText(0).toStdString(), "user");
                  EXPECT_EQ(w.Rates().itemText(15).toStdString(), "256000");
                  EXPECT_EQ(w.Rates().currentText().toStdString(), "57600");
                  EXPECT_FALSE(w.UserRate().isVisible());
                  // Checked returns a button number, which is compared directly with the
                  // enumerator. The buttons of a group therefore have to be numbered like the
                  // values of the enum.
                  EXPECT_EQ(w.Checked("PARITYSETTING"), paMark);
                  EXPECT_EQ(w.Checked("STOPBITS"), sb15);
                  EXPECT_EQ(w.Checked("DATABITS"), db6);
                  EXPECT_EQ(w.Checked("FLOWSETTING"), 0);
                  EXPECT_EQ(w.dialog.windowTitle().toStdString(), "COM port configuration");
                  EXPECT_EQ(w.dialog.size(), QSize(405, 269));
                  // For looking at it.
                  w.dialog.grab().save(QString::fromStdString(
                      (std::filesystem::temp_directory_path() / "config-dialog.png").string()));
                  // Closing the window without a button gives the same result as Cancel.
                  w.dialog.close();
              }),
              skfw::mrCancel);
}

TEST_F(SkConfigDialogTest, TheUserBaudRateIsShownOnlyForUser) {
    AddPorts();
    comm.SetUserBaudrate(12345);  // selects brUser
    ASSERT_EQ(comm.Baudrate(), brUser);
    EXPECT_EQ(Run([&](DialogWidgets& w) {
                  EXPECT_EQ(w.Rates().currentText().toStdString(), "user");
                  EXPECT_TRUE(w.UserRate().isVisible());
                  EXPECT_EQ(w.UserRate().value(), 12345);
                  // Entry 0 is "user", so the fixed rates start at 1 and entry 7 is 9600.
                  w.Choose(w.Rates(), 7);
                  EXPECT_EQ(w.Rates().currentText().toStdString(), "9600");
                  EXPECT_FALSE(w.UserRate().isVisible());
                  // Enter: the default button.
                  QTest::keyClick(&w.Rates(), Qt::Key_Return);
              }),
              skfw::mrOk);
    EXPECT_EQ(comm.Baudrate(), br9600);
    // A fixed rate also clears the user rate: the 12345 from above does not stay behind in the
    // component.
    EXPECT_EQ(comm.UserBaudrate(), 0);

    // The second run starts from what the first one wrote, 9600, and goes the other way: the box
    // for the user rate appears as soon as "user" is chosen.
    EXPECT_EQ(Run([&](DialogWidgets& w) {
                  w.Choose(w.Rates(), 0);
                  EXPECT_TRUE(w.UserRate().isVisible());
                  w.Type(w.UserRate(), "23456");
                  QTest::mouseClick(&w.Ok(), Qt::LeftButton);
              }),
              skfw::mrOk);
    EXPECT_EQ(comm.Baudrate(), brUser);
    EXPECT_EQ(comm.UserBaudrate(), 23456);
}

TEST_F(SkConfigDialogTest, FlowControlPrecedence) {
    AddPorts();
    struct Case {
        const char* name;
        TSkControlDtr dtr;
        TSkControlRts rts;
        bool xonOut, xonIn;
        // The number of the checked FLOWSETTING button: 0 is None, 1 is DTR/RTS, 2 is Xon/Xoff.
        int shown;
        // After OK without a change:
        TSkControlDtr dtrAfter;
        TSkControlRts rtsAfter;
        bool xonAfter;
    };
    // The dialog has one choice for four settings, so OK makes them uniform even if nothing was
    // touched. In the first row DTR and outgoing Xon/Xoff are on; button 1 is shown, and OK then
    // turns RTS on as well and Xon/Xoff off. In the third row one direction is on and OK turns on
    // both.
    const Case cases[] = {
        {"Xon/Xoff and DTR: DTR/RTS wins", dtrEnabled, rtsDisabled, true, false, 1, dtrEnabled,
         rtsEnabled, false},
        {"RTS enabled", dtrDisabled, rtsEnabled, false, false, 1, dtrEnabled, rtsEnabled, false},
        {"Xon/Xoff in one direction", dtrDisabled, rtsDisabled, false, true, 2, dtrDisabled,
         rtsDisabled, true},
        {"handshake modes show as None", dtrHandshake, rtsHandshake, false, false, 0, dtrDisabled,
         rtsDisabled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSkFlowControl& f = *comm.FlowControl();
        // The component is shared by the rows, so all four inputs are set anew and nothing is left
        // over from the row before.
        f.SetControlDtr(c.dtr);
        f.SetControlRts(c.rts);
        f.SetXonXoffOut(c.xonOut);
        f.SetXonXoffIn(c.xonIn);
        int shown = -1;
        EXPECT_EQ(Run([&](DialogWidgets& w) {
                      shown = w.Checked("FLOWSETTING");
                      QTest::mouseClick(&w.Ok(), Qt::LeftButton);
                  }),
                  skfw::mrOk);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(f.ControlDtr(), c.dtrAfter);
        EXPECT_EQ(f.ControlRts(), c.rtsAfter);
        EXPECT_EQ(f.XonXoffOut(), c.xonAfter);
        EXPECT_EQ(f.XonXoffIn(), c.xonAfter);
    }
}

TEST_F(SkConfigDialogTest, CancelEscapeAndClosingChangeNothing) {
    AddPorts();
    comm.SetPortNum(3);
    comm.SetBaudrate(br19200);
    comm.SetParity(paOdd);
    comm.FlowControl()->SetXonXoffIn(true);
    // Taken once for the three ways of leaving, so a value written by one of them would also show
    // in the rounds after it.
    const Settings before = Read(comm);
    const std::vector<std::pair<const char*, std::function<void(DialogWidgets&)>>> ways = {
        {"Cancel", [](DialogWidgets& w) { QTest::mouseClick(&w.Cancel(), Qt::LeftButton); }},
        {"Escape", [](DialogWidgets& w) { QTest::keyClick(&w.Rates(), Qt::Key_Escape); }},
        {"closing the window", [](DialogWidgets& w) { w.dialog.close(); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run([&](DialogWidgets& w) {
                      // These choices differ from the component's settings, for example COM4
                      // against COM3 and 115200 against 19200, so that a write on leaving could
                      // not go unnoticed.
                      w.Choose(w.Ports(), 2);
                      w.Choose(w.Rates(), 13);
                      w.Check("PARITYSETTING", 4);
                      w.Check("STOPBITS", 2);
                      w.Check("DATABITS", 0);
                      w.Check("FLOWSETTING", 1);
                      leave(w);
                  }),
                  skfw::mrCancel);
        EXPECT_EQ(Read(comm), before);
    }
}

TEST_F(SkConfigDialogTest, OkWritesEveryChoiceInOrder) {
    AddPorts();
    comm.SetPortNum(1);
    // Starting with DTR and RTS on and Xon/Xoff off, the later choice of Xon/Xoff changes all four
    // settings, so that each write raises OnChange and leaves a step in the log.
    comm.FlowControl()->SetControlDtr(dtrEnabled);
    comm.FlowControl()->SetControlRts(rtsEnabled);
    // The four flow-control settings are written one by one, in this order.
    std::vector<std::string> flowSteps;
    TSkFlowControl& f = *comm.FlowControl();
    // The component has a handler of its own here. The recording handler calls it after noting the
    // step, so the component still learns of the changes.
    const skfw::TNotifyEvent commsOwn = f.OnChange();
    f.SetOnChange([&](skfw::TObject* sender) {
        flowSteps.push_back(std::to_string(f.ControlDtr()) + std::to_string(f.ControlRts()) +
                            std::to_string(f.XonXoffOut()) + std::to_string(f.XonXoffIn()));
        commsOwn(sender);
    });
    EXPECT_EQ(Run([&](DialogWidgets& w) {
                  w.Choose(w.Ports(), 2);   // COM4
                  w.Choose(w.Rates(), 13);  // 115200
                  w.Check("PARITYSETTING", 2);
                  w.Check("STOPBITS", 2);
                  w.Check("DATABITS", 3);
                  w.Check("FLOWSETTING", 2);
                  EXPECT_FALSE(w.UserRate().isVisible());
                  QTest::mouseClick(&w.Ok(), Qt::LeftButton);
              }),
              skfw::mrOk);
    // The component outlives this function, while the recording handler refers to its locals; the
    // component's own handler is put back before they go.
    f.SetOnChange(commsOwn);
    EXPECT_EQ(Read(comm),
              (Settings{4, br115200, 0, paEven, sb2, db7, dtrDisabled, rtsDisabled, true, true}));
    // The digits are DTR, RTS, Xon/Xoff out and Xon/Xoff in. From 1100, DTR goes off (0100), then
    // RTS (0000), then output goes on (0010) and input last (0011). DTR/RTS is thus fully off
    // before Xon/Xoff starts.
    EXPECT_EQ(flowSteps, (std::vector<std::string>{"0100", "0000", "0010", "0011"}));
}

TEST_F(SkConfigDialogTest, AnOpenPortRefusesAndNothingIsWritten) {
    AddPorts();
    comm.SetPortNum(3);
    comm.Open();
    const Settings before = Read(comm);
    // The error has to come out of Execute itself. One thrown while drive runs would be caught in
    // Run and counted as a failure, and ErrorOf would not see it.
    const std::string error = sktest::ErrorOf<ESkCommError>([&] {
        Run([&](DialogWidgets& w) {
            w.Choose(w.Rates(), 9);
            w.Check("PARITYSETTING", 1);
            w.Check("FLOWSETTING", 2);
            QTest::mouseClick(&w.Ok(), Qt::LeftButton);
        });
    });
    EXPECT_EQ(error, sPortOpen);
    // The refusal comes before the first write: no part of the new rate, parity or flow control
    // has reached the component.
    EXPECT_EQ(Read(comm), before);
    EXPECT_TRUE(comm.Active());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // the form is gone
    comm.Close();
}

TEST_F(SkConfigDialogTest, WithoutPortsTheDialogSaysWhyAndOkIsNotPossible) {
    comm.SetPortNum(2);
    const Settings before = Read(comm);
    std::string device;
    EXPECT_EQ(Run([&](DialogWidgets& w) {
                  EXPECT_EQ(w.Ports().count(), 0);
                  device = w.Device();
                  EXPECT_FALSE(w.Ok().isEnabled());
                  w.Choose(w.Rates(), 7);
                  // Enter reaches the default button, which is disabled: the dialog stays.
                  QTest::keyClick(&w.Rates(), Qt::Key_Return);
                  QTest::mouseClick(&w.Ok(), Qt::LeftButton);
                  EXPECT_TRUE(w.dialog.isVisible());
                  QTest::keyClick(&w.Rates(), Qt::Key_Escape);
              }),
              skfw::mrCancel);
    EXPECT_EQ(device, sNoPortFound);
    EXPECT_EQ(Read(comm), before);
}

TEST_F(SkConfigDialogTest, WithoutACommNoFormIsMade) {
    TSkConfigDialog lone(nullptr);
    // Counted before and after the failing call: the missing component has to be noticed without
    // leaving a top-level window behind.
    const int windows = QApplication::topLevelWidgets().size();
    EXPECT_EQ(sktest::ErrorOf<skfw::Exception>([&] { lone.Execute(); }), sNoComm);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    // The comm component's destruction clears the reference.
    auto other = std::make_unique<TSkComm>(nullptr);
    lone.SetComm(other.get());
    other.reset();
    EXPECT_EQ(lone.Comm(), nullptr);
}

}  // namespace
