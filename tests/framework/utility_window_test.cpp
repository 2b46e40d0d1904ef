/*
 * Follows a window made by AllocateHWnd from its messages, which reach the given method or default
 * processing, to DeallocateHWnd, which takes the queued messages and timers with it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/UtilityWindow.h"

using skfw::TMessage;

TEST(UtilityWindow, MethodGetsEveryMessageAndAnswersThroughResult) {
    std::vector<skos::UINT> seen;
    skos::HWND wnd = skfw::AllocateHWnd([&](TMessage& m) {
        seen.push_back(m.Msg);
        // For the sent message this gives 20 * 2 + 1 = 41, so both parameters and the result are
        // seen to pass through.
        m.Result = static_cast<skos::LRESULT>(m.WParam) * 2 + m.LParam;
    });
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(skos::SendMessageW(wnd, skos::WM_USER + 3, 20, 1), 41);
    ASSERT_TRUE(skos::PostMessageW(wnd, skos::WM_USER + 4, 0, 0));
    skos::MSG msg;
    ASSERT_EQ(skos::GetMessageW(&msg, wnd, 0, 0), 1);
    skos::DispatchMessageW(&msg);
    ASSERT_TRUE(skos::PostMessageW(wnd, skos::WM_USER + 5, 0, 0));  // dropped by the end
    skfw::DeallocateHWnd(wnd);
    EXPECT_FALSE(skos::IsWindow(wnd));
    // The null window looks at messages for every window of this thread, so a leftover would be
    // found.
    EXPECT_FALSE(skos::PeekMessageW(&msg, nullptr, 0, 0, skos::PM_REMOVE));
    EXPECT_EQ(seen,
              (std::vector<skos::UINT>{skos::WM_USER + 3, skos::WM_USER + 4, skos::WM_DESTROY}));
    skfw::DeallocateHWnd(nullptr);  // ignored
}

TEST(UtilityWindow, WithoutAMethodMessagesGetDefaultProcessing) {
    skos::HWND wnd = skfw::AllocateHWnd(nullptr);
    EXPECT_EQ(skos::SendMessageW(wnd, skos::WM_USER, 5, 5), 0);
    EXPECT_NE(skos::SetTimer(wnd, 1, 10, nullptr), 0u);
    skfw::DeallocateHWnd(wnd);
    EXPECT_EQ(skos::GetNextTimerTimeout(), skos::INFINITE);  // its timer went with it
}
