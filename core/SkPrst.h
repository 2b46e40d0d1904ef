// The port's settings objects: flow control, special characters, and queue sizes with limits.
// Each reports its changes to its owner through OnChange; Assign reports one change.
#pragma once

#include <array>
#include <cstdint>

#include "core/SkClasses.h"
#include "core/SkTypes.h"

namespace skcomm {

enum TSkControlDtr : std::uint8_t { dtrDisabled = 0, dtrEnabled = 1, dtrHandshake = 2 };
enum TSkControlRts : std::uint8_t {
    rtsDisabled = 0,
    rtsEnabled = 1,
    rtsHandshake = 2,
    rtsToggle = 3
};

class TSkFlowControl : public TSkPersistent {
  public:
    // Copies every switch from another TSkFlowControl; any other source raises EConvertError.
    void Assign(const skfw::TPersistent* source) override;

    bool OutCtsFlow() const { return FOutCtsFlow; }
    bool OutDsrFlow() const { return FOutDsrFlow; }
    TSkControlDtr ControlDtr() const { return FControlDtr; }
    TSkControlRts ControlRts() const { return FControlRts; }
    bool XonXoffOut() const { return FXonXoffOut; }
    bool XonXoffIn() const { return FXonXoffIn; }
    bool DsrSensitivity() const { return FDsrSensitivity; }
    bool TxContinueOnXoff() const { return FTxContinueOnXoff; }

    // Each stores a different value and reports the change; an equal value does nothing.
    void SetOutCtsFlow(bool value);
    void SetOutDsrFlow(bool value);
    void SetControlDtr(TSkControlDtr value);
    void SetControlRts(TSkControlRts value);
    void SetXonXoffOut(bool value);
    void SetXonXoffIn(bool value);
    void SetDsrSensitivity(bool value);
    void SetTxContinueOnXoff(bool value);

  private:
    template <class T>
    void Store(T& field, T value);

    bool FOutCtsFlow = false;
    bool FOutDsrFlow = false;
    TSkControlDtr FControlDtr = dtrDisabled;
    TSkControlRts FControlRts = rtsDisabled;
    bool FXonXoffOut = false;
    bool FXonXoffIn = false;
    bool FDsrSensitivity = false;
    bool FTxContinueOnXoff = false;
};

class TSkEventChars : public TSkPersistent {
  public:
    // Indices of the five characters, as the setter selects them.
    enum Index { ciXon = 1, ciXoff = 2, ciError = 3, ciEvent = 4, ciEof = 5 };

    void Assign(const skfw::TPersistent* source) override;

    char XonChar() const { return Char(ciXon); }
    char XoffChar() const { return Char(ciXoff); }
    char ErrorChar() const { return Char(ciError); }
    char EventChar() const { return Char(ciEvent); }
    char EofChar() const { return Char(ciEof); }

    void SetXonChar(char value) { SetChar(ciXon, value); }
    void SetXoffChar(char value) { SetChar(ciXoff, value); }
    void SetErrorChar(char value) { SetChar(ciError, value); }
    void SetEventChar(char value) { SetChar(ciEvent, value); }
    void SetEofChar(char value) { SetChar(ciEof, value); }

    char Char(int index) const { return FChars.at(static_cast<std::size_t>(index - 1)); }
    // Stores the character of `index` (1 to 5) and reports a change every time, also for an
    // unchanged value, so that the owner re-applies the characters.
    void SetChar(int index, char value);

  private:
    std::array<char, 5> FChars{17, 19, 0, 0, 0};
};

class TSkBuffers : public TSkPersistent {
  public:
    // Copies all six values from another TSkBuffers (one change report); any other source
    // raises EConvertError. When the owner refuses the change, the previous values come back.
    void Assign(const skfw::TPersistent* source) override;

    TSkIntW ReadSize() const { return FReadSize; }
    TSkIntW WriteSize() const { return FWriteSize; }
    TSkIntW ReadTimeout() const { return FReadTimeout; }
    TSkIntW WriteTimeout() const { return FWriteTimeout; }
    TSkIntW XonLimit() const { return FXonLimit; }
    TSkIntW XoffLimit() const { return FXoffLimit; }

    // A different value is stored and reported; when the report raises (the owner refuses the
    // change), the previous value is restored and the exception passes on.
    void SetReadSize(TSkIntW value) { Store(FReadSize, value); }
    void SetWriteSize(TSkIntW value) { Store(FWriteSize, value); }
    void SetXonLimit(TSkIntW value) { Store(FXonLimit, value); }
    void SetXoffLimit(TSkIntW value) { Store(FXoffLimit, value); }
    // Plain values, read at the next read or write; never reported.
    void SetReadTimeout(TSkIntW value) { FReadTimeout = value; }
    void SetWriteTimeout(TSkIntW value) { FWriteTimeout = value; }

  private:
    void Store(TSkIntW& field, TSkIntW value);
    // Copies the six values without reporting.
    void CopyValues(const TSkBuffers& from);

    TSkIntW FReadSize = 4096;
    TSkIntW FWriteSize = 2048;
    TSkIntW FReadTimeout = 1000;
    TSkIntW FWriteTimeout = 1000;
    TSkIntW FXonLimit = 1024;
    TSkIntW FXoffLimit = 1024;
};

}  // namespace skcomm
