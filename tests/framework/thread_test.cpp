/*
 * Drives threads whose body is a lambda while the test body acts as the main thread. A call that a
 * worker hands over with Synchronize runs when the main thread turns its loop, calls
 * CheckSynchronize, or waits in WaitFor or a thread's destructor, so each test sets the order of
 * events by choosing where it waits. Results written by a worker are atomics, or plain variables
 * read after WaitFor has returned. Sleeps widen the window in which a wrong order would show,
 * while the checks themselves rest on flags and return values.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/Application.h"
#include "framework/Thread.h"

using skfw::Application;
using skfw::TThread;
using skfw::TThreadPriority;

namespace {

// A thread whose Execute is a function given at creation. Created suspended and started at the
// end of its own constructor, and ended in its own destructor, as derived classes must.
class TFuncThread : public TThread {
  public:
    using Body = std::function<void(TFuncThread&)>;
    // The base is told to start suspended whatever the caller asked for, because body_ is
    // constructed after it. A start from the base constructor could let Execute call a function
    // object that does not exist yet.
    TFuncThread(bool suspended, Body body) : TThread(true), body_(std::move(body)) {
        if (!suspended)
            Start();
    }
    // The wait has to happen here: body_ is destroyed before the base destructor runs, and a body
    // still executing would lose its captures.
    ~TFuncThread() override { StopAndWait(); }

    using TThread::ReturnValue;
    using TThread::SetReturnValue;
    using TThread::Synchronize;

  protected:
    // Handing over the thread itself lets a lambda written before the object exists call
    // Terminated, SetReturnValue and Synchronize on it.
    void Execute() override { body_(*this); }

  private:
    Body body_;
};

// The nice value of the calling thread.
int OwnNice() {
    // Linux keeps a nice value for each thread, so the kernel thread id stands where a process id
    // is expected. A std::thread::id could not be used for this.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Keeps the main thread's loop turning until `done` holds or five seconds have passed.
bool PumpUntil(const std::function<bool()>& done) {
    // A condition that another thread changes should come with a Wake, as in TSelfFreeing, so that
    // the loop looks at `done` again.
    return Application().ProcessMessagesUntil(done, 5000);
}

// Restores the application's exception handler after a test that sets it.
class ThreadTest : public testing::Test {
  protected:
    // Handlers set by a test capture its locals by reference. One left in place would write to a
    // dead stack frame when a later test raises an exception.
    void TearDown() override { Application().SetOnException(nullptr); }
};

}  // namespace

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterStartAndWaitForGivesItsReturnValue) {
    std::atomic<bool> ran{false};
    TFuncThread t(true, [&](TFuncThread& self) {
        ran = true;
        self.SetReturnValue(7);
    });
    EXPECT_TRUE(t.Suspended());
    // Leaves time for a thread that was wrongly started to reach its body; without the pause `ran`
    // could be false merely because it had not been scheduled yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(t.Finished());
    t.Start();
    EXPECT_FALSE(t.Suspended());
    EXPECT_EQ(t.WaitFor(), 7);
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(t.Finished());
    t.Resume();  // a finished thread does not run again
    // Posted work tells whether WaitFor turned the loop: it must stay undone through the second
    // WaitFor and then run in ProcessMessages. It also has to run before this local goes out of
    // scope.
    bool posted = false;
    Application().Post([&] { posted = true; });
    EXPECT_EQ(t.WaitFor(), 7);  // returns at once for an ended thread, running nothing
    EXPECT_FALSE(posted);
    Application().ProcessMessages();
    EXPECT_TRUE(posted);
    EXPECT_NE(t.ThreadID(), std::this_thread::get_id());
}

TEST_F(ThreadTest, TerminateSetsTheFlagThatEndsExecute) {
    TFuncThread t(false, [](TFuncThread& self) {
        int rounds = 0;
        while (!self.Terminated()) {
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The answer is 1 if the loop ran before the flag was seen. A flag already set at the
        // first look would leave rounds at 0 and give -1.
        self.SetReturnValue(rounds > 0 ? 1 : -1);
    });
    EXPECT_FALSE(t.Terminated());
    // Gives the thread time for a first round, on which the return value of 1 depends.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    EXPECT_EQ(t.WaitFor(), 1);
}

TEST_F(ThreadTest, DestroyingEndsARunningThreadAndNeverStartsASuspendedOne) {
    std::atomic<bool> ended{false};
    auto running = std::make_unique<TFuncThread>(false, [&](TFuncThread& self) {
        while (!self.Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = true;
    });
    // The destructor must both request termination and wait. If it returned early, `ended` could
    // still be false on the next line, and the body would go on using locals of this test.
    running.reset();
    EXPECT_TRUE(ended.load());

    std::atomic<bool> ran{false};
    auto suspended = std::make_unique<TFuncThread>(true, [&](TFuncThread&) { ran = true; });
    suspended.reset();
    EXPECT_FALSE(ran.load());
}

TEST_F(ThreadTest, FreeOnTerminateReleasesTheObjectAfterOnTerminate) {
    // Signals its own destruction through a flag outside the object, since the object cannot be
    // asked once it has freed itself. It is created suspended so that its settings are in place
    // before Execute can end.
    struct TSelfFreeing : TFuncThread {
        TSelfFreeing(std::atomic<bool>* gone, Body body)
            : TFuncThread(true, std::move(body)), gone_(gone) {}
        ~TSelfFreeing() override {
            gone_->store(true);
            Application().Wake();  // the main thread's loop looks at `gone` again
        }
        std::atomic<bool>* gone_;
    };
    std::atomic<bool> gone{false};
    std::vector<std::string> order;  // main thread only
    // No owner is kept here: after Start the object may vanish at any moment, so `t` must be
    // neither used nor deleted from then on.
    auto* t = new TSelfFreeing(
        &gone, [&](TFuncThread& self) { self.Synchronize([&] { order.push_back("execute"); }); });
    t->SetFreeOnTerminate(true);
    EXPECT_TRUE(t->FreeOnTerminate());
    t->SetOnTerminate([&](skfw::TObject*) { order.push_back("terminate"); });
    t->Start();
    ASSERT_TRUE(PumpUntil([&] { return gone.load(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"execute", "terminate"}));
}

TEST_F(ThreadTest, OnTerminateRunsOnTheMainThreadAfterExecute) {
    std::atomic<bool> executed{false};
    TFuncThread t(true, [&](TFuncThread&) { executed = true; });
    std::thread::id ranOn;
    // Both flags start at the opposite of what is expected, so a handler that is not called makes
    // the test fail.
    bool executedFirst = false;
    bool finishedDuring = true;
    t.SetOnTerminate([&](skfw::TObject* sender) {
        EXPECT_EQ(sender, &t);
        ranOn = std::this_thread::get_id();
        executedFirst = executed.load();
        // Finished must still be false inside the handler; it turns true once OnTerminate is over.
        finishedDuring = t.Finished();
    });
    t.Start();
    // The loop is not turned anywhere in this test, so it is WaitFor itself that lets the handler
    // run on this thread.
    t.WaitFor();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(executedFirst);
    EXPECT_FALSE(finishedDuring);
    EXPECT_TRUE(t.Finished());
}

TEST_F(ThreadTest, AnExceptionEscapingExecuteIsKeptAndHandledOnTheMainThread) {
    std::vector<std::string> handled;
    skfw::TObject* sender = nullptr;
    std::thread::id handledOn;
    Application().SetOnException([&](skfw::TObject* s, const std::exception& e) {
        handled.push_back(e.what());
        sender = s;
        handledOn = std::this_thread::get_id();
    });
    TFuncThread t(false, [](TFuncThread&) { throw std::runtime_error("execute failed"); });
    // The exception goes to the handler during this wait and does not come out of WaitFor.
    t.WaitFor();
    EXPECT_EQ(handled, std::vector<std::string>{"execute failed"});
    EXPECT_EQ(sender, &t);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    ASSERT_TRUE(t.FatalException());
    try {
        // Rethrowing proves that the stored exception kept its type; a plain copy of the base
        // class would miss the handler below.
        std::rethrow_exception(t.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "execute failed");
    }
}

TEST_F(ThreadTest, SynchronizeRunsOnTheMainThreadInOrderAndRethrowsInTheCaller) {
    std::vector<int> ran;  // main thread only
    std::vector<bool> onMain;
    std::vector<TThread*> sources;
    std::string caught;
    const std::thread::id mainId = std::this_thread::get_id();
    TFuncThread t(false, [&](TFuncThread& self) {
        for (int i = 0; i < 3; ++i) {
            // Synchronize returns after the lambda has run, so the values arrive as 0, 1, 2 and
            // capturing locals by reference holds up.
            self.Synchronize([&, i] {
                ran.push_back(i);
                onMain.push_back(std::this_thread::get_id() == mainId);
                sources.push_back(TThread::CurrentSynchronizeSource());
            });
        }
        try {
            // The throw happens on the main thread inside WaitFor, yet it has to surface here, in
            // the thread that made the call.
            self.Synchronize([] { throw skfw::EConvertError("bad value"); });
        } catch (const skfw::EConvertError& e) {
            caught = e.Message();
        }
    });
    t.WaitFor();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(sources, (std::vector<TThread*>{&t, &t, &t}));
    EXPECT_EQ(TThread::CurrentSynchronizeSource(), nullptr);
    EXPECT_EQ(caught, "bad value");

    // On the main thread the call runs at once.
    bool direct = false;
    // Queueing the call here would leave the main thread waiting for itself.
    TThread::Synchronize(nullptr, [&] { direct = true; });
    EXPECT_TRUE(direct);
    EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw skfw::EAbort("x"); }), skfw::EAbort);
}

TEST_F(ThreadTest, WaitForOnTheMainThreadServesOtherThreadsAndPostedWork) {
    // The thread waited for can only end once the main thread has run work on another thread's
    // behalf: a Synchronize call from a plain std::thread, or posted work.
    struct Case {
        const char* name;
        std::function<void(std::atomic<bool>&, std::thread&)> unblock;
    };
    const Case cases[] = {
        {"synchronize from another thread",
         [](std::atomic<bool>& flag, std::thread& helper) {
             helper = std::thread([&] { TThread::Synchronize(nullptr, [&] { flag = true; }); });
         }},
        {"posted work",
         [](std::atomic<bool>& flag, std::thread&) { Application().Post([&] { flag = true; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> flag{false};
        std::thread helper;
        // Declared after flag and helper, so it is destroyed before them and its body cannot
        // outlive what it refers to.
        TFuncThread t(false, [&](TFuncThread& self) {
            c.unblock(flag, helper);
            while (!flag.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            self.SetReturnValue(5);
        });
        EXPECT_EQ(t.WaitFor(), 5);
        // The first case alone starts the helper. A std::thread that is still joinable when
        // destroyed ends the program.
        if (helper.joinable())
            helper.join();
    }
}

TEST_F(ThreadTest, DestroyingAThreadBlockedInSynchronizeServesTheCall) {
    // No destructor of its own: the base destructor does the stopping. Execute keeps what it
    // needs in locals, as the object's derived part is gone while the base destructor waits.
    class TBlocked : public TThread {
      public:
        TBlocked(std::atomic<bool>* entered, bool* served)
            : TThread(true), entered_(entered), served_(served) {
            Start();
        }

      protected:
        void Execute() override {
            std::atomic<bool>* entered = entered_;
            bool* served = served_;
            entered->store(true);
            // The pointer is captured by value instead of `this`, as the lambda may run when the
            // object's derived part is already gone.
            Synchronize([served] { *served = true; });
        }

      private:
        std::atomic<bool>* entered_;
        bool* served_;
    };
    std::atomic<bool> entered{false};
    bool served = false;
    auto* t = new TBlocked(&entered, &served);
    while (!entered.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // now blocked in Synchronize
    // The worker waits for the main thread and the main thread now waits for the worker; only a
    // destructor that serves the queued call can end this.
    delete t;
    EXPECT_TRUE(served);
}

TEST_F(ThreadTest, AHandOffThatDestroysAThreadQueuedBehindItDoesNotDeadlock) {
    // Two calls wait: first one whose method destroys the thread that made the second. The
    // destructor's wait must serve the second call although the first has not returned yet.
    std::atomic<bool> secondRan{false};
    std::unique_ptr<TFuncThread> second;
    std::thread first([&] { TThread::Synchronize(nullptr, [&] { second.reset(); }); });
    // Makes sure the call of `first` is at the head of the queue before the second thread exists.
    while (!skfw::SynchronizePending())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> entered{false};
    second = std::make_unique<TFuncThread>(false, [&](TFuncThread& self) {
        entered = true;
        self.Synchronize([&] { secondRan = true; });
    });
    while (!entered.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // now queued behind `first`
    // One call is enough: it runs the reset, whose destructor in turn serves the second thread's
    // call from within.
    EXPECT_TRUE(skfw::CheckSynchronize());
    first.join();
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(secondRan.load());
}

TEST_F(ThreadTest, PriorityIsStoredAndLoweringIsApplied) {
    const int base = OwnNice();
    const struct {
        TThreadPriority priority;
        int offset;
    } cases[] = {
        {TThreadPriority::tpLower, 5},
        {TThreadPriority::tpLowest, 10},
        {TThreadPriority::tpIdle, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // -100 lies outside the nice range, so a body that did not run cannot pass for a measured
        // value.
        std::atomic<int> seen{-100};
        TFuncThread t(true, [&](TFuncThread&) { seen = OwnNice(); });
        t.SetPriority(c.priority);
        EXPECT_EQ(t.Priority(), c.priority);
        t.Start();
        t.WaitFor();
        // 19 is the highest nice value: from a base of 0 the cases give 5, 10 and 19, while from a
        // base of 12 tpLowest gives 19 instead of 22.
        EXPECT_EQ(seen.load(), std::min(base + c.offset, 19));
    }

    // Changed while running; raising is refused without privilege, which is not an error.
    std::atomic<bool> lowered{false};
    std::atomic<int> seen{-100};
    TFuncThread t(false, [&](TFuncThread&) {
        while (!lowered.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = OwnNice();
    });
    t.SetPriority(TThreadPriority::tpHighest);
    EXPECT_EQ(t.Priority(), TThreadPriority::tpHighest);
    t.SetPriority(TThreadPriority::tpLowest);
    // Set after the last priority change, so the thread measures the lowered value.
    lowered = true;
    t.WaitFor();
    EXPECT_EQ(seen.load(), std::min(base + 10, 19));
}

TEST_F(ThreadTest, MisuseRaisesEThread) {
    std::string selfWait;
    std::string offMain;
    TFuncThread t(false, [&](TFuncThread& self) {
        try {
            // Caught inside the body, because an exception leaving Execute would end it before the
            // second check.
            self.WaitFor();
        } catch (const skfw::EThread& e) {
            selfWait = e.Message();
        }
        try {
            skfw::CheckSynchronize();
        } catch (const skfw::EThread& e) {
            offMain = e.Message();
        }
    });
    t.WaitFor();
    EXPECT_EQ(selfWait, "A thread cannot wait for itself");
    EXPECT_EQ(offMain, "CheckSynchronize called from a thread that is not the main thread");
}

TEST_F(ThreadTest, CheckSynchronizeWaitsForAFirstCall) {
    EXPECT_FALSE(skfw::CheckSynchronize());
    std::atomic<bool> ran{false};
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TThread::Synchronize(nullptr, [&] { ran = true; });
    });
    bool served = false;
    // A wait may end without having served anything, so it is repeated: 50 rounds of 100 ms allow
    // about five seconds. Joining the caller first would hang, since it is blocked until its call
    // has run.
    for (int i = 0; i < 50 && !served; ++i)
        served = skfw::CheckSynchronize(100);
    caller.join();
    EXPECT_TRUE(served);
    EXPECT_TRUE(ran.load());
}
