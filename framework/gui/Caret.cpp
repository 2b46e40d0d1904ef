// The process's caret, its blinking on a Qt timer, and its drawing over its owner's window.
#include "framework/gui/Caret.h"

#include <QGuiApplication>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <chrono>

#include "framework/gui/Controls.h"
#include "framework/gui/private/CaretPaint.h"
#include "framework/gui/private/QtSupport.h"
#include "platform/WinTypes.h"

namespace skfw {

namespace {

constexpr unsigned kBlinkForever = 0xFFFFFFFFu;
// The blink time without a Qt application, or when Qt gives none.
constexpr unsigned kDefaultBlinkTime = 530;

// Whether and where the caret is drawn on a window.
struct CaretPicture {
    bool shown = false;
    TWinControl* owner = nullptr;
    TRect rect;
    bool Same(const CaretPicture& o) const {
        return shown == o.shown && (!shown || (owner == o.owner && rect == o.rect));
    }
};

struct CaretState {
    TWinControl* owner = nullptr;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int hideCount = 0;
    bool blinkOn = true;
    std::chrono::steady_clock::time_point phaseStart;
    unsigned blinkTime = 0;  // 0: not read yet
    QPointer<QTimer> timer;
    // What the owner's window shows (as of its last paint) and what was last asked to be
    // repainted: a hide and a show with no paint between them cost no repaint.
    CaretPicture painted;
    CaretPicture requested;
    bool requestPending = false;
};

CaretState& Caret() {
    static CaretState caret;
    return caret;
}

TRect CaretRect(const CaretState& c) {
    return Bounds(c.x, c.y, c.width, c.height);
}

CaretPicture Wanted(const CaretState& c) {
    CaretPicture p;
    p.shown = c.owner != nullptr && c.hideCount == 0 && c.blinkOn;
    if (p.shown) {
        p.owner = c.owner;
        p.rect = CaretRect(c);
    }
    return p;
}

void UpdateArea(TWinControl* owner, const TRect& rect) {
    // A repaint already due over the caret's place draws the caret as it is then.
    if (owner != nullptr && owner->WidgetAllocated() && !owner->RepaintDue(rect))
        owner->Widget()->update(qt::ToQRect(rect));
}

// Asks for the repaint that makes the window show the caret as it is now, unless it does or
// has been asked to already.
void Refresh() {
    CaretState& c = Caret();
    const CaretPicture wanted = Wanted(c);
    if (wanted.Same(c.painted) || (c.requestPending && wanted.Same(c.requested)))
        return;
    if (c.painted.shown)
        UpdateArea(c.painted.owner, c.painted.rect);
    if (wanted.shown)
        UpdateArea(wanted.owner, wanted.rect);
    c.requested = wanted;
    c.requestPending = true;
}

void StopBlinkTimer() {
    CaretState& c = Caret();
    if (c.timer)
        c.timer->stop();
}

// The blink runs while a caret exists; a tick turns the caret on or off once its phase has
// lasted the blink time.
void RunBlinkTimer() {
    CaretState& c = Caret();
    const unsigned period = GetCaretBlinkTime();
    if (c.owner == nullptr || period == kBlinkForever || QCoreApplication::instance() == nullptr) {
        StopBlinkTimer();
        return;
    }
    if (!c.timer) {
        c.timer = new QTimer();  // released with the Qt application (AtApplicationExit)
        qt::AtApplicationExit([] { delete Caret().timer.data(); });
        QObject::connect(c.timer.data(), &QTimer::timeout, [] {
            CaretState& s = Caret();
            const auto now = std::chrono::steady_clock::now();
            if (s.hideCount > 0 ||
                now - s.phaseStart < std::chrono::milliseconds(GetCaretBlinkTime()))
                return;
            s.blinkOn = !s.blinkOn;
            s.phaseStart = now;
            Refresh();
        });
    }
    const int interval = static_cast<int>(std::min<unsigned>(period, 0x7FFFFFFF));
    if (!c.timer->isActive() || c.timer->interval() != interval)
        c.timer->start(interval);
}

// The caret is on from now (as after every show and move).
void RestartPhase() {
    CaretState& c = Caret();
    c.blinkOn = true;
    c.phaseStart = std::chrono::steady_clock::now();
    RunBlinkTimer();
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
    RestartPhase();
    return true;
}

bool DestroyCaret() {
    CaretState& c = Caret();
    if (c.owner == nullptr)
        return false;
    StopBlinkTimer();
    c.owner = nullptr;
    c.hideCount = 0;
    Refresh();
    return true;
}

bool ShowCaret(TWinControl* owner) {
    CaretState& c = Caret();
    if (c.owner == nullptr || (owner != nullptr && owner != c.owner))
        return false;
    if (c.hideCount > 0 && --c.hideCount == 0) {
        RestartPhase();
        Refresh();
    }
    return true;
}

bool HideCaret(TWinControl* owner) {
    CaretState& c = Caret();
    if (c.owner == nullptr || (owner != nullptr && owner != c.owner))
        return false;
    if (c.hideCount++ == 0)
        Refresh();
    return true;
}

bool SetCaretPos(int x, int y) {
    CaretState& c = Caret();
    if (c.owner == nullptr)
        return false;
    if (x == c.x && y == c.y)
        return true;
    c.x = x;
    c.y = y;
    if (c.hideCount == 0)
        RestartPhase();
    Refresh();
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
    if (c.owner != nullptr) {
        RestartPhase();
        Refresh();
    }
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

void PaintCaret(QPainter& painter, const TControl& control, const QRect& area) {
    CaretState& c = Caret();
    // The paint covered the caret drawn before: it is gone from the window.
    if (c.painted.shown && c.painted.owner == &control && area.contains(ToQRect(c.painted.rect)))
        c.painted = CaretPicture{};
    // Whatever was asked for is in Qt's queue or done: a change from here asks again.
    c.requestPending = false;
    const CaretPicture wanted = Wanted(c);
    if (!wanted.shown || wanted.owner != &control || !area.contains(ToQRect(wanted.rect)))
        return;
    painter.save();
    // Difference with white inverts every colour and keeps the pixels opaque.
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(ToQRect(wanted.rect), Qt::white);
    painter.restore();
    c.painted = wanted;
}

void ForgetCaretWindow(const TControl& control) {
    CaretState& c = Caret();
    if (c.painted.owner == &control)
        c.painted = CaretPicture{};
    if (c.requested.owner == &control) {
        c.requested = CaretPicture{};
        c.requestPending = false;
    }
}

}  // namespace qt

}  // namespace skfw
