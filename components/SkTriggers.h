// A periodic-event component: calls OnTimer every Interval milliseconds on the thread that
// created it, through a hidden window's timer messages.
#pragma once

#include <cstdint>

#include "core/SkClasses.h"
#include "framework/UtilityWindow.h"

namespace skcomm {

class TSkTimer : public TSkComponent {
  public:
    // Enabled, Interval 1000, a hidden window of its own; no platform timer until OnTimer is set.
    explicit TSkTimer(skfw::TComponent* owner);
    // Stops the platform timer, then destroys the window.
    ~TSkTimer() override;

    // The platform timer runs exactly while Enabled is true, Interval is not 0 and OnTimer is
    // set. Each effective change re-arms it, so the next tick comes a full period later; a
    // failed re-arm raises EOutOfResources "No timer resources available." (the value stays).
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    // Always stores and re-arms, also for the same handler.
    void SetOnTimer(TNotifyEvent value);

    skos::HWND WindowHandle() const { return FWindowHandle; }

  protected:
    // One tick: calls OnTimer. Descendants override it to act on each tick.
    virtual void Timer();

  private:
    // WM_TIMER runs Timer inside a guard that reports an escaping exception to the application's
    // exception handler; other messages get the default processing.
    void WndProc(skfw::TMessage& message);
    void UpdateTimer();

    std::uint32_t FInterval = 1000;
    skos::HWND FWindowHandle = nullptr;
    TNotifyEvent FOnTimer;
    bool FEnabled = true;
};

}  // namespace skcomm
