// Two clients of a comm component that read the received stream character by character: the
// message capture (everything between a start and a finish marker) and the string watch (which
// of a list of strings has just arrived). Markers and watched strings are written in caret
// notation (StrCtrl); a received byte 0 is seen as a space. Their state lives between blocks, so
// a marker split over several blocks is found as if it had come in one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/SkInterface.h"
#include "core/SkComm.h"
#include "framework/Strings.h"

namespace skcomm {

using TSkCaptureMsgEvent = std::function<void(skfw::TObject* sender, const std::string& data)>;
using TSkWaitMessageEvent = std::function<void(skfw::TObject* sender, std::int32_t index)>;

// Collects what comes after DataStart (or, with no start marker, from the first character) up to
// DataFinish and delivers it, without the markers, through OnMessage; a message keeps its last
// MaxMsgLen characters. Events and state belong to the main thread; blocks delivered on a comm
// component's event thread are passed there first.
class TSkCapture : public TSkCommComponent {
  public:
    // MaxMsgLen 999, no markers, waiting for the start.
    explicit TSkCapture(skfw::TComponent* owner);
    ~TSkCapture() override;

    // Back to waiting for the start marker; a partly collected message is dropped silently.
    void Reset();

    // Changing a marker or the length keeps the capture state; Reset gives a clean start.
    const std::string& DataStart() const { return FDataStart; }
    void SetDataStart(const std::string& value);
    const std::string& DataFinish() const { return FDataFinish; }
    void SetDataFinish(const std::string& value);
    // A negative length counts as 0.
    std::int32_t MaxMsgLen() const { return FMaxMsgLen; }
    void SetMaxMsgLen(std::int32_t value) { FMaxMsgLen = value; }
    // Runs inside a guard: an exception goes to the application's exception handler and the
    // stream goes on with the next character.
    const TSkCaptureMsgEvent& OnMessage() const { return FOnMessage; }
    void SetOnMessage(TSkCaptureMsgEvent value) { FOnMessage = std::move(value); }

    void DataChanged(PSkData data, std::int32_t count) override;

  protected:
    std::string Buffer;
    std::string StartCtrl;
    std::string FinishCtrl;
    std::int32_t StartLen = 0;
    std::int32_t FinishLen = 0;
    std::string Prefix;
    // 0: waiting for the start marker; 1: capturing.
    std::int32_t Level = 0;

  private:
    void ReceiveChar(char c);
    void HandleMessage(const std::string& message);

    std::string FDataStart;
    std::string FDataFinish;
    std::int32_t FMaxMsgLen = 999;
    TSkCaptureMsgEvent FOnMessage;
    TSkMainThreadRelay FRelay;
};

// Reports, through OnMessage, the index of each line of Strings at the moment its last character
// arrives. Every line has its own window of recent characters, so lines match independently and
// overlapping occurrences are each reported. Events and state belong to the main thread.
class TSkWaitMessage : public TSkCommComponent {
  public:
    // CaseSensitive false, no strings.
    explicit TSkWaitMessage(skfw::TComponent* owner);
    ~TSkWaitMessage() override;

    // Rebuilds the translated strings and empties every window. Runs on every change of Strings,
    // also when the list is edited in place, and at the end of loading.
    void ResetStrings();

    // The watched strings in caret notation, one per line; an empty line never matches.
    skfw::TStrings* Strings() const { return FStrings.get(); }
    // Copies the lines of `value`.
    void SetStrings(const skfw::TStrings* value);
    // Without it, ASCII letters A to Z match in either case (other characters exactly).
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value) { FCaseSensitive = value; }
    // Not guarded: an exception ends the examination of the rest of the block, and the string's
    // window has taken the character first, so later occurrences are still reported. A handler
    // that changes Strings ends the examination of that character (the windows start again
    // empty).
    const TSkWaitMessageEvent& OnMessage() const { return FOnMessage; }
    void SetOnMessage(TSkWaitMessageEvent value) { FOnMessage = std::move(value); }

    void DataChanged(PSkData data, std::int32_t count) override;

  protected:
    void Loaded() override;

  private:
    void ReceiveChar(char c);
    bool Matches(const std::string& window, const std::string& target) const;

    std::unique_ptr<skfw::TStringList> FStrings;
    // Index for index with Strings: the translated lines and their windows.
    std::vector<std::string> FCompareData;
    std::vector<std::string> FReceived;
    // Counts the rebuilds, so that ReceiveChar notices one made by a handler.
    std::uint64_t FGeneration = 0;
    bool FCaseSensitive = false;
    TSkWaitMessageEvent FOnMessage;
    TSkMainThreadRelay FRelay;
};

}  // namespace skcomm
