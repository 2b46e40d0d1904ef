// The framework's loop and Qt's, joined: each side's work runs while the other side's loop runs,
// and a waiting loop sleeps until either side has something.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/Application.h"
#include "framework/Thread.h"
#include "framework/UtilityWindow.h"
#include "framework/gui/QtEventLoop.h"
#include "support/widgets/WidgetTest.h"

namespace {

using namespace std::chrono_literals;

class QtEventLoopTest : public sktest::WidgetTest {
  protected:
    void SetUp() override {
        WidgetTest::SetUp();
        skfw::InstallQtEventLoop();
    }
};

// Processor time of the calling thread, in milliseconds.
double ThreadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// A worker whose Execute hands one call to the main thread.
class SyncThread : public skfw::TThread {
  public:
    explicit SyncThread(std::function<void()> call) : TThread(true), call_(std::move(call)) {
        Start();
    }
    ~SyncThread() override { StopAndWait(); }

  protected:
    void Execute() override { Synchronize(call_); }

  private:
    std::function<void()> call_;
};

TEST_F(QtEventLoopTest, AQtLoopRunsTheFrameworksPostedWorkSynchronizeCallsAndTimers) {
    EXPECT_TRUE(skfw::QtEventLoopInstalled());
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });  // a failure, not a hang

    // Work posted by another thread.
    std::thread poster([&] { skfw::Application().Post([&] { loop.exit(0); }); });
    EXPECT_EQ(loop.exec(), 0);
    poster.join();

    // A worker thread's Synchronize call (the comm component's hand-off).
    std::atomic<bool> ran{false};
    {
        SyncThread worker([&] {
            ran = true;
            loop.exit(0);
        });
        EXPECT_EQ(loop.exec(), 0);
    }
    EXPECT_TRUE(ran);

    // A timer of a hidden window (the timer component's way).
    int ticks = 0;
    const skos::HWND wnd = skfw::AllocateHWnd([&](skfw::TMessage& m) {
        if (m.Msg == skos::WM_TIMER && ++ticks == 3)
            loop.exit(0);
    });
    skos::SetTimer(wnd, 1, 20, nullptr);
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_EQ(ticks, 3);
    skfw::DeallocateHWnd(wnd);
}

TEST_F(QtEventLoopTest, TheFrameworksLoopRunsQtsEventsAndWakesForThem) {
    bool fired = false;
    QTimer::singleShot(30, [&] { fired = true; });
    EXPECT_TRUE(skfw::Application().ProcessMessagesUntil([&] { return fired; }, 10000));

    // An event posted to Qt from another thread wakes the sleeping loop.
    std::atomic<bool> delivered{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { delivered = true; }, Qt::QueuedConnection);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(skfw::Application().ProcessMessagesUntil([&] { return delivered.load(); }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    poster.join();
}

TEST_F(QtEventLoopTest, AnIdleLoopSleeps) {
    skfw::Application().ProcessMessagesFor(50);
    const double before = ThreadCpuMs();
    skfw::Application().ProcessMessagesFor(400);
    // A polling loop would spend most of the 400 ms on the processor.
    EXPECT_LT(ThreadCpuMs() - before, 100.0);
}

}  // namespace
