// The comm component's settings store: saving and loading the port selection and framing in an
// INI file or the registry, and the list of serial port names the system registry knows.
#include <string>

#include "core/SkComm.h"
#include "framework/IniFiles.h"
#include "framework/Registry.h"
#include "framework/SysUtils.h"
#include "platform/LockedFile.h"
#include "platform/System.h"

namespace skcomm {

namespace {

// The entries of the stored record, in the order they are written.
constexpr const char* kBaudrate = "BAUDRATE";
constexpr const char* kParity = "PARITY";
constexpr const char* kDatabits = "DATABITS";
constexpr const char* kPortNum = "PORTNUM";
constexpr const char* kStopbits = "STOPBITS";
constexpr const char* kComName = "COMNAME";
constexpr const char* kFlowControl = "FLOWCONTROL";
constexpr const char* kFlag = "FLAG";

// FLAG holds this once the record is complete.
constexpr int kComplete = 1;

// The flow-control presets of the record.
constexpr int kFlowNone = 0;
constexpr int kFlowDtrRts = 1;
constexpr int kFlowXonXoff = 2;

constexpr const char* kBiosPortsKey = "\\Enum\\BIOS\\*PNP0501";
constexpr const char* kBiosPortName = "PortName";
constexpr const char* kDeviceMapKey = "\\hardware\\devicemap\\serialcomm";

constexpr mode_t kConfigFolderMode = 0700;

// The INI file a program keeps its settings in when the store names none. On Windows the
// program's own file name with ".INI"; on POSIX, where a program file has no extension and its
// folder is usually not writable, the program's name with ".INI" in the user's configuration
// folder, beside the registry files (the program's folder when there is no home folder).
std::string DefaultIniFile() {
    const std::string program = skos::GetModuleFileNameW();
#ifdef _WIN32
    return skfw::ChangeFileExt(program, ".INI");
#else
    const std::string folder = skos::UserConfigDir();
    if (folder.empty())
        return skfw::ChangeFileExt(program, ".INI");
    return folder + "/" + skfw::ChangeFileExt(skfw::ExtractFileName(program), ".INI");
#endif
}

// Fills in the INI defaults that the store lacks, so that they are visible afterwards.
void ApplyIniDefaults(TSettingsStore& store, const std::string& componentName) {
    if (store.Key().empty())
        store.SetKey(DefaultIniFile());
    if (store.Section().empty())
        store.SetSection(componentName);
}

skos::HKEY RootKeyOf(TRegRootKey root) {
    return root == rrLOCALMACHINE ? skos::HKEY_LOCAL_MACHINE : skos::HKEY_CURRENT_USER;
}

int FlowPreset(const TSkFlowControl& flow) {
    int preset = kFlowNone;
    if (flow.XonXoffOut() || flow.XonXoffIn())
        preset = kFlowXonXoff;
    if (flow.ControlDtr() == dtrEnabled || flow.ControlRts() == rtsEnabled)
        preset = kFlowDtrRts;
    return preset;
}

void ApplyFlowPreset(TSkFlowControl& flow, int preset) {
    if (preset != kFlowNone && preset != kFlowDtrRts && preset != kFlowXonXoff)
        return;
    const bool lines = preset == kFlowDtrRts;
    const bool software = preset == kFlowXonXoff;
    flow.SetControlDtr(lines ? dtrEnabled : dtrDisabled);
    flow.SetControlRts(lines ? rtsEnabled : rtsDisabled);
    flow.SetXonXoffOut(software);
    flow.SetXonXoffIn(software);
}

// Whether a stored ordinal names a member of an enumeration running from 0 to `last`.
bool InEnumeration(int value, int last) {
    return value >= 0 && value <= last;
}

// The record goes through the INI-style calls that TIniFile and TRegIniFile share.
template <class Store>
void WriteRecord(Store& store, const std::string& section, const TSkCustomComm& comm) {
    store.WriteInteger(section, kBaudrate, static_cast<int>(comm.Baudrate()));
    store.WriteInteger(section, kParity, static_cast<int>(comm.Parity()));
    store.WriteInteger(section, kDatabits, static_cast<int>(comm.Databits()));
    store.WriteInteger(section, kPortNum, comm.PortNum());
    store.WriteInteger(section, kStopbits, static_cast<int>(comm.Stopbits()));
    store.WriteString(section, kComName, "COM" + skfw::IntToStr(comm.PortNum()));
    store.WriteInteger(section, kFlowControl, FlowPreset(*comm.FlowControl()));
    store.WriteInteger(section, kFlag, kComplete);
}

// Applies a complete record through the property setters; a stored ordinal outside its
// enumeration leaves that property as it is.
template <class Store>
bool ReadRecord(Store& store, const std::string& section, TSkCustomComm& comm) {
    if (store.ReadInteger(section, kFlag, 0) != kComplete)
        return false;
    if (const int v = store.ReadInteger(section, kBaudrate, 0); InEnumeration(v, br256000))
        comm.SetBaudrate(static_cast<TSkBaudrate>(v));
    if (const int v = store.ReadInteger(section, kParity, 0); InEnumeration(v, paSpace))
        comm.SetParity(static_cast<TSkParity>(v));
    if (const int v = store.ReadInteger(section, kDatabits, 0); InEnumeration(v, db8))
        comm.SetDatabits(static_cast<TSkDatabits>(v));
    comm.SetPortNum(store.ReadInteger(section, kPortNum, 0));
    if (const int v = store.ReadInteger(section, kStopbits, 0); InEnumeration(v, sb2))
        comm.SetStopbits(static_cast<TSkStopbits>(v));
    ApplyFlowPreset(*comm.FlowControl(), store.ReadInteger(section, kFlowControl, kFlowNone));
    return true;
}

}  // namespace

void TSkCustomComm::SaveSettings() {
    TSettingsStore& store = *FSettingsStore;
    if (store.Location() == slINIFile) {
        ApplyIniDefaults(store, Name());
        // The user's configuration folder may not exist yet; any other folder is the caller's.
        if (store.Key() == DefaultIniFile())
            skos::CreateFolders(skfw::ExtractFilePath(store.Key()), kConfigFolderMode);
        // Each entry is written under the file's lock, so the other sections of a shared file
        // survive whatever another process writes at the same time.
        skfw::TIniFile ini(store.Key());
        WriteRecord(ini, store.Section(), *this);
        return;
    }
    skfw::TRegIniFile reg;
    reg.SetRootKey(RootKeyOf(store.RegRoot()));
    reg.CreateKey(store.Key());
    if (!reg.OpenKey(store.Key(), false))
        throw skfw::ERegistryException("Failed to open key " + store.Key());
    WriteRecord(reg, store.Section(), *this);
}

bool TSkCustomComm::LoadSettings() {
    TSettingsStore& store = *FSettingsStore;
    if (store.Location() == slINIFile) {
        ApplyIniDefaults(store, Name());
        // One read of the file, so the record cannot change half-way.
        skfw::TMemIniFile ini(store.Key());
        return ReadRecord(ini, store.Section(), *this);
    }
    skfw::TRegIniFile reg(std::string(), skos::KEY_READ);
    reg.SetRootKey(RootKeyOf(store.RegRoot()));
    if (!reg.OpenKey(store.Key(), false))
        return false;
    return ReadRecord(reg, store.Section(), *this);
}

void TSkCustomComm::GetComPortNames(skfw::TStrings* list) {
    list->Clear();
    skfw::TRegistry reg(skos::KEY_READ);
    reg.SetRootKey(skos::HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(kBiosPortsKey, false)) {
        skfw::TStringList devices;
        reg.GetKeyNames(&devices);
        for (int i = 0; i < devices.Count(); ++i) {
            if (reg.OpenKey(std::string(kBiosPortsKey) + "\\" + devices.Strings(i), false) &&
                reg.GetDataType(kBiosPortName) == skfw::TRegDataType::rdString)
                list->Add(reg.ReadString(kBiosPortName));
        }
    }
    if (reg.OpenKey(kDeviceMapKey, false)) {
        skfw::TStringList values;
        reg.GetValueNames(&values);
        for (int i = 0; i < values.Count(); ++i) {
            const std::string& name = values.Strings(i);
            if (reg.GetDataType(name) != skfw::TRegDataType::rdString)
                continue;
            const std::string port = reg.ReadString(name);
            if (list->IndexOf(port) < 0)
                list->Add(port);
        }
    }
}

}  // namespace skcomm
