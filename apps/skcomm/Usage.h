// The program's help texts, all in one place: the list of commands, each command's usage, and
// the parts several commands share (what PORT may be, the port settings, the transfer limits).
#pragma once

#include <cstdio>
#include <string>

namespace skapp {

// "skcomm 0.1.0".
std::string VersionText();

// The list of commands, a line or two each, and what PORT and the settings are.
void PrintOverview(std::FILE* out);

// Whether `command` is one of the program's commands.
bool IsCommand(const std::string& command);

// The usage of `command` ("usage: skcomm cat PORT [settings] ..."), what it does and its
// options; for a command that opens a port, also what PORT may be and the port settings.
void PrintUsage(const std::string& command, std::FILE* out);

}  // namespace skapp
