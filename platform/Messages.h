// Windows, message queues and timers, with Windows semantics.
//
// Every thread that touches this service gets a message queue. A window belongs to the thread
// that created it; its messages are delivered there, by that thread's message loop, to the
// window procedure. Only hidden (message-only) windows exist: they carry posted messages and
// timers between the parts of the library. A thread that waits for messages sleeps until a
// message is posted, a timer falls due or one of the handles it also waits on is signalled.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/WinTypes.h"

namespace skos {

// A window handle: an opaque value, never dereferenced; null means no window.
struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // GetTickCount when posted; for WM_TIMER, when the timer fell due
    POINT pt;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// PeekMessageW options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// Kinds of queue input for MsgWaitForMultipleObjects.
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// Timer periods are kept within these bounds (milliseconds).
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// A message filter for PeekMessageW/GetMessageW: messages posted to the thread, not to a window.
inline const HWND HWND_THREAD_MESSAGES = reinterpret_cast<HWND>(~std::uintptr_t{0});

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// How many messages may wait in one queue, and how many timers the process may hold; beyond
// that PostMessageW fails with ERROR_NOT_ENOUGH_QUOTA and SetTimer with
// ERROR_NO_SYSTEM_RESOURCES, as on Windows.
inline constexpr DWORD kMaxQueuedMessages = 10000;
inline constexpr DWORD kMaxTimers = 10000;

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// A small number that identifies the calling thread for as long as it runs (never 0).
DWORD GetCurrentThreadId();

// Creates a hidden window owned by the calling thread, whose messages go to `proc`. This takes
// the place of registering a window class and creating a message-only window of it.
HWND CreateMessageWindow(WindowProc proc);
// Sends WM_DESTROY to the window procedure, kills the window's timers, discards its queued
// messages and invalidates the handle. Only the owning thread may destroy a window (else
// ERROR_ACCESS_DENIED). A thread's windows are destroyed when the thread ends.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The id of the thread that owns the window, or 0 for an invalid handle.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// The default processing: nothing, result 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's thread; any thread may call it. A null window posts to the
// calling thread's queue as a thread message.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a thread message (no window) for a thread that has a message queue.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT for the calling thread; it is retrieved once no posted message is left.
void PostQuitMessage(int exitCode);
// Calls the window procedure directly and returns its result. Only the window's own thread may
// send (else 0 with ERROR_NOT_SUPPORTED): nothing in the library sends across threads.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Retrieves the calling thread's next message: posted messages in posting order, then WM_QUIT,
// then a WM_TIMER for a timer that has fallen due. A window filter takes the messages of that
// window (null: all, HWND_THREAD_MESSAGES: thread messages only); a range of message numbers
// (0, 0: all) filters further. Returns FALSE when nothing matches.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
// As PeekMessageW with PM_REMOVE, waiting until a message matches. Returns 0 for WM_QUIT, -1
// for an invalid window filter, else nonzero.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Passes the message to its window's procedure (or, for a WM_TIMER with a timer procedure, to
// that, if the calling thread has such a timer) and returns the result. A message for a window
// that no longer exists, or a thread message, is not delivered (result 0).
LRESULT DispatchMessageW(const MSG* msg);

// Starts (or, for an id the window already has, restarts) a timer of a window owned by the
// calling thread: each `elapse` milliseconds it falls due and the window's thread retrieves a
// WM_TIMER (wParam the id, lParam the timer procedure). While a WM_TIMER of a timer waits to be
// retrieved, no second one is made: a thread that is late gets one tick, not a backlog. Returns
// the id (1 for the id 0) or 0 on failure: ERROR_INVALID_WINDOW_HANDLE for a null or unknown
// window, ERROR_ACCESS_DENIED for a window of another thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timerProc);
// Stops the timer; a WM_TIMER of it that has not been retrieved yet is not delivered either.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Waits for one (or all) of the handles or for input in the calling thread's queue of the kinds
// in `wakeMask`. Only input that arrived since the thread last looked at its queue (PeekMessageW,
// GetMessageW, or a wait that returned for input) counts. Returns WAIT_OBJECT_0 + i for handle
// i, WAIT_OBJECT_0 + count for input, WAIT_TIMEOUT or WAIT_FAILED. `count` may be 0.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

// For another event loop that drives this thread's queue (the POSIX layer's own addition).
// The hook is called, on the thread that causes it and outside the queue's locks, whenever a
// message is posted to the calling thread's queue or one of its timers is set or killed; it
// should arrange for the thread to look at its queue soon. An empty hook removes it.
void SetMessageQueueHook(std::function<void()> hook);
// Milliseconds until the calling thread's earliest timer falls due (0 when one is due now), or
// INFINITE when it has none.
DWORD GetNextTimerTimeout();

}  // namespace skos
