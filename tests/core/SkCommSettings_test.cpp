// The comm component's settings store: the default INI place, the exact record, loading rules,
// the flow-control presets, the registry, failures, and the serial port names of the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/SkComm.h"
#include "framework/IniFiles.h"
#include "framework/Registry.h"
#include "framework/SysUtils.h"
#include "platform/System.h"
#include "platform/VirtualPorts.h"
#include "support/StringItems.h"
#include "support/TempFiles.h"

namespace skcomm {
namespace {

// The exact text a save must produce for a component named Comm1, entry order included.
// Enumerations are stored as their ordinals: BAUDRATE=4 is br1200 and DATABITS=4 is db8. COMNAME
// is built from the port number, and FLAG=1 marks a complete record, without which loading takes
// nothing.
const char kRecordOfAFreshComponent[] =
    "[Comm1]\n"
    "BAUDRATE=4\n"
    "PARITY=0\n"
    "DATABITS=4\n"
    "PORTNUM=0\n"
    "STOPBITS=0\n"
    "COMNAME=COM0\n"
    "FLOWCONTROL=0\n"
    "FLAG=1\n";

using sktest::Items;

// The user's configuration folder and the registry live in a temporary folder, and the port map
// holds only the virtual ports a test registers.
class SettingsStoreTest : public ::testing::Test {
  protected:
    // The variables are set before a test saves or lists anything, so the user's own settings stay
    // out of it. The component's name matters too: it becomes the section when a test sets none.
    SettingsStoreTest()
        : config_("XDG_CONFIG_HOME", dir_.File("config")),
          registry_("SKCOMM_REGISTRY_DIR", dir_.File("registry")),
          devDir_("SKCOMM_DEV_DIR", dir_.File("dev")),
          sysfsDir_("SKCOMM_SYSFS_TTY_DIR", dir_.File("sys")),
          portMap_("SKCOMM_PORTMAP", dir_.File("portmap")) {
        comm_.SetName("Comm1");
    }

    // A component whose settings are all changed from their defaults.
    static void Customise(TSkComm& comm) {
        comm.SetBaudrate(br115200);
        comm.SetParity(paMark);
        comm.SetDatabits(db7);
        comm.SetPortNum(12);
        comm.SetStopbits(sb2);
        comm.FlowControl()->SetXonXoffOut(true);
    }

    // This is the state after a save and a load, not the state Customise leaves. Customise
    // switches on Xon/Xoff for output only, but the record keeps just a preset number, and loading
    // that preset switches on both directions.
    static void ExpectCustomised(const TSkComm& comm) {
        EXPECT_EQ(comm.Baudrate(), br115200);
        EXPECT_EQ(comm.Parity(), paMark);
        EXPECT_EQ(comm.Databits(), db7);
        EXPECT_EQ(comm.PortNum(), 12);
        EXPECT_EQ(comm.Stopbits(), sb2);
        EXPECT_TRUE(comm.FlowControl()->XonXoffOut());
        EXPECT_TRUE(comm.FlowControl()->XonXoffIn());  // the preset sets both
        EXPECT_EQ(comm.FlowControl()->ControlDtr(), dtrDisabled);
    }

    // Replaces port.ini as a whole, so a second call in the same test leaves no entries of the
    // first. The store is pointed at section Port, which the text must contain for a load to
    // succeed.
    void UseIniFile(TSkComm& comm, const std::string& text) {
        sktest::WriteFile(dir_.Path() / "port.ini", text);
        comm.SettingsStore()->SetKey(dir_.File("port.ini"));
        comm.SettingsStore()->SetSection("Port");
    }

    // Must stay the first member: the initialisers of the environment members below call
    // dir_.File.
    sktest::TempDir dir_{"skcomm-settings"};
    sktest::ScopedEnv config_;
    sktest::ScopedEnv registry_;
    sktest::ScopedEnv devDir_;
    sktest::ScopedEnv sysfsDir_;
    sktest::ScopedEnv portMap_;
    TSkComm comm_{nullptr};
};

TEST_F(SettingsStoreTest, FreshComponentSavesTheDefaultRecordBesideTheRegistry) {
    // Neither key nor section is set here. Saving fills in both and leaves them in the store,
    // where the checks below read them back.
    comm_.SaveSettings();
    // The program's name with ".INI" in the user's configuration folder.
    const std::string program = skfw::ExtractFileName(skos::GetModuleFileNameW());
    const std::string expected = dir_.File("config") + "/skcomm/" + program + ".INI";
    EXPECT_EQ(comm_.SettingsStore()->Key(), expected);
    EXPECT_EQ(comm_.SettingsStore()->Section(), "Comm1");
    EXPECT_EQ(sktest::ReadFile(expected), kRecordOfAFreshComponent);

    TSkComm other(nullptr);
    // The same name leads to the same default section, so this component finds the first one's
    // record. It is customised beforehand so that the load has to bring every checked value back
    // to its default.
    other.SetName("Comm1");
    Customise(other);
    EXPECT_TRUE(other.LoadSettings());
    EXPECT_EQ(other.Baudrate(), br1200);
    EXPECT_EQ(other.Databits(), db8);
    EXPECT_EQ(other.PortNum(), 0);
    EXPECT_FALSE(other.FlowControl()->XonXoffOut());
}

TEST_F(SettingsStoreTest, IniRecordRoundTripsIntoAnotherComponent) {
    comm_.SettingsStore()->SetKey(dir_.File("round.ini"));
    comm_.SettingsStore()->SetSection("Mine");
    Customise(comm_);
    comm_.SaveSettings();
    EXPECT_EQ(comm_.SettingsStore()->Key(), dir_.File("round.ini"));  // no default applied

    TSkComm other(nullptr);
    // Copies the place of the record, not the settings, so the values checked afterwards can only
    // have come from the file.
    other.SettingsStore()->Assign(comm_.SettingsStore());
    EXPECT_TRUE(other.LoadSettings());
    ExpectCustomised(other);
}

TEST_F(SettingsStoreTest, IncompleteOrMissingRecordChangesNothing) {
    // Each text holds values that would show if they were applied: BAUDRATE=7 would give br9600
    // instead of br1200, and FLOWCONTROL=1 would enable DTR. The flag is therefore judged before a
    // setting is changed.
    const std::vector<std::string> files = {
        "[Port]\nBAUDRATE=7\nPARITY=2\nPORTNUM=3\nFLOWCONTROL=1\n",  // no FLAG
        "[Port]\nBAUDRATE=7\nFLAG=2\n",                              // FLAG not 1
        "[Other]\nBAUDRATE=7\nFLAG=1\n",                             // another section
    };
    for (const auto& text : files) {
        TSkComm comm(nullptr);
        UseIniFile(comm, text);
        EXPECT_FALSE(comm.LoadSettings()) << text;
        EXPECT_EQ(comm.Baudrate(), br1200) << text;
        EXPECT_EQ(comm.Parity(), paNone) << text;
        EXPECT_EQ(comm.PortNum(), 0) << text;
        EXPECT_EQ(comm.FlowControl()->ControlDtr(), dtrDisabled) << text;
    }
    TSkComm comm(nullptr);
    // A missing file, and below it a missing registry key, make loading return false rather than
    // raise.
    comm.SettingsStore()->SetKey(dir_.File("absent.ini"));
    EXPECT_FALSE(comm.LoadSettings());
    comm.SettingsStore()->SetLocation(slRegistry);
    comm.SettingsStore()->SetKey("Software\\Absent");
    EXPECT_FALSE(comm.LoadSettings());
}

TEST_F(SettingsStoreTest, FlowControlPresetsBothWays) {
    // The first four switches are saved, stored is the preset number expected in the file, and the
    // rest is what loading it gives. DTR or RTS enabled stores 1; otherwise Xon/Xoff in either
    // direction stores 2; anything else stores 0. Handshake and toggle modes are lost: RTS
    // handshake is saved as 0 and comes back as disabled.
    struct Case {
        const char* what;
        TSkControlDtr dtr;
        TSkControlRts rts;
        bool xonOut, xonIn;
        const char* stored;
        TSkControlDtr loadedDtr;
        TSkControlRts loadedRts;
        bool loadedXon;
    } cases[] = {
        {"nothing", dtrDisabled, rtsDisabled, false, false, "0", dtrDisabled, rtsDisabled, false},
        {"RTS handshake", dtrDisabled, rtsHandshake, false, false, "0", dtrDisabled, rtsDisabled,
         false},
        {"DTR handshake", dtrHandshake, rtsDisabled, false, false, "0", dtrDisabled, rtsDisabled,
         false},
        {"Xon/Xoff out", dtrDisabled, rtsDisabled, true, false, "2", dtrDisabled, rtsDisabled,
         true},
        {"Xon/Xoff in", dtrDisabled, rtsToggle, false, true, "2", dtrDisabled, rtsDisabled, true},
        {"RTS on", dtrDisabled, rtsEnabled, false, false, "1", dtrEnabled, rtsEnabled, false},
        {"DTR on wins over Xon/Xoff", dtrEnabled, rtsDisabled, false, true, "1", dtrEnabled,
         rtsEnabled, false},
    };
    for (const auto& c : cases) {
        TSkComm saver(nullptr);
        saver.SettingsStore()->SetKey(dir_.File("flow.ini"));
        saver.SettingsStore()->SetSection("Flow");
        saver.FlowControl()->SetControlDtr(c.dtr);
        saver.FlowControl()->SetControlRts(c.rts);
        saver.FlowControl()->SetXonXoffOut(c.xonOut);
        saver.FlowControl()->SetXonXoffIn(c.xonIn);
        saver.SaveSettings();
        // The default "?" keeps a missing entry from passing for a stored 0.
        EXPECT_EQ(skfw::TIniFile(dir_.File("flow.ini")).ReadString("Flow", "FLOWCONTROL", "?"),
                  c.stored)
            << c.what;

        // Loading into a component with the opposite switches shows what the preset sets.
        TSkComm loader(nullptr);
        loader.SettingsStore()->Assign(saver.SettingsStore());
        // Handshake and toggle are modes that no preset loads, so a switch the load failed to set
        // would be noticed in every case.
        loader.FlowControl()->SetControlDtr(dtrHandshake);
        loader.FlowControl()->SetControlRts(rtsToggle);
        loader.FlowControl()->SetXonXoffOut(!c.loadedXon);
        loader.FlowControl()->SetXonXoffIn(!c.loadedXon);
        loader.FlowControl()->SetOutCtsFlow(true);
        loader.FlowControl()->SetDsrSensitivity(true);
        ASSERT_TRUE(loader.LoadSettings()) << c.what;
        EXPECT_EQ(loader.FlowControl()->ControlDtr(), c.loadedDtr) << c.what;
        EXPECT_EQ(loader.FlowControl()->ControlRts(), c.loadedRts) << c.what;
        EXPECT_EQ(loader.FlowControl()->XonXoffOut(), c.loadedXon) << c.what;
        EXPECT_EQ(loader.FlowControl()->XonXoffIn(), c.loadedXon) << c.what;
        // The switches outside the preset are never touched.
        EXPECT_TRUE(loader.FlowControl()->OutCtsFlow()) << c.what;
        EXPECT_TRUE(loader.FlowControl()->DsrSensitivity()) << c.what;
    }
}

TEST_F(SettingsStoreTest, ValuesOutsideTheirEnumerationAreIgnored) {
    // PORTNUM aside, the settings lie outside their enumerations, some only just: DATABITS=5 is
    // one past db8 (4) and STOPBITS=3 one past sb2 (2). PARITY=-1 covers the lower end.
    UseIniFile(comm_,
               "[Port]\nBAUDRATE=99\nPARITY=-1\nDATABITS=5\nPORTNUM=6\nSTOPBITS=3\n"
               "FLOWCONTROL=7\nFLAG=1\n");
    comm_.SetBaudrate(br9600);
    comm_.SetDatabits(db6);
    comm_.SetStopbits(sb15);
    // DTR enabled together with Xon/Xoff is a mix no preset produces: preset 1 switches Xon/Xoff
    // off and preset 2 disables DTR. If both survive, no preset was applied.
    comm_.FlowControl()->SetControlDtr(dtrEnabled);
    comm_.FlowControl()->SetXonXoffIn(true);
    // An ignored value does not make the load fail; the result tells only whether a complete
    // record was found.
    EXPECT_TRUE(comm_.LoadSettings());
    EXPECT_EQ(comm_.Baudrate(), br9600);
    EXPECT_EQ(comm_.Parity(), paNone);
    EXPECT_EQ(comm_.Databits(), db6);
    EXPECT_EQ(comm_.PortNum(), 6);  // the one value that is in range
    EXPECT_EQ(comm_.Stopbits(), sb15);
    EXPECT_EQ(comm_.FlowControl()->ControlDtr(), dtrEnabled);
    EXPECT_TRUE(comm_.FlowControl()->XonXoffIn());

    // Missing entries of a complete record read as 0; text that is no number as well.
    UseIniFile(comm_, "[Port]\nBAUDRATE=fast\nFLAG=1\n");
    // Zero is a valid ordinal in these enumerations, so it is applied and not skipped: db6 from
    // above becomes db4, and port 6 becomes 0.
    EXPECT_TRUE(comm_.LoadSettings());
    EXPECT_EQ(comm_.Baudrate(), brUser);
    EXPECT_EQ(comm_.Databits(), db4);
    EXPECT_EQ(comm_.PortNum(), 0);
    EXPECT_EQ(comm_.FlowControl()->ControlDtr(), dtrDisabled);
}

TEST_F(SettingsStoreTest, RegistryRecordUnderCurrentUserRoundTrips) {
    TSettingsStore* store = comm_.SettingsStore();
    store->SetLocation(slRegistry);
    store->SetRegRoot(rrCURRENTUSER);
    store->SetKey("Software\\Example\\Terminal");
    // In the registry the section is a subkey below the key, so the values end up in
    // Software\Example\Terminal\Port, which is opened further down.
    store->SetSection("Port");
    Customise(comm_);
    comm_.SaveSettings();
    // No INI defaults for the registry.
    EXPECT_EQ(store->Key(), "Software\\Example\\Terminal");

    skfw::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Example\\Terminal\\Port"));
    skfw::TStringList names;
    reg.GetValueNames(&names);
    EXPECT_EQ(Items(names),
              (std::vector<std::string>{"BAUDRATE", "PARITY", "DATABITS", "PORTNUM", "STOPBITS",
                                        "COMNAME", "FLOWCONTROL", "FLAG"}));
    std::vector<std::string> data;
    for (const auto& name : Items(names)) {
        // Numbers are stored as strings too, so the registry holds the same texts as an INI file
        // would.
        EXPECT_EQ(reg.GetDataType(name), skfw::TRegDataType::rdString) << name;
        data.push_back(reg.ReadString(name));
    }
    // In the order of the names above: br115200 is 13, paMark 3, db7 3, then port 12, sb2 as 2,
    // the name derived from the port number, the Xon/Xoff preset 2 and the flag.
    EXPECT_EQ(data, (std::vector<std::string>{"13", "3", "3", "12", "2", "COM12", "2", "1"}));

    TSkComm other(nullptr);
    other.SettingsStore()->Assign(store);
    EXPECT_TRUE(other.LoadSettings());
    ExpectCustomised(other);

    // The machine root is another store.
    other.SettingsStore()->SetRegRoot(rrLOCALMACHINE);
    EXPECT_FALSE(other.LoadSettings());
}

TEST_F(SettingsStoreTest, LoadingIntoAnOpenPortStopsAtPortNum) {
    skos::VirtualLoopback plug("COM7");
    // The record names this same port, 7, so the load shows that setting PortNum on an open port
    // raises even when the number would not change.
    comm_.SetPortNum(7);
    UseIniFile(comm_,
               "[Port]\nBAUDRATE=7\nPARITY=2\nDATABITS=3\nPORTNUM=7\nSTOPBITS=2\n"
               "FLOWCONTROL=1\nFLAG=1\n");
    comm_.Open();
    ASSERT_TRUE(comm_.Active());
    try {
        comm_.LoadSettings();
        ADD_FAILURE() << "loaded into an open port";
    } catch (const ESkCommError& e) {
        EXPECT_EQ(e.Message(), "Can't perform this operation while port is open");
    }
    // What came before PortNum is set (and on the device); nothing after it.
    EXPECT_EQ(comm_.Baudrate(), br9600);
    EXPECT_EQ(comm_.Parity(), paEven);
    EXPECT_EQ(comm_.Databits(), db7);
    // BAUDRATE=7 reached the device as 9600, so the values loaded before the exception took effect
    // on the open port and are not rolled back.
    EXPECT_EQ(plug.Port().State().BaudRate, 9600u);
    EXPECT_EQ(comm_.Stopbits(), sb1);
    EXPECT_EQ(comm_.FlowControl()->ControlDtr(), dtrDisabled);
    // With the port closed the same record loads to its end, and STOPBITS=2, which was not reached
    // before, now gives sb2.
    comm_.Close();
    EXPECT_TRUE(comm_.LoadSettings());
    EXPECT_EQ(comm_.Stopbits(), sb2);
}

TEST_F(SettingsStoreTest, StoreFailuresPropagate) {
    // Saving does not create the folder of a key the caller chose; the INI file's exception passes
    // through unchanged.
    comm_.SettingsStore()->SetKey(dir_.File("no-such-folder/x.ini"));
    EXPECT_THROW(comm_.SaveSettings(), skfw::EIniFileException);

    comm_.SettingsStore()->SetLocation(slRegistry);
    comm_.SettingsStore()->SetRegRoot(rrLOCALMACHINE);
    comm_.SettingsStore()->SetKey("HARDWARE\\Mine");
    try {
        comm_.SaveSettings();
        ADD_FAILURE() << "wrote below the system's key";
    } catch (const skfw::ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to create key HARDWARE\\Mine");
    }
}

TEST_F(SettingsStoreTest, AssignCopiesOnlyFromAnotherStore) {
    TSettingsStore source;
    source.SetKey("k");
    source.SetLocation(slRegistry);
    source.SetRegRoot(rrLOCALMACHINE);
    source.SetSection("s");
    TSettingsStore copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.Key(), "k");
    EXPECT_EQ(copy.Location(), slRegistry);
    EXPECT_EQ(copy.RegRoot(), rrLOCALMACHINE);
    EXPECT_EQ(copy.Section(), "s");
    skfw::TStringList other;
    // A string list is no settings store, so there is nothing to copy. The call must neither raise
    // nor clear what the store already holds.
    copy.Assign(&other);  // silently ignored
    EXPECT_EQ(copy.Key(), "k");
}

TEST_F(SettingsStoreTest, PortNamesComeFromTheDeviceMap) {
    // Registered in descending order to show that the names come back sorted. The stale entry
    // shows that the list is emptied before it is filled.
    skos::VirtualLoopback com3("COM3");
    skos::VirtualLoopback com1("COM1");
    skfw::TStringList names;
    names.Add("stale");
    TSkComm::GetComPortNames(&names);
    EXPECT_EQ(Items(names), (std::vector<std::string>{"COM1", "COM3"}));
}

TEST_F(SettingsStoreTest, PortNamesListTheBiosKeyFirstWithoutRepeats) {
    {
        skfw::TRegistry reg;
        reg.SetRootKey(skos::HKEY_LOCAL_MACHINE);
        // Device 02 repeats a name, and 03 gets a key but no PortName value, so it must add
        // nothing to the list.
        const std::vector<std::pair<std::string, std::string>> bios = {
            {"00", "com1"}, {"01", "COM5"}, {"02", "com1"}, {"03", ""}};
        for (const auto& [device, port] : bios) {
            // The leading backslash makes the path start at the root key; without it, each device
            // would be created below the one opened before. The second argument creates missing
            // keys.
            ASSERT_TRUE(reg.OpenKey("\\Enum\\BIOS\\*PNP0501\\" + device, true));
            if (!port.empty())
                reg.WriteString("PortName", port);
        }
        ASSERT_TRUE(reg.OpenKey("\\Enum\\BIOS\\*PNP0501\\04", true));
        reg.WriteInteger("PortName", 4);  // not a string: ignored
    }
    skos::VirtualLoopback com3("COM3");
    // The device map's COM1 matches the BIOS entry com1 although the case differs, so it is left
    // out and only COM3 is added.
    skos::VirtualLoopback com1("COM1");
    skfw::TStringList names;
    TSkComm::GetComPortNames(&names);
    // The BIOS names as they are (repeats included), then the device map's new names only.
    EXPECT_EQ(Items(names), (std::vector<std::string>{"com1", "COM5", "com1", "COM3"}));
}

}  // namespace
}  // namespace skcomm
