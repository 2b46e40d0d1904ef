#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/Application.h"
#include "framework/Exceptions.h"

using skfw::TApplication;

namespace {

// Raises `thrower` and hands the exception to the application, returning what reached stderr.
template <class F>
std::string Handle(TApplication& app, F thrower, skfw::TObject* sender = nullptr) {
    testing::internal::CaptureStderr();
    try {
        thrower();
    } catch (...) {
        app.HandleException(sender);
    }
    return testing::internal::GetCapturedStderr();
}

struct NotAnException {};

}  // namespace

TEST(TApplicationHandleException, RoutesByKindOfException) {
    TApplication app;
    EXPECT_EQ(Handle(app, [] { throw skfw::EAbort("quiet"); }), "");
    EXPECT_EQ(Handle(app, [] { throw skfw::EConvertError("bad\nvalue"); }), "bad value\n");
    EXPECT_EQ(Handle(app, [] { throw std::runtime_error("std"); }), "std\n");
    EXPECT_EQ(Handle(app, [] { throw NotAnException{}; }), "Unknown exception\n");
    EXPECT_EQ(Handle(app, [] { throw 42; }), "Unknown exception\n");
}

TEST(TApplicationHandleException, HandlerGetsSenderAndMessageAndCannotLeak) {
    TApplication app;
    skfw::TObject sender;
    std::vector<std::string> seen;
    app.SetOnException([&](skfw::TObject* s, const std::exception& e) {
        EXPECT_EQ(s, &sender);
        seen.push_back(e.what());
        if (seen.size() == 3)
            throw std::logic_error("handler failed");
    });
    EXPECT_EQ(Handle(
                  app, [] { throw skfw::Exception("one"); }, &sender),
              "");
    EXPECT_EQ(Handle(
                  app, [] { throw skfw::EAbort("silent"); }, &sender),
              "");
    EXPECT_EQ(Handle(
                  app, [] { throw NotAnException{}; }, &sender),
              "");
    EXPECT_EQ(Handle(
                  app, [] { throw skfw::Exception("three"); }, &sender),
              "handler failed\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "Unknown exception", "three"}));
}

TEST(TApplicationHandleException, OutsideACatchBlockDoesNothing) {
    TApplication app;
    bool called = false;
    app.SetOnException([&](skfw::TObject*, const std::exception&) { called = true; });
    app.HandleException(nullptr);
    EXPECT_FALSE(called);
}

TEST(TApplicationProcessMessages, RunsWorkPostedFromAnotherThreadInOrder) {
    TApplication app;
    std::vector<int> ran;  // only touched on this (the main) thread
    constexpr int kPosts = 200;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i)
            app.Post([&ran, i] { ran.push_back(i); });
    });
    while (static_cast<int>(ran.size()) < kPosts) {
        if (!app.ProcessMessages())
            app.WaitForPosted(1000);
    }
    poster.join();
    ASSERT_EQ(static_cast<int>(ran.size()), kPosts);
    for (int i = 0; i < kPosts; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(app.ProcessMessages());
}

TEST(TApplicationProcessMessages, WorkPostedWhileRunningWaitsAndExceptionsAreHandled) {
    TApplication app;
    std::vector<std::string> log;
    app.SetOnException([&](skfw::TObject*, const std::exception& e) {
        log.push_back(std::string("error: ") + e.what());
    });
    app.Post([&] {
        log.push_back("first");
        app.Post([&] { log.push_back("posted while running"); });
    });
    app.Post([] { throw skfw::Exception("boom"); });
    app.Post([&] { log.push_back("after the failure"); });
    EXPECT_TRUE(app.ProcessMessages());
    EXPECT_EQ(log, (std::vector<std::string>{"first", "error: boom", "after the failure"}));
    EXPECT_TRUE(app.ProcessMessages());
    EXPECT_EQ(log.back(), "posted while running");
    EXPECT_FALSE(app.WaitForPosted(0));
}

TEST(TApplicationProcessMessages, OnPostedHookRunsForEachPost) {
    TApplication app;
    std::atomic<int> hooks{0};
    app.SetOnPosted([&] { ++hooks; });
    std::thread([&] { app.Post([] {}); }).join();
    app.Post([] {});
    EXPECT_EQ(hooks.load(), 2);
    EXPECT_TRUE(app.ProcessMessages());
}
