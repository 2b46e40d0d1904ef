// The thread rule of the visual layer.
#include "framework/gui/GuiThread.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include "framework/Application.h"

namespace skfw {

bool OnGuiThread() {
    // The instance is null before the Qt application is created and after it is destroyed, so the
    // fallback applies at both ends of the program.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr)
        return QThread::currentThread() == app->thread();
    return Application().IsMainThread();
}

void CheckGuiThread(const char* what) {
    if (OnGuiThread())
        return;
    std::fprintf(stderr,
                 "%s: called on a thread other than the one that owns the window (controls "
                 "belong to the main thread)\n",
                 what);
    // Flushed first because abort() skips normal exit handling and need not write out buffered
    // output.
    std::fflush(stderr);
    std::abort();
}

}  // namespace skfw
