/*
 * Hands the component framework one list that pairs each palette class with its name. There is no
 * static initialiser here, so nothing is registered until Register is called.
 */
#include "controls/SkReg.h"

#include "components/SkBuffer.h"
#include "components/SkModem.h"
#include "components/SkServer.h"
#include "components/SkSystem.h"
#include "controls/SkConfigDialog.h"
#include "controls/SkDisplay.h"
#include "core/SkComm.h"
#include "framework/ComponentRegistry.h"
#include "terminal/SkTerminal.h"
#include "transfer/SkProtocol.h"
#include "transfer/SkZmodem.h"

namespace skcomm {

void Register() {
    using skfw::ComponentClass;
    // The type and the name text of an entry are separate arguments and the compiler does not
    // compare them, so renaming a class means changing both. A new component needs its header
    // included above and an entry at the place it should take on the palette. TSkDisplay could not
    // have an entry with a factory, as its UpdateDisplay is pure virtual.
    skfw::RegisterComponents(sPalettePage, {
                                               ComponentClass<TSkComm>("TSkComm"),
                                               ComponentClass<TSkWaitMessage>("TSkWaitMessage"),
                                               ComponentClass<TSkCapture>("TSkCapture"),
                                               ComponentClass<TSkBuffer>("TSkBuffer"),
                                               ComponentClass<TSkModem>("TSkModem"),
                                               ComponentClass<TSkXModem>("TSkXModem"),
                                               ComponentClass<TSkYModem>("TSkYModem"),
                                               ComponentClass<TSkZModem>("TSkZModem"),
                                               ComponentClass<TSkServer>("TSkServer"),
                                               ComponentClass<TSkServerClient>("TSkServerClient"),
                                               ComponentClass<TSkLEDDisplay>("TSkLEDDisplay"),
                                               ComponentClass<TSkTerminal>("TSkTerminal"),
                                               ComponentClass<TSkConfigDialog>("TSkConfigDialog"),
                                           });
}

}  // namespace skcomm
