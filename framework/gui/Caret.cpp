// The process's caret, its blinking on a Qt timer, and its drawing over its owner's window.
#include "framework/gui/Caret.h"

#include <QGuiApplication>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include "framework/gui/Controls.h"
#include "framework/gui/private/CaretPaint.h"
#include "framework/gui/private/QtSupport.h"
#include "platform/WinTypes.h"

namespace skfw {

namespace {

constexpr unsigned kBlinkForever = 0xFFFFFFFFu;
// The blink time without a Qt application, or when Qt gives none.
constexpr unsigned kDefaultBlinkTime = 530;

struct CaretState {
    TWinControl* owner = nullptr;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int hideCount = 0;
    bool blinkOn = true;
    unsigned blinkTime = 0;  // 0: not read yet
    QPointer<QTimer> timer;
};

CaretState& Caret() {
    static CaretState caret;
    return caret;
}

TRect CaretRect(const CaretState& c) {
    return Bounds(c.x, c.y, c.width, c.height);
}

// Marks the caret's rectangle of its owner's window for repainting.
void UpdateCaretArea(const CaretState& c) {
    if (c.owner != nullptr && c.owner->WidgetAllocated())
        c.owner->Widget()->update(qt::ToQRect(CaretRect(c)));
}

void StopBlinkTimer() {
    CaretState& c = Caret();
    if (c.timer)
        c.timer->stop();
}

// The blink starts again in its on phase (as after every show and move).
void RestartBlink() {
    CaretState& c = Caret();
    c.blinkOn = true;
    const unsigned period = GetCaretBlinkTime();
    if (c.owner == nullptr || c.hideCount > 0 || period == kBlinkForever ||
        QCoreApplication::instance() == nullptr) {
        StopBlinkTimer();
        return;
    }
    if (!c.timer) {
        c.timer = new QTimer();  // released with the Qt application (AtApplicationExit)
        qt::AtApplicationExit([] { delete Caret().timer.data(); });
        QObject::connect(c.timer.data(), &QTimer::timeout, [] {
            CaretState& s = Caret();
            s.blinkOn = !s.blinkOn;
            UpdateCaretArea(s);
        });
    }
    c.timer->start(static_cast<int>(std::min<unsigned>(period, 0x7FFFFFFF)));
}

}  // namespace

bool CreateCaret(TWinControl* owner, int width, int height) {
    if (owner == nullptr || width <= 0 || height <= 0)
        return false;
    DestroyCaret();
    CaretState& c = Caret();
    c.owner = owner;
    c.width = width;
    c.height = height;
    c.x = 0;
    c.y = 0;
    c.hideCount = 1;
    c.blinkOn = true;
    return true;
}

bool DestroyCaret() {
    CaretState& c = Caret();
    if (c.owner == nullptr)
        return false;
    if (c.hideCount == 0)
        UpdateCaretArea(c);
    StopBlinkTimer();
    c.owner = nullptr;
    c.hideCount = 0;
    return true;
}

bool ShowCaret(TWinControl* owner) {
    CaretState& c = Caret();
    if (c.owner == nullptr || (owner != nullptr && owner != c.owner))
        return false;
    if (c.hideCount > 0 && --c.hideCount == 0) {
        RestartBlink();
        UpdateCaretArea(c);
    }
    return true;
}

bool HideCaret(TWinControl* owner) {
    CaretState& c = Caret();
    if (c.owner == nullptr || (owner != nullptr && owner != c.owner))
        return false;
    if (c.hideCount++ == 0) {
        StopBlinkTimer();
        UpdateCaretArea(c);
    }
    return true;
}

bool SetCaretPos(int x, int y) {
    CaretState& c = Caret();
    if (c.owner == nullptr)
        return false;
    if (x == c.x && y == c.y)
        return true;
    if (c.hideCount == 0)
        UpdateCaretArea(c);
    c.x = x;
    c.y = y;
    if (c.hideCount == 0) {
        RestartBlink();
        UpdateCaretArea(c);
    }
    return true;
}

bool GetCaretPos(TPoint& point) {
    const CaretState& c = Caret();
    if (c.owner == nullptr)
        return false;
    point = TPoint{c.x, c.y};
    return true;
}

unsigned GetCaretBlinkTime() {
    CaretState& c = Caret();
    if (c.blinkTime == 0) {
        const int flash = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                              ? QGuiApplication::styleHints()->cursorFlashTime()
                              : 0;
        c.blinkTime = flash > 0 ? static_cast<unsigned>(flash / 2) : kDefaultBlinkTime;
    }
    return c.blinkTime;
}

bool SetCaretBlinkTime(unsigned milliseconds) {
    if (milliseconds == 0)
        return false;
    CaretState& c = Caret();
    c.blinkTime = milliseconds;
    if (c.owner != nullptr && c.hideCount == 0)
        RestartBlink();
    return true;
}

TCaretInfo GetCaretInfo() {
    const CaretState& c = Caret();
    TCaretInfo info;
    info.Owner = c.owner;
    if (c.owner != nullptr) {
        info.Rect = CaretRect(c);
        info.Shown = c.hideCount == 0;
        info.BlinkOn = c.blinkOn;
    }
    return info;
}

namespace qt {

void PaintCaret(QPainter& painter, const TControl& control) {
    const CaretState& c = Caret();
    if (c.owner != &control || c.hideCount != 0 || !c.blinkOn)
        return;
    painter.save();
    // Difference with white inverts every colour and keeps the pixels opaque.
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(ToQRect(CaretRect(c)), Qt::white);
    painter.restore();
}

}  // namespace qt

}  // namespace skfw
