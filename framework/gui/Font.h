// The font object of the visual layer and the text metrics of a font on the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Object.h"
#include "framework/gui/GuiTypes.h"

class QFont;

namespace skfw {

enum TFontStyle : std::uint8_t {
    fsBold = 0x01,
    fsItalic = 0x02,
    fsUnderline = 0x04,
    fsStrikeOut = 0x08,
};
// A set of TFontStyle values.
using TFontStyles = std::uint8_t;

enum class TFontPitch { fpDefault, fpVariable, fpFixed };

using TFontCharset = std::uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SYMBOL_CHARSET = 2;
constexpr TFontCharset OEM_CHARSET = 255;

// The text metrics of a font (GetTextMetrics): cell height (ascent + descent), the leadings, the
// average and the widest character's advance, and the pitch and family byte.
struct TTextMetric {
    int tmHeight = 0;
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
    std::uint8_t tmPitchAndFamily = 0;
    TFontCharset tmCharSet = 0;
};

// Bits of tmPitchAndFamily. TMPF_FIXED_PITCH is set for a font of VARIABLE pitch (its name says
// the opposite of its meaning, as in the platform it comes from).
constexpr std::uint8_t TMPF_FIXED_PITCH = 0x01;
constexpr std::uint8_t TMPF_VECTOR = 0x02;
constexpr std::uint8_t TMPF_TRUETYPE = 0x04;

// A font: name, size, style, pitch, colour and character set. Every change raises OnChange
// (Assign raises it once). The face drawn is the installed family of that name (compared
// without regard to case); for a name that is not installed the system's font matching picks a
// substitute, a fixed-pitch one when Pitch is fpFixed.
class TFont : public TPersistent {
  public:
    TFont();
    ~TFont() override;

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    // Size in points.
    int Size() const { return size_; }
    void SetSize(int points);
    // Height in pixels at the screen's resolution: negative for the character height (the size),
    // as the platform writes it. Setting it sets the size.
    int Height() const;
    void SetHeight(int pixels);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    TFontPitch Pitch() const { return pitch_; }
    void SetPitch(TFontPitch pitch);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFontCharset Charset() const { return charset_; }
    void SetCharset(TFontCharset charset);

    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

    // Copies name, size, style, pitch, colour and character set of another TFont, then raises
    // OnChange once.
    void Assign(const TPersistent* source) override;

    // The font as Qt draws it (resolved on first use after a change). Needs a QGuiApplication.
    const QFont& QtFont() const;
    // A number that stands for the face (everything but the colour): fonts with the same face
    // have the same key (for caches of drawn glyphs).
    std::uint64_t FaceKey() const;
    // Whether the two fonts have the same face (everything but the colour).
    bool SameFace(const TFont& other) const;

  protected:
    virtual void Changed();

  private:
    void FaceChanged();

    std::string name_ = "Tahoma";
    int size_ = 8;
    TFontStyles style_ = 0;
    TFontPitch pitch_ = TFontPitch::fpDefault;
    TColor color_ = clWindowText;
    TFontCharset charset_ = DEFAULT_CHARSET;
    TNotifyEvent onChange_;
    mutable std::unique_ptr<QFont> qfont_;
    mutable std::uint64_t faceKey_ = 0;
};

// The text metrics of the font as selected into a device context of the screen.
TTextMetric GetTextMetrics(const TFont& font);

}  // namespace skfw
