// The subcommands of the skcomm program. Each takes the arguments after its name and returns the
// process exit code.
#pragma once

#include <string>
#include <vector>

#include "apps/common/Options.h"

namespace skapp {

// term: an interactive terminal on a port (Term.cpp).
int RunTerm(const Args& args);
int RunPorts(const Args& args);
int RunProbe(const Args& args);
int RunDemo(const Args& args);
int RunCat(const Args& args);
int RunWatch(const Args& args);
int RunCapture(const Args& args);
int RunModemSim(const Args& args);
// dial and answer: a modem on a port, driven through the modem component (Dial.cpp).
int RunDial(const Args& args);
int RunAnswer(const Args& args);
int RunSend(const Args& args);
int RunReceive(const Args& args);
// line: a simulated serial line between two new pseudo-terminals (Line.cpp).
int RunLine(const Args& args);

// Registers the program's built-in virtual devices: the null-modem pair VCOM1 <-> VCOM2 and the
// loopback plug VLOOP1. They exist for the life of the process.
void RegisterBuiltinVirtualPorts();

}  // namespace skapp
