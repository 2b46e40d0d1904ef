// The two loops joined: an eventfd watched by a Qt socket notifier carries the framework's
// wake-ups into Qt's loop (no Qt call is made on another thread), a single-shot Qt timer stands
// for the framework's next timer, and the framework's passes and waits run Qt's events.
#include "framework/gui/QtEventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "framework/gui/private/QtSupport.h"
#include "platform/WinTypes.h"

namespace skfw {

namespace {

// The wake-up that any thread may give: one write to the eventfd per pass asked for.
class Waker {
  public:
    explicit Waker(int fd) : fd_(fd) {}
    void Wake() {
        if (scheduled_.exchange(true, std::memory_order_acq_rel))
            return;  // a pass is already asked for and has not started
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0)
            return;
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // Takes the wake-ups (main thread, before a pass).
    void Take() {
        std::uint64_t count = 0;
        while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        scheduled_.store(false, std::memory_order_release);
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        ::close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }

  private:
    std::atomic<bool> scheduled_{false};
    std::mutex mutex_;
    int fd_;
};

struct Bridge {
    std::shared_ptr<Waker> waker;
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
    bool inPass = false;  // a pass started by Qt's loop is running
    int inQtEvents = 0;   // the framework's loop is running Qt's events
};

std::unique_ptr<Bridge>& TheBridge() {
    static std::unique_ptr<Bridge> bridge;
    return bridge;
}

// The Qt timer stands for the framework's next timer.
void ArmTimer(Bridge& b) {
    const skos::DWORD next = Application().NextTimerTimeout();
    if (next == skos::INFINITE) {
        b.timer->stop();
        return;
    }
    b.timer->start(static_cast<int>(std::min<skos::DWORD>(next, 0x7FFFFFFF)));
}

// One pass of the framework's loop, started by Qt's loop. A handler of the pass may end the
// join, so the bridge is looked up again afterwards.
void Pass() {
    TheBridge()->waker->Take();
    TheBridge()->inPass = true;
    Application().ProcessMessages();
    if (Bridge* b = TheBridge().get()) {
        b->inPass = false;
        ArmTimer(*b);
    }
}

// The end of every pass of the framework's loop: Qt's pending events (unless Qt's loop is the
// one running the pass), then the timer.
void ProcessQtEvents() {
    Bridge* b = TheBridge().get();
    if (!b->inPass && b->inQtEvents == 0) {
        ++b->inQtEvents;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        b = TheBridge().get();
        if (b == nullptr)
            return;
        --b->inQtEvents;
    }
    ArmTimer(*b);
}

// The framework's loop sleeps in Qt's dispatcher until either side has something.
bool WaitInQt(unsigned timeoutMs) {
    Bridge& b = *TheBridge();
    bool timedOut = false;
    QTimer limit;
    if (timeoutMs != skos::INFINITE) {
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limit, &QTimer::timeout, [&] { timedOut = true; });
        limit.start(static_cast<int>(std::min<unsigned>(timeoutMs, 0x7FFFFFFF)));
    }
    ++b.inQtEvents;
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (dispatcher != nullptr)
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (Bridge* after = TheBridge().get())
        --after->inQtEvents;
    return !timedOut;
}

}  // namespace

void InstallQtEventLoop() {
    if (TheBridge())
        return;
    if (QCoreApplication::instance() == nullptr)
        throw EInvalidOperation("Joining Qt's event loop needs a Qt application object");
    if (!Application().IsMainThread() ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        throw EInvalidOperation(
            "Qt's event loop can be joined only on the main thread, where the Qt application "
            "object lives");
    }
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw EOSError("Cannot create the event loop's wake-up descriptor", 0);
    auto bridge = std::make_unique<Bridge>();
    bridge->waker = std::make_shared<Waker>(fd);
    bridge->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(bridge->notifier, &QSocketNotifier::activated, [] { Pass(); });
    bridge->timer = new QTimer();
    bridge->timer->setSingleShot(true);
    bridge->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(bridge->timer, &QTimer::timeout, [] { Pass(); });
    std::shared_ptr<Waker> waker = bridge->waker;
    TheBridge() = std::move(bridge);
    Application().SetOnWake([waker] { waker->Wake(); });
    Application().SetForeignLoop({ProcessQtEvents, WaitInQt});
    qt::AtApplicationExit(UninstallQtEventLoop);
    // Whatever waits already is served by the first pass.
    waker->Wake();
}

void UninstallQtEventLoop() {
    std::unique_ptr<Bridge> bridge = std::move(TheBridge());
    if (!bridge)
        return;
    Application().SetForeignLoop({});
    Application().SetOnWake({});
    // Inside a pass the notifier or the timer may be the one emitting: let Qt delete them.
    if (bridge->inPass || bridge->inQtEvents > 0) {
        bridge->notifier->setEnabled(false);
        bridge->notifier->deleteLater();
        bridge->timer->stop();
        bridge->timer->deleteLater();
    } else {
        delete bridge->notifier;
        delete bridge->timer;
    }
    bridge->waker->Close();
}

bool QtEventLoopInstalled() {
    return TheBridge() != nullptr;
}

}  // namespace skfw
