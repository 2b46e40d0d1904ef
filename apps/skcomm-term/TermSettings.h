// What the window keeps between runs, in one INI file: the port's selection and framing through
// the comm component's own SaveSettings/LoadSettings (section "Port"), and the window's choices
// (section "Terminal").
#pragma once

#include <string>

#include "core/SkComm.h"

namespace skterm {

struct WindowChoices {
    std::string emulation;  // empty: the program's default
    // The port as last opened when it is not a COMn name (a device path or a remote port):
    // the stored port number cannot name it.
    std::string device;
    bool localEcho = false;
    bool autoReceive = true;
    bool scrollBack = true;
    std::string receiveFolder;
    std::string captureFile;
};

// $XDG_CONFIG_HOME/skcomm/skcomm-term.ini, or ~/.config/skcomm/skcomm-term.ini.
std::string SettingsFile();

// Points the component's settings store at `file`, section "Port".
void UseSettingsFile(skcomm::TSkCustomComm& comm, const std::string& file);

// Missing entries keep the defaults above.
WindowChoices LoadWindowChoices(const std::string& file);
// Creates the file's folder when needed; raises what the INI file raises.
void SaveWindowChoices(const std::string& file, const WindowChoices& choices);

}  // namespace skterm
