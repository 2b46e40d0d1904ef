// The message capture and the string watch.
#include "components/SkSystem.h"

#include <algorithm>

#include "core/SkUtils.h"
#include "framework/Application.h"
#include "framework/SysUtils.h"

namespace skcomm {

namespace {

// Hands the bytes of a received block one by one, in order, to `receive` on the main thread; a
// byte 0 is handed on as a space.
void ReceiveBlock(TSkMainThreadRelay& relay, PSkData data, std::int32_t count,
                  std::function<void(char)> receive) {
    if (count <= 0)
        return;
    relay.Run(
        [block = std::string(data, static_cast<std::size_t>(count)), receive = std::move(receive)] {
            for (const char c : block)
                receive(c == '\0' ? ' ' : c);
        });
}

// The last step of a window for target `target`: an empty target keeps an empty window; a
// window as long as its target drops its oldest character.
void Slide(std::string& window, const std::string& target) {
    if (target.empty())
        window.clear();
    else if (window.size() >= target.size())
        window.erase(0, 1);
}

}  // namespace

// --- TSkCapture -------------------------------------------------------------------------------

TSkCapture::TSkCapture(skfw::TComponent* owner) : TSkCommComponent(owner) {}

TSkCapture::~TSkCapture() = default;

void TSkCapture::Reset() {
    Level = 0;
    Prefix.clear();
    Buffer.clear();
}

void TSkCapture::SetDataStart(const std::string& value) {
    if (value == FDataStart)
        return;
    FDataStart = value;
    StartCtrl = StrCtrl(value);
    StartLen = static_cast<std::int32_t>(StartCtrl.size());
}

void TSkCapture::SetDataFinish(const std::string& value) {
    if (value == FDataFinish)
        return;
    FDataFinish = value;
    FinishCtrl = StrCtrl(value);
    FinishLen = static_cast<std::int32_t>(FinishCtrl.size());
}

void TSkCapture::DataChanged(PSkData data, std::int32_t count) {
    ReceiveBlock(FRelay, data, count, [this](char c) { ReceiveChar(c); });
}

void TSkCapture::ReceiveChar(char c) {
    Prefix += c;
    if (Level == 0) {
        if (StartCtrl.empty() || Prefix == StartCtrl) {
            Level = 1;
            Prefix.clear();
            // Without a start marker the character opens the message; a marker is not part of it.
            if (StartCtrl.empty())
                Buffer.assign(1, c);
        } else {
            Slide(Prefix, StartCtrl);
        }
        return;
    }
    if (!FinishCtrl.empty() && Prefix == FinishCtrl) {
        Level = 0;
        Prefix.clear();
        // The marker's first characters went into Buffer before the marker was recognised.
        const std::size_t marked = std::min(FinishCtrl.size() - 1, Buffer.size());
        Buffer.erase(Buffer.size() - marked);
        const std::string message = std::move(Buffer);
        Buffer.clear();
        HandleMessage(message);
        return;
    }
    Slide(Prefix, FinishCtrl);
    Buffer += c;
    const std::size_t keep = static_cast<std::size_t>(std::max(FMaxMsgLen, 0));
    if (Buffer.size() > keep)
        Buffer.erase(0, Buffer.size() - keep);
}

void TSkCapture::HandleMessage(const std::string& message) {
    if (!FOnMessage)
        return;
    try {
        FOnMessage(this, message);
    } catch (...) {
        skfw::Application().HandleException(this);
    }
}

// --- TSkWaitMessage ---------------------------------------------------------------------------

TSkWaitMessage::TSkWaitMessage(skfw::TComponent* owner)
    : TSkCommComponent(owner), FStrings(std::make_unique<skfw::TStringList>()) {
    FStrings->SetOnChange([this](skfw::TObject*) { ResetStrings(); });
}

TSkWaitMessage::~TSkWaitMessage() {
    FStrings->SetOnChange(nullptr);
}

void TSkWaitMessage::ResetStrings() {
    const int count = FStrings->Count();
    FReceived.assign(static_cast<std::size_t>(count), std::string());
    FCompareData.clear();
    FCompareData.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        FCompareData.push_back(StrCtrl(FStrings->Strings(i)));
    ++FGeneration;
}

void TSkWaitMessage::SetStrings(const skfw::TStrings* value) {
    FStrings->Assign(value);
}

void TSkWaitMessage::Loaded() {
    TSkCommComponent::Loaded();
    ResetStrings();
}

void TSkWaitMessage::DataChanged(PSkData data, std::int32_t count) {
    ReceiveBlock(FRelay, data, count, [this](char c) { ReceiveChar(c); });
}

void TSkWaitMessage::ReceiveChar(char c) {
    const std::uint64_t generation = FGeneration;
    for (std::size_t i = 0; i < FCompareData.size(); ++i) {
        const std::string& target = FCompareData[i];
        std::string& window = FReceived[i];
        window += c;
        const bool matched = Matches(window, target);
        // The window's step is complete before the event: a handler that raises leaves it in
        // the state the next character expects, so later occurrences are still found.
        Slide(window, target);
        if (FOnMessage && matched) {
            FOnMessage(this, static_cast<std::int32_t>(i));
            // The handler changed Strings: the lists were rebuilt with empty windows, which the
            // rest of this character must not touch.
            if (FGeneration != generation)
                return;
        }
    }
}

bool TSkWaitMessage::Matches(const std::string& window, const std::string& target) const {
    if (target.empty() || window.size() != target.size())
        return false;
    if (FCaseSensitive)
        return window == target;
    return skfw::SameText(window, target);
}

}  // namespace skcomm
