/*
 * Turns raw tty bytes into items that pair a byte with an error code, using a small state machine
 * over the 0xFF marks. Decode first books counter increments as credits, then walks the bytes, and
 * a finished mark spends at most one credit to choose its error. State and credits outlive the
 * call, so a later read can finish a mark or use a credit. Nothing here locks, so callers must
 * serialise the calls.
 */
#include "platform/TtyInput.h"

namespace skos::detail {

void TtyInputDecoder::Configure(bool parityCheck, bool parityBit) {
    parityCheck_ = parityCheck;
    parityBit_ = parityBit;
    parityCredit_ = 0;
    frameCredit_ = 0;
}

void TtyInputDecoder::SetCounterBaseline(const TtyLineCounters& counters) {
    last_ = counters;
    haveBaseline_ = true;
}

void TtyInputDecoder::TakeCounters(const TtyLineCounters& now, DWORD* lineErrors) {
    // The first counters become the baseline, so the differences below are all 0.
    if (!haveBaseline_)
        SetCounterBaseline(now);
    // Unsigned differences stay right across a counter's wrap.
    const std::uint32_t frame = now.frame - last_.frame;
    const std::uint32_t parity = now.parity - last_.parity;
    if (now.overrun != last_.overrun)
        *lineErrors |= CE_OVERRUN;
    if (now.bufOverrun != last_.bufOverrun)
        *lineErrors |= CE_RXOVER;
    breakCredit_ += now.brk - last_.brk;
    if (parityCheck_) {
        parityCredit_ += parity;
        frameCredit_ += frame;
    } else if (frame != 0) {
        // Without INPCK the kernel passes the byte on unmarked; the line still had the error.
        *lineErrors |= CE_FRAME;
    }
    last_ = now;
}

TtyRxItem TtyInputDecoder::ErrorByte(std::uint8_t c) {
    if (haveCounters_) {
        // With two parity credits and one framing credit, the first two bytes get CE_RXPARITY, the
        // third CE_FRAME, and a fourth falls through to the choice by parity bit.
        if (parityCredit_ > 0) {
            --parityCredit_;
            return {c, CE_RXPARITY};
        }
        if (frameCredit_ > 0) {
            --frameCredit_;
            return {c, CE_FRAME};
        }
    }
    return {c, parityBit_ ? CE_RXPARITY : CE_FRAME};
}

TtyRxItem TtyInputDecoder::BreakShaped() {
    if (haveCounters_) {
        if (breakCredit_ > 0) {
            --breakCredit_;
            return {0, CE_BREAK};
        }
        if (parityCredit_ > 0 || frameCredit_ > 0)
            return ErrorByte(0);
    }
    return {0, CE_BREAK};
}

void TtyInputDecoder::Decode(const std::uint8_t* raw, std::size_t n,
                             const TtyLineCounters* counters, std::vector<TtyRxItem>* out,
                             DWORD* lineErrors) {
    haveCounters_ = counters != nullptr;
    // Must come before the loop, so that marks in this buffer find their credits.
    if (counters != nullptr)
        TakeCounters(*counters, lineErrors);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = raw[i];
        switch (state_) {
            case State::Plain:
                if (c == 0xFF) {
                    state_ = State::SawFF;
                } else {
                    out->push_back({c, 0});
                }
                break;
            case State::SawFF:
                if (c == 0x00) {
                    state_ = State::SawFF00;
                } else if (c == 0xFF) {
                    out->push_back({0xFF, 0});
                    state_ = State::Plain;
                } else {
                    // Not a mark the kernel makes: take the 0xFF as data and the byte after it
                    // as it stands.
                    out->push_back({0xFF, 0});
                    state_ = State::Plain;
                    // Looks at c again in the Plain state. If the 0xFF ended the previous read, i
                    // is 0 here: the unsigned index wraps and the loop's increment brings it back
                    // to 0.
                    --i;
                }
                break;
            case State::SawFF00:
                out->push_back(c == 0x00 ? BreakShaped() : ErrorByte(c));
                state_ = State::Plain;
                break;
        }
    }
}

}  // namespace skos::detail
