// The checks that protect calls into Qt.
#include "framework/gui/private/QtSupport.h"

#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Exceptions.h"

namespace skfw::qt {

// Guards calls into Qt by throwing EInvalidOperation when the application object or the thread is
// wrong, and keeps cleanup routines that run when the application object is destroyed.
// AtApplicationExit hooks RunExitRoutines into Qt once per application object; both work on the
// one list in Exits(), under its mutex.
void RequireGuiApplication(const char* what) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        throw EInvalidOperation(std::string(what) +
                                " needs a Qt application object: create a QApplication first");
    }
}

void RequireGuiThread(const char* what) {
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no thread to compare with, so the call passes.
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        throw EInvalidOperation(std::string(what) +
                                " was used on a thread other than the Qt application's");
    }
}

namespace {

struct ExitRoutines {
    std::mutex mutex;
    const QCoreApplication* app = nullptr;  // the object the routines are registered for
    std::vector<void (*)()> routines;
};

ExitRoutines& Exits() {
    static ExitRoutines exits;
    return exits;
}

void RunExitRoutines() {
    std::vector<void (*)()> routines;
    {
        std::lock_guard<std::mutex> lock(Exits().mutex);
        // Taken out under the lock and run after its release, so a routine may itself call
        // AtApplicationExit without a deadlock.
        routines.swap(Exits().routines);
        // Forgetting the object makes the next registration hook into Qt again.
        Exits().app = nullptr;
    }
    for (auto routine : routines)
        routine();
}

}  // namespace

void AtApplicationExit(void (*cleanup)()) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    std::lock_guard<std::mutex> lock(Exits().mutex);
    if (Exits().app != app) {
        Exits().app = app;
        Exits().routines.clear();
        qAddPostRoutine(RunExitRoutines);
    }
    auto& routines = Exits().routines;
    if (std::find(routines.begin(), routines.end(), cleanup) == routines.end())
        routines.push_back(cleanup);
}

}  // namespace skfw::qt
