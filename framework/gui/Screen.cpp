// The screen object on Qt's primary screen and font database.
#include "framework/gui/Screen.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace {

// Answers resolution and font questions from Qt, falling back to 96 dots per inch and a size of 0
// where there is no primary screen. The metrics are read anew on each call, while the font list
// stays in fonts_ from the first Fonts() until ResetFonts(), which destroys it: a pointer taken
// from Fonts() must not be used after that.
QScreen* PrimaryScreen() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
               ? QGuiApplication::primaryScreen()
               : nullptr;
}

}  // namespace

TScreen::TScreen() = default;
TScreen::~TScreen() = default;

TStrings* TScreen::Fonts() {
    if (fonts_)
        return fonts_.get();
    qt::RequireGuiApplication("The screen's font list");
    auto fonts = std::make_unique<TStringList>();
    fonts->SetDuplicates(TDuplicates::dupIgnore);
    fonts->SetSorted(true);
    for (const QString& family : QFontDatabase::families())
        fonts->Add(qt::FromQString(family));
    // Stored only when complete: if reading ends in an exception, the next call starts over.
    fonts_ = std::move(fonts);
    return fonts_.get();
}

void TScreen::ResetFonts() {
    fonts_.reset();
}

int TScreen::PixelsPerInch() const {
    const QScreen* screen = PrimaryScreen();
    return screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
}

int TScreen::Width() const {
    const QScreen* screen = PrimaryScreen();
    return screen != nullptr ? screen->geometry().width() : 0;
}

int TScreen::Height() const {
    const QScreen* screen = PrimaryScreen();
    return screen != nullptr ? screen->geometry().height() : 0;
}

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

}  // namespace skfw
