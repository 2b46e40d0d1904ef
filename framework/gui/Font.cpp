// The font object: its properties, its Qt font and its text metrics on the screen.
#include "framework/gui/Font.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>

#include <map>
#include <mutex>
#include <tuple>

#include "framework/gui/Screen.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace {

// The installed family that `name` names (compared without regard to case), or an empty string.
QString InstalledFamily(const std::string& name) {
    // Returns the family in the spelling of the font database, not that of the caller. QtFont
    // takes an empty result as the sign to leave the choice to font matching.
    const QString wanted = qt::ToQString(name);
    for (const QString& family : QFontDatabase::families()) {
        if (family.compare(wanted, Qt::CaseInsensitive) == 0)
            return family;
    }
    return {};
}

// One number per distinct face, so that two font objects with the same face share the glyphs
// drawn for one of them.
std::uint64_t InternFace(const std::string& name, int size, TFontStyles style, TFontPitch pitch,
                         TFontCharset charset) {
    using Face = std::tuple<std::string, int, TFontStyles, TFontPitch, TFontCharset>;
    // The table is shared by all fonts of the process, hence the lock. Entries are never removed,
    // so a number once given stays valid and is not given again.
    static std::mutex mutex;
    static std::map<Face, std::uint64_t> faces;
    // Only the letters A to Z are folded, so "Tahoma" and "TAHOMA" get one number.
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The size is taken before the insertion, so the first face gets 1 and the next new one 2. For
    // a known face try_emplace changes nothing and the old number is returned. Zero is never given
    // out; FaceKey uses it for "not yet asked".
    const auto [it, added] =
        faces.try_emplace(Face{lower, size, style, pitch, charset}, faces.size() + 1);
    return it->second;
}

}  // namespace

// Defined here and not in the header, where QFont is only declared: destroying the unique_ptr to
// it needs the complete type.
TFont::TFont() = default;
TFont::~TFont() = default;

void TFont::SetName(const std::string& name) {
    if (name == name_)
        return;
    name_ = name;
    FaceChanged();
}

void TFont::SetSize(int points) {
    if (points == size_)
        return;
    size_ = points;
    FaceChanged();
}

int TFont::Height() const {
    const int ppi = Screen().PixelsPerInch();
    // Adding 36, half of 72, rounds to the nearest pixel. Size 8 at 96 pixels per inch: (768 + 36)
    // / 72 = 11, returned as -11.
    return -((size_ * ppi + 36) / 72);
}

void TFont::SetHeight(int pixels) {
    const int ppi = Screen().PixelsPerInch();
    // The sign is dropped, so 11 and -11 set the same size. At 96 pixels per inch both give (792 +
    // 48) / 96 = 8 points, the reverse of the example in Height.
    const int magnitude = pixels < 0 ? -pixels : pixels;
    SetSize((magnitude * 72 + ppi / 2) / ppi);
}

void TFont::SetStyle(TFontStyles style) {
    if (style == style_)
        return;
    style_ = style;
    FaceChanged();
}

void TFont::SetPitch(TFontPitch pitch) {
    if (pitch == pitch_)
        return;
    pitch_ = pitch;
    FaceChanged();
}

void TFont::SetColor(TColor color) {
    if (color == color_)
        return;
    color_ = color;
    // Changed and not FaceChanged: the Qt font and the face key do not depend on the colour, so
    // both stay cached.
    Changed();
}

void TFont::SetCharset(TFontCharset charset) {
    if (charset == charset_)
        return;
    charset_ = charset;
    FaceChanged();
}

// The name is compared exactly here, so two spellings that differ in case count as different
// although FaceKey gives them the same number.
bool TFont::SameFace(const TFont& other) const {
    return name_ == other.name_ && size_ == other.size_ && style_ == other.style_ &&
           pitch_ == other.pitch_ && charset_ == other.charset_;
}

void TFont::Assign(const TPersistent* source) {
    const auto* font = dynamic_cast<const TFont*>(source);
    // Also taken for a null source; the base class decides what happens then.
    if (font == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    if (font == this)
        return;
    // The cached Qt font survives when only the colour differs. The caches are dropped here by
    // hand because FaceChanged would raise OnChange a first time before the colour is copied.
    if (!SameFace(*font)) {
        name_ = font->name_;
        size_ = font->size_;
        style_ = font->style_;
        pitch_ = font->pitch_;
        charset_ = font->charset_;
        qfont_.reset();
        faceKey_ = 0;
    }
    color_ = font->color_;
    // Raised even if nothing differed; only assigning a font to itself is silent. The handler of
    // the source is not copied.
    Changed();
}

// The caches are dropped before the notification, so a handler that asks for QtFont or FaceKey
// gets the new face. References returned earlier by QtFont are no longer valid after this.
void TFont::FaceChanged() {
    qfont_.reset();
    faceKey_ = 0;
    Changed();
}

void TFont::Changed() {
    if (onChange_)
        onChange_(this);
}

// Asks the shared table once per face; the setters of the face and Assign put the key back to 0.
std::uint64_t TFont::FaceKey() const {
    if (faceKey_ == 0)
        faceKey_ = InternFace(name_, size_, style_, pitch_, charset_);
    return faceKey_;
}

// Built on first use and then kept. The reference returned holds until the face next changes or
// the font is destroyed.
const QFont& TFont::QtFont() const {
    if (qfont_)
        return *qfont_;
    // Checked only when the Qt font has to be built, before the font database is used.
    qt::RequireGuiApplication("A font");
    auto font = std::make_unique<QFont>();
    const QString installed = InstalledFamily(name_);
    if (!installed.isEmpty()) {
        font->setFamily(installed);
    } else {
        // Not installed: the system's font matching substitutes, honouring the pitch asked for.
        font->setFamily(qt::ToQString(name_));
        if (pitch_ == TFontPitch::fpFixed) {
            font->setStyleHint(QFont::TypeWriter);
            font->setFixedPitch(true);
        }
    }
    // Qt accepts only point sizes above zero, so zero or a negative size is drawn as 8 while
    // Size() still returns what was set.
    font->setPointSize(size_ > 0 ? size_ : 8);
    font->setBold((style_ & fsBold) != 0);
    font->setItalic((style_ & fsItalic) != 0);
    font->setUnderline((style_ & fsUnderline) != 0);
    font->setStrikeOut((style_ & fsStrikeOut) != 0);
    // Stored only when complete, so an exception on the way leaves no half-built font in the
    // cache.
    qfont_ = std::move(font);
    return *qfont_;
}

TTextMetric GetTextMetrics(const TFont& font) {
    const QFont& qfont = font.QtFont();
    const QFontMetrics metrics(qfont);
    // QFontInfo describes the font that was really matched, which may be a substitute; pixel size
    // and pitch below are therefore those of the face drawn.
    const QFontInfo info(qfont);
    TTextMetric tm;
    tm.tmAscent = metrics.ascent();
    tm.tmDescent = metrics.descent();
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    // The part of the cell above the nominal size: ascent 11 and descent 3 with a pixel size of 11
    // leave 3. It is kept from going negative for fonts whose cell is smaller than their size.
    tm.tmInternalLeading = std::max(0, tm.tmHeight - info.pixelSize());
    tm.tmExternalLeading = std::max(0, metrics.leading());
    tm.tmAveCharWidth = metrics.averageCharWidth();
    tm.tmMaxCharWidth = metrics.maxWidth();
    tm.tmPitchAndFamily = static_cast<std::uint8_t>((info.fixedPitch() ? 0 : TMPF_FIXED_PITCH) |
                                                    TMPF_VECTOR | TMPF_TRUETYPE);
    tm.tmCharSet = font.Charset();
    return tm;
}

}  // namespace skfw
