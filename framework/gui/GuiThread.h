// The thread rule of the visual layer: controls are used on the thread of the Qt application
// (the framework's main thread when there is none).
#pragma once

namespace skfw {

// Whether the calling thread may use controls.
bool OnGuiThread();
// Ends the program with a message naming `what` when called on another thread: a control used
// from a worker thread would corrupt Qt's state silently.
void CheckGuiThread(const char* what);

}  // namespace skfw

// Debug builds check the thread at the entry points of the controls; release builds do not.
#ifndef NDEBUG
#define SKFW_ASSERT_GUI_THREAD(what) ::skfw::CheckGuiThread(what)
#else
#define SKFW_ASSERT_GUI_THREAD(what) ((void)0)
#endif
