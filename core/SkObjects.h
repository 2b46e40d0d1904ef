// Thin owners of operating-system synchronisation objects: a handle owner, an event with a timed
// wait, the manual-reset event every wait of the engine uses, and a re-entrant critical section.
#pragma once

#include <string>

#include "framework/Object.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"

namespace skcomm {

enum TSkEventWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// Owns one OS handle and closes it on destruction, whatever its value.
class TSkHandleObject : public skfw::TObject {
  public:
    TSkHandleObject() = default;
    ~TSkHandleObject() override;

    skos::HANDLE Handle() const { return FHandle; }
    // The OS error recorded by the last failed wait; 0 until a wait fails.
    skos::DWORD Error() const { return FError; }

  protected:
    skos::HANDLE FHandle = 0;
    skos::DWORD FError = 0;
};

class TSkEvent : public TSkHandleObject {
  public:
    // Creates the OS event with exactly these arguments. A failed creation raises nothing: the
    // handle is then 0 and every wait reports wrError.
    TSkEvent(const skos::SECURITY_ATTRIBUTES* eventAttributes, bool manualReset, bool initialState,
             const std::string& name);

    // Waits at most `timeout` milliseconds (skos::INFINITE: no limit).
    TSkEventWaitResult WaitFor(skos::DWORD timeout);
    void SetEvent();
    void ResetEvent();
};

// An unnamed manual-reset event, initially clear: once set it stays set until ResetEvent.
class TSkWaitEvent : public TSkEvent {
  public:
    TSkWaitEvent();
};

// A re-entrant lock: the holder may enter again and must leave as often as it entered.
class TSkCriticalSection : public skfw::TObject {
  public:
    TSkCriticalSection();
    ~TSkCriticalSection() override;

    void Acquire();
    void Release();
    void Enter() { Acquire(); }
    void Leave() { Release(); }

  private:
    skos::CRITICAL_SECTION FSection;
};

// Holds a critical section for the lifetime of the guard.
class TSkLockGuard {
  public:
    explicit TSkLockGuard(TSkCriticalSection& section) : section_(section) { section_.Acquire(); }
    ~TSkLockGuard() { section_.Release(); }
    TSkLockGuard(const TSkLockGuard&) = delete;
    TSkLockGuard& operator=(const TSkLockGuard&) = delete;

  private:
    TSkCriticalSection& section_;
};

}  // namespace skcomm
