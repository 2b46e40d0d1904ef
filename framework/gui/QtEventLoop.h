// The framework's message loop (Application()) and Qt's event loop, run together on the main
// thread, without polling:
// - in a Qt program (QApplication::exec), whatever comes for the framework's loop (posted work,
//   Synchronize calls of the comm component's threads, window messages, timers) wakes Qt's
//   loop, which then runs one ProcessMessages pass; the framework's next timer is a Qt timer;
// - in a program that pumps the framework's loop (ProcessMessages, ProcessMessagesUntil, Run,
//   as tests do), every pass also runs Qt's pending events, and waiting sleeps in Qt's event
//   dispatcher, woken by either side.
#pragma once

namespace skfw {

// Joins the two loops. Needs a QCoreApplication and runs on the framework's main thread
// (EInvalidOperation otherwise); calling it again does nothing. The first control calls it; a
// Qt program that uses only non-visual components calls it after creating its application
// object. The join ends when the Qt application object is destroyed.
void InstallQtEventLoop();
// Ends the join (the framework's loop sleeps on its own again).
void UninstallQtEventLoop();
bool QtEventLoopInstalled();

}  // namespace skfw
