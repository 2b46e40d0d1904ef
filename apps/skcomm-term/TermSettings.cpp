/*
 * Finds the settings file and moves the window's choices between it and a WindowChoices record.
 * The port's own settings go to the same file but another section, through the comm component's
 * store, which UseSettingsFile must set up before the component loads or saves. Loading and saving
 * the choices use the same section and key names.
 */
#include "apps/skcomm-term/TermSettings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "framework/IniFiles.h"

namespace skterm {

namespace {

constexpr char kPortSection[] = "Port";
constexpr char kWindowSection[] = "Terminal";

void MakeFolderOf(const std::string& file) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // A bare file name has no parent path, and there is nothing to create.
    if (folder.empty())
        return;
    std::error_code ignored;  // a folder that cannot be made shows as the file's own error
    std::filesystem::create_directories(folder, ignored);
}

}  // namespace

std::string SettingsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // Only an absolute path is accepted; an unset, empty or relative value falls back to the home
    // folder.
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        // Without a usable HOME the path starts at the current folder:
        // "./.config/skcomm/skcomm-term.ini".
        folder = std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.config";
    }
    return folder + "/skcomm/skcomm-term.ini";
}

void UseSettingsFile(skcomm::TSkCustomComm& comm, const std::string& file) {
    MakeFolderOf(file);
    comm.SettingsStore()->SetLocation(skcomm::slINIFile);
    comm.SettingsStore()->SetKey(file);
    comm.SettingsStore()->SetSection(kPortSection);
}

WindowChoices LoadWindowChoices(const std::string& file) {
    const skfw::TIniFile ini(file);
    WindowChoices c;
    // Each field's present value is passed as the fallback, so the defaults are written once, in
    // the struct.
    c.emulation = ini.ReadString(kWindowSection, "EMULATION", c.emulation);
    c.device = ini.ReadString(kWindowSection, "DEVICE", c.device);
    c.localEcho = ini.ReadBool(kWindowSection, "LOCALECHO", c.localEcho);
    c.autoReceive = ini.ReadBool(kWindowSection, "AUTORECEIVE", c.autoReceive);
    c.scrollBack = ini.ReadBool(kWindowSection, "SCROLLBACK", c.scrollBack);
    c.receiveFolder = ini.ReadString(kWindowSection, "RECEIVEFOLDER", c.receiveFolder);
    c.captureFile = ini.ReadString(kWindowSection, "CAPTUREFILE", c.captureFile);
    return c;
}

void SaveWindowChoices(const std::string& file, const WindowChoices& c) {
    MakeFolderOf(file);
    skfw::TIniFile ini(file);
    // A key must be spelled here as in LoadWindowChoices, or the choice silently returns to its
    // default at the next start.
    ini.WriteString(kWindowSection, "EMULATION", c.emulation);
    ini.WriteString(kWindowSection, "DEVICE", c.device);
    ini.WriteBool(kWindowSection, "LOCALECHO", c.localEcho);
    ini.WriteBool(kWindowSection, "AUTORECEIVE", c.autoReceive);
    ini.WriteBool(kWindowSection, "SCROLLBACK", c.scrollBack);
    ini.WriteString(kWindowSection, "RECEIVEFOLDER", c.receiveFolder);
    ini.WriteString(kWindowSection, "CAPTUREFILE", c.captureFile);
}

}  // namespace skterm
