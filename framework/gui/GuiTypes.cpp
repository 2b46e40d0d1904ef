// System colours from the application's palette.
#include "framework/gui/GuiTypes.h"

#include <QGuiApplication>
#include <QPalette>

#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace {

struct SystemColorEntry {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    TColor fallback;  // the classic value, without a Qt application
};

// By index: scroll bar, background, active caption, inactive caption, menu, window, window
// frame, menu text, window text, caption text, active border, inactive border, application work
// space, highlight, highlight text, button face, button shadow, grey text, button text,
// inactive caption text, button highlight.
constexpr SystemColorEntry kSystemColors[] = {
    {QPalette::Active, QPalette::Button, 0xC8C8C8},
    {QPalette::Active, QPalette::Window, 0x000000},
    {QPalette::Active, QPalette::Highlight, 0xD1B499},
    {QPalette::Inactive, QPalette::Highlight, 0xDBCDBF},
    {QPalette::Active, QPalette::Window, 0xF0F0F0},
    {QPalette::Active, QPalette::Base, 0xFFFFFF},
    {QPalette::Active, QPalette::Shadow, 0x646464},
    {QPalette::Active, QPalette::WindowText, 0x000000},
    {QPalette::Active, QPalette::Text, 0x000000},
    {QPalette::Active, QPalette::HighlightedText, 0x000000},
    {QPalette::Active, QPalette::Mid, 0xB4B4B4},
    {QPalette::Inactive, QPalette::Mid, 0xFCF7F4},
    {QPalette::Active, QPalette::Dark, 0xABABAB},
    {QPalette::Active, QPalette::Highlight, 0xFF9933},
    {QPalette::Active, QPalette::HighlightedText, 0xFFFFFF},
    {QPalette::Active, QPalette::Button, 0xF0F0F0},
    {QPalette::Active, QPalette::Dark, 0xA0A0A0},
    {QPalette::Disabled, QPalette::Text, 0x6D6D6D},
    {QPalette::Active, QPalette::ButtonText, 0x000000},
    {QPalette::Inactive, QPalette::HighlightedText, 0x544E43},
    {QPalette::Active, QPalette::Light, 0xFFFFFF},
};

}  // namespace

TColor ColorToRGB(TColor color) {
    if (color == clNone)
        return clWhite;
    if (color == clDefault)
        return clBlack;
    if (color >= 0)
        return color & 0xFFFFFF;
    const auto index = static_cast<std::size_t>(color & 0xFF);
    if (index >= std::size(kSystemColors))
        return clBlack;
    const SystemColorEntry& entry = kSystemColors[index];
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return entry.fallback;
    return qt::FromQRgb(QGuiApplication::palette().color(entry.group, entry.role).rgb());
}

}  // namespace skfw
