// ZMODEM auto-receive: an emulation placed in front of the one that draws, which passes every
// received block through the ZMODEM start detector. What is not part of a sender's start goes on
// to the emulation behind it; once a start is found, the bytes after it (and everything that
// arrives until the download has taken over the port) are kept for the download, and the
// program is told.
#pragma once

#include <QTimer>

#include <functional>
#include <string>

#include "terminal/SkTerminal.h"
#include "transfer/SkZmodemStart.h"

namespace skterm {

class TAutoReceiveFilter : public skcomm::ISkTerminalEmulation {
  public:
    explicit TAutoReceiveFilter(skfw::TComponent* owner);
    ~TAutoReceiveFilter() override;

    // The emulation that draws (not owned); it is given the terminal this filter serves, so the
    // filter must be the terminal's emulation first.
    void SetInner(skcomm::ISkTerminalEmulation* inner);
    skcomm::ISkTerminalEmulation* Inner() const { return inner_; }
    // Off: every block goes straight to the emulation behind.
    void SetEnabled(bool value);
    bool Enabled() const { return enabled_; }
    // Called (on the thread that delivers the data, from inside that delivery) when a sender's
    // start has come; the handler must not change the port's clients there, only schedule it.
    void SetOnStart(std::function<void()> handler) { onStart_ = std::move(handler); }

    // Whether a start has come and the filter now keeps the stream for the download.
    bool Started() const { return started_; }
    // The bytes kept since the start; emptied.
    std::string TakeTransferBytes();
    // Looks for the next start (after the download).
    void Rearm();

    void DataArrived(skcomm::PSkData data, std::int32_t count) override;
    void KeyDown(std::uint16_t& key, skfw::TShiftState shift) override;
    void KeyPress(char16_t& key) override;
    void KeyUp(std::uint16_t& key, skfw::TShiftState shift) override;

  protected:
    void Notification(skfw::TComponent* component, skfw::TOperation operation) override;

  private:
    void Show(const std::string& bytes);
    // The stream paused inside what looked like a start: what was held back is shown.
    void ReleaseHeld();

    skcomm::ISkTerminalEmulation* inner_ = nullptr;
    skcomm::TSkZmodemStartDetector detector_;
    bool enabled_ = true;
    bool started_ = false;
    std::string kept_;
    std::string shown_;  // reused for each block
    std::function<void()> onStart_;
    QTimer releaseTimer_;
};

}  // namespace skterm
