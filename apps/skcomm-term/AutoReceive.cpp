/*
 * Sits between a terminal and the emulation that draws, and looks for a ZMODEM start in the
 * received stream. DataArrived has three states: passing blocks straight on when disabled,
 * searching them with the detector, and keeping them once a start was found. While searching, the
 * detector may hold back bytes that could begin a start, and a timer hands them on if the stream
 * pauses. After a start the kept bytes are fetched with TakeTransferBytes, and the filter keeps
 * collecting until Rearm.
 */
#include "apps/skcomm-term/AutoReceive.h"

namespace skterm {

namespace {

// A sender writes its start in one piece: a stream that stops this long inside what may be one
// was something else.
constexpr int kHeldReleaseMs = 150;

}  // namespace

TAutoReceiveFilter::TAutoReceiveFilter(skfw::TComponent* owner) : ISkTerminalEmulation(owner) {
    releaseTimer_.setSingleShot(true);
    releaseTimer_.setInterval(kHeldReleaseMs);
    QObject::connect(&releaseTimer_, &QTimer::timeout, [this] { ReleaseHeld(); });
}

TAutoReceiveFilter::~TAutoReceiveFilter() = default;

void TAutoReceiveFilter::SetInner(skcomm::ISkTerminalEmulation* inner) {
    // The free notification follows the pointer, so the old emulation must still be alive when it
    // is replaced.
    if (inner_ != nullptr)
        inner_->RemoveFreeNotification(this);
    inner_ = inner;
    if (inner_ != nullptr) {
        inner_->FreeNotification(this);
        inner_->SetTerminal(Terminal());
    }
}

void TAutoReceiveFilter::SetEnabled(bool value) {
    if (enabled_ == value)
        return;
    // Held bytes are shown before the switch, as a disabled filter feeds the detector no more.
    ReleaseHeld();
    enabled_ = value;
}

std::string TAutoReceiveFilter::TakeTransferBytes() {
    std::string out;
    // Only the buffer is emptied: `started_` stays set, so later blocks are still kept until
    // Rearm.
    out.swap(kept_);
    return out;
}

void TAutoReceiveFilter::Rearm() {
    detector_.Reset();
    started_ = false;
    kept_.clear();
}

void TAutoReceiveFilter::DataArrived(skcomm::PSkData data, std::int32_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // Tested before `enabled_`, so switching the filter off after a start does not send transfer
    // bytes to the screen.
    if (started_) {
        kept_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
        return;
    }
    if (!enabled_) {
        if (inner_ != nullptr)
            inner_->DataArrived(data, count);
        return;
    }
    // New data decides about the held bytes; the pause is measured again from this block.
    releaseTimer_.stop();
    shown_.clear();
    const auto result = detector_.Feed(bytes, static_cast<std::size_t>(count), shown_);
    Show(shown_);
    if (result.Started) {
        started_ = true;
        // With a block of 100 bytes and Consumed at 40, the 60 bytes from offset 40 are kept.
        // State and bytes are set before the handler runs, so it finds both ready.
        kept_.assign(reinterpret_cast<const char*>(bytes) + result.Consumed,
                     static_cast<std::size_t>(count) - result.Consumed);
        if (onStart_)
            onStart_();
        return;
    }
    if (detector_.Holding())
        releaseTimer_.start();
}

void TAutoReceiveFilter::ReleaseHeld() {
    releaseTimer_.stop();
    if (started_ || !detector_.Holding())
        return;
    shown_.clear();
    detector_.Release(shown_);
    Show(shown_);
}

void TAutoReceiveFilter::Show(const std::string& bytes) {
    if (bytes.empty() || inner_ == nullptr)
        return;
    inner_->DataArrived(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TAutoReceiveFilter::KeyDown(std::uint16_t& key, skfw::TShiftState shift) {
    if (inner_ != nullptr)
        inner_->KeyDown(key, shift);
}

void TAutoReceiveFilter::KeyPress(char16_t& key) {
    if (inner_ != nullptr)
        inner_->KeyPress(key);
}

void TAutoReceiveFilter::KeyUp(std::uint16_t& key, skfw::TShiftState shift) {
    if (inner_ != nullptr)
        inner_->KeyUp(key, shift);
}

void TAutoReceiveFilter::Notification(skfw::TComponent* component, skfw::TOperation operation) {
    // The drawing emulation is being destroyed: forgetting it makes later data and keys go nowhere
    // instead of to a dead object.
    if (operation == skfw::TOperation::opRemove && inner_ != nullptr &&
        component == static_cast<skfw::TComponent*>(inner_))
        inner_ = nullptr;
    ISkTerminalEmulation::Notification(component, operation);
}

}  // namespace skterm
