// Conversions between the visual layer's types and Qt's, used inside libskcomm-widgets only.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <string>

#include "framework/gui/GuiTypes.h"

namespace skfw::qt {

// 0xffRRGGBB (QRgb) of a colour; system colours are resolved first.
inline QRgb ToQRgb(TColor color) {
    const TColor c = ColorToRGB(color);
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}
inline QColor ToQColor(TColor color) {
    return QColor::fromRgb(ToQRgb(color));
}
inline TColor FromQRgb(QRgb rgb) {
    return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
}
// Right and bottom of a TRect are exclusive, as QRect's width and height count them.
inline QRect ToQRect(const TRect& r) {
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}
inline TRect FromQRect(const QRect& r) {
    return Bounds(r.x(), r.y(), r.width(), r.height());
}
inline QString ToQString(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string FromQString(const QString& s) {
    return s.toStdString();
}

// Raises EInvalidOperation naming `what` unless a QGuiApplication exists (Qt's widgets, fonts
// and images need one, and Qt itself would end the process instead).
void RequireGuiApplication(const char* what);
// Raises EInvalidOperation naming `what` unless called on the thread of the Qt application.
void RequireGuiThread(const char* what);
// Calls `cleanup` when the current Qt application object goes (its destructor runs the
// routines first), for Qt objects that the layer keeps between calls: they must be released
// while Qt's own state still exists. Registering the same routine twice for one application
// object calls it once.
void AtApplicationExit(void (*cleanup)());

}  // namespace skfw::qt
