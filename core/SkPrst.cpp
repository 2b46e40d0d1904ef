/*
 * Stores the port's settings and tells the owner about changes through Changed. Reporting setters
 * do so one value at a time, while Assign copies inside Batch so that the owner hears of a single
 * change. The classes differ when a report raises: TSkBuffers puts the old values back, whereas
 * the other two keep what was stored.
 */
#include "core/SkPrst.h"

namespace skcomm {

template <class T>
void TSkFlowControl::Store(T& field, T value) {
    if (field == value)
        return;
    // Stored before the report, so that an owner reading the object in its handler sees the new
    // value.
    field = value;
    Changed();
}

void TSkFlowControl::SetOutCtsFlow(bool value) {
    Store(FOutCtsFlow, value);
}
void TSkFlowControl::SetOutDsrFlow(bool value) {
    Store(FOutDsrFlow, value);
}
void TSkFlowControl::SetControlDtr(TSkControlDtr value) {
    Store(FControlDtr, value);
}
void TSkFlowControl::SetControlRts(TSkControlRts value) {
    Store(FControlRts, value);
}
void TSkFlowControl::SetXonXoffOut(bool value) {
    Store(FXonXoffOut, value);
}
void TSkFlowControl::SetXonXoffIn(bool value) {
    Store(FXonXoffIn, value);
}
void TSkFlowControl::SetDsrSensitivity(bool value) {
    Store(FDsrSensitivity, value);
}
void TSkFlowControl::SetTxContinueOnXoff(bool value) {
    Store(FTxContinueOnXoff, value);
}

void TSkFlowControl::Assign(const skfw::TPersistent* source) {
    const auto* src = dynamic_cast<const TSkFlowControl*>(source);
    if (src == nullptr) {
        // Reached for a null source as well as a foreign type, since dynamic_cast yields null for
        // both.
        TSkPersistent::Assign(source);
        return;
    }
    Batch([&] {
        SetOutCtsFlow(src->OutCtsFlow());
        SetOutDsrFlow(src->OutDsrFlow());
        SetControlDtr(src->ControlDtr());
        SetControlRts(src->ControlRts());
        SetXonXoffOut(src->XonXoffOut());
        SetXonXoffIn(src->XonXoffIn());
        SetDsrSensitivity(src->DsrSensitivity());
        SetTxContinueOnXoff(src->TxContinueOnXoff());
    });
}

void TSkEventChars::SetChar(int index, char value) {
    // Index 1 maps to slot 0 and 5 to slot 4; index 0 becomes a huge unsigned value, so at()
    // throws before anything is stored or reported.
    FChars.at(static_cast<std::size_t>(index - 1)) = value;
    Changed();
}

void TSkEventChars::Assign(const skfw::TPersistent* source) {
    const auto* src = dynamic_cast<const TSkEventChars*>(source);
    if (src == nullptr) {
        TSkPersistent::Assign(source);
        return;
    }
    Batch([&] {
        for (int index = ciXon; index <= ciEof; ++index)
            SetChar(index, src->Char(index));
    });
}

void TSkBuffers::Store(TSkIntW& field, TSkIntW value) {
    if (field == value)
        return;
    const TSkIntW previous = field;
    field = value;
    try {
        Changed();
    } catch (...) {
        field = previous;
        throw;
    }
}

void TSkBuffers::Assign(const skfw::TPersistent* source) {
    const auto* src = dynamic_cast<const TSkBuffers*>(source);
    if (src == nullptr) {
        TSkPersistent::Assign(source);
        return;
    }
    TSkBuffers previous;
    previous.CopyValues(*this);
    try {
        // CopyValues bypasses the setters, so the single report comes from Batch.
        Batch([&] { CopyValues(*src); });
    } catch (...) {
        // Restores without reporting, so the rollback cannot be refused in turn.
        CopyValues(previous);
        throw;
    }
}

void TSkBuffers::CopyValues(const TSkBuffers& from) {
    FReadSize = from.FReadSize;
    FReadTimeout = from.FReadTimeout;
    FWriteSize = from.FWriteSize;
    FWriteTimeout = from.FWriteTimeout;
    FXonLimit = from.FXonLimit;
    FXoffLimit = from.FXoffLimit;
}

}  // namespace skcomm
