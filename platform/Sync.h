// Events, waits, critical sections, the tick counter and Sleep, with Windows semantics.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/WinTypes.h"

namespace skos {

// Creates an event. A non-empty name makes the event shared: a second creation with the same
// name (within this process) opens the existing event and sets ERROR_ALREADY_EXISTS.
// Security attributes are accepted and ignored.
HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                    const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A look at an event's state that takes no lock and makes no system call, for a thread that spins
// briefly before it waits: spinning on a wait with no time limit would contend for the lock that
// every event and wait shares. The answer can be stale at once; a wait decides. The probe keeps
// the event alive; a handle that names no event gives a probe that never reads set.
class EventProbe {
  public:
    EventProbe() = default;
    explicit EventProbe(HANDLE event);
    bool Signaled() const;

  private:
    std::shared_ptr<const std::atomic<bool>> state_;
};

// Closes any handle of the layer (events, devices, find handles). An unknown handle fails with
// ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE h);

// Waits with Windows results: WAIT_OBJECT_0 (+ index), WAIT_TIMEOUT, WAIT_FAILED (last error set;
// ERROR_INVALID_HANDLE for a handle that is not waitable, ERROR_INVALID_PARAMETER for a bad count).
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A re-entrant lock: the owning thread may enter again and must leave as often as it entered.
struct CriticalSectionImpl;
// Defined where the lock's implementation is complete, so that any code can hold and destroy a
// CRITICAL_SECTION.
struct CriticalSectionImplDeleter {
    void operator()(CriticalSectionImpl* impl) const;
};
struct CRITICAL_SECTION {
    std::unique_ptr<CriticalSectionImpl, CriticalSectionImplDeleter> impl;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// Milliseconds since an arbitrary start, 32 bits, wrapping about every 49.7 days.
DWORD GetTickCount();
// Test hook: shifts the counter so that it reads `value` now (it then runs on from there).
void SetTickCountForTesting(DWORD value);

void Sleep(DWORD milliseconds);

}  // namespace skos
