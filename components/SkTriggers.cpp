// The timer component.
#include "components/SkTriggers.h"

#include "components/SkInterface.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"

namespace skcomm {

namespace {
// Turns the timer messages of a hidden window into calls of the OnTimer handler. The setters store
// their value and then call UpdateTimer, the one place that starts or stops the platform timer;
// its ticks come back through WndProc to Timer.
constexpr skos::UINT_PTR kTimerId = 1;
}

TSkTimer::TSkTimer(skfw::TComponent* owner) : TSkComponent(owner) {
    FWindowHandle = Si_AllocateHWnd([this](skfw::TMessage& message) { WndProc(message); });
}

TSkTimer::~TSkTimer() {
    // With the flag cleared first, UpdateTimer only kills the timer: it can neither re-arm it nor
    // raise from the destructor.
    FEnabled = false;
    UpdateTimer();
    Si_DeallocateHWnd(FWindowHandle);
}

void TSkTimer::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    FEnabled = value;
    UpdateTimer();
}

void TSkTimer::SetInterval(std::uint32_t value) {
    // An unchanged interval must not restart the period already running.
    if (value == FInterval)
        return;
    FInterval = value;
    UpdateTimer();
}

void TSkTimer::SetOnTimer(TNotifyEvent value) {
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TSkTimer::Timer() {
    if (FOnTimer)
        FOnTimer(this);
}

void TSkTimer::WndProc(skfw::TMessage& message) {
    if (message.Msg == skos::WM_TIMER) {
        try {
            Timer();
        } catch (...) {
            skfw::Application().HandleException(this);
        }
        return;
    }
    message.Result =
        skos::DefWindowProcW(FWindowHandle, message.Msg, message.WParam, message.LParam);
}

void TSkTimer::UpdateTimer() {
    // Runs also when no timer is set, so the result is ignored.
    skos::KillTimer(FWindowHandle, kTimerId);
    if (FInterval != 0 && FEnabled && FOnTimer) {
        if (skos::SetTimer(FWindowHandle, kTimerId, FInterval, nullptr) == 0)
            throw skfw::EOutOfResources("No timer resources available.");
    }
}

}  // namespace skcomm
