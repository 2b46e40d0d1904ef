#include "terminal/VtText.h"

#include <algorithm>

#include "platform/CodePage.h"

namespace skcomm::vt {

namespace {

constexpr char32_t kUnicodeReplacement = 0xFFFD;

bool IsContinuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// The length of the sequence a lead byte begins (0: not a lead byte of a well-formed sequence),
// and the range its second byte must be in (which rules out overlong forms, surrogates and
// characters past U+10FFFF).
struct Lead {
    std::size_t length;
    std::uint8_t low;
    std::uint8_t high;
};

Lead LeadOf(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes from `at` form a well-formed sequence: its length, 0 when they do not, or -1
// when the bytes there are a well-formed beginning cut by the end.
long SequenceAt(const std::uint8_t* data, std::size_t n, std::size_t at) {
    const Lead lead = LeadOf(data[at]);
    if (lead.length == 0)
        return 0;
    for (std::size_t k = 1; k < lead.length; ++k) {
        if (at + k >= n)
            return -1;
        const std::uint8_t b = data[at + k];
        const bool fits = k == 1 ? b >= lead.low && b <= lead.high : IsContinuation(b);
        if (!fits)
            return 0;
    }
    return static_cast<long>(lead.length);
}

// A byte that begins no well-formed sequence, as the character code page 1252 gives it.
void AppendLoneByte(std::string& out, std::uint8_t b) {
    const char16_t c = skos::Cp1252ToUnicode(b);
    // The five undefined bytes map to controls of their own value; they show as a replacement.
    skos::AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kUnicodeReplacement : c);
}

// Letters of code page 1252 that are a base letter and one combining mark.
struct Composed {
    char32_t base;
    char32_t mark;
    std::uint8_t byte;
};

constexpr char32_t kGrave = 0x300;
constexpr char32_t kAcute = 0x301;
constexpr char32_t kCircumflex = 0x302;
constexpr char32_t kTilde = 0x303;
constexpr char32_t kDiaeresis = 0x308;
constexpr char32_t kRing = 0x30A;
constexpr char32_t kCaron = 0x30C;
constexpr char32_t kCedilla = 0x327;

// The capital letters; each small letter is its capital's byte + 0x20 (code page 1252 keeps
// Latin-1's layout), except the few listed apart.
constexpr Composed kComposedCapitals[] = {
    {'A', kGrave, 0xC0},      {'A', kAcute, 0xC1},      {'A', kCircumflex, 0xC2},
    {'A', kTilde, 0xC3},      {'A', kDiaeresis, 0xC4},  {'A', kRing, 0xC5},
    {'C', kCedilla, 0xC7},    {'E', kGrave, 0xC8},      {'E', kAcute, 0xC9},
    {'E', kCircumflex, 0xCA}, {'E', kDiaeresis, 0xCB},  {'I', kGrave, 0xCC},
    {'I', kAcute, 0xCD},      {'I', kCircumflex, 0xCE}, {'I', kDiaeresis, 0xCF},
    {'N', kTilde, 0xD1},      {'O', kGrave, 0xD2},      {'O', kAcute, 0xD3},
    {'O', kCircumflex, 0xD4}, {'O', kTilde, 0xD5},      {'O', kDiaeresis, 0xD6},
    {'U', kGrave, 0xD9},      {'U', kAcute, 0xDA},      {'U', kCircumflex, 0xDB},
    {'U', kDiaeresis, 0xDC},  {'Y', kAcute, 0xDD},
};

constexpr Composed kComposedOthers[] = {
    {'y', kDiaeresis, 0xFF}, {'Y', kDiaeresis, 0x9F}, {'S', kCaron, 0x8A},
    {'s', kCaron, 0x9A},     {'Z', kCaron, 0x8E},     {'z', kCaron, 0x9E},
};

int ComposedByte(char32_t base, char32_t mark) {
    for (const Composed& c : kComposedCapitals) {
        if (c.mark != mark)
            continue;
        if (c.base == base)
            return c.byte;
        if (c.base + 0x20 == base)
            return c.byte + 0x20;
    }
    for (const Composed& c : kComposedOthers) {
        if (c.base == base && c.mark == mark)
            return c.byte;
    }
    return -1;
}

// An ASCII stand-in for a line, block or arrow character, or 0.
std::uint8_t StandIn(char32_t c) {
    if (c >= 0x2500 && c <= 0x257F) {
        switch (c) {
            case 0x2500:
            case 0x2501:
            case 0x2504:
            case 0x2505:
            case 0x2508:
            case 0x2509:
            case 0x254C:
            case 0x254D:
            case 0x2550:
            case 0x2574:
            case 0x2576:
            case 0x2578:
            case 0x257A:
            case 0x257C:
            case 0x257E:
                return '-';
            case 0x2502:
            case 0x2503:
            case 0x2506:
            case 0x2507:
            case 0x250A:
            case 0x250B:
            case 0x254E:
            case 0x254F:
            case 0x2551:
            case 0x2575:
            case 0x2577:
            case 0x2579:
            case 0x257B:
            case 0x257D:
            case 0x257F:
                return '|';
            case 0x2571:
                return '/';
            case 0x2572:
                return '\\';
            case 0x2573:
                return 'X';
            default:
                return '+';  // corners, tees and crossings
        }
    }
    if (c >= 0x2580 && c <= 0x259F)
        return '#';  // blocks and shades
    switch (c) {
        case 0x2190:
            return '<';
        case 0x2191:
            return '^';
        case 0x2192:
            return '>';
        case 0x2193:
            return 'v';
        default:
            return 0;
    }
}

}  // namespace

std::string_view Utf8Mender::Mend(const std::uint8_t* data, std::size_t n) {
    if (waitingCount_ == 0) {
        std::size_t i = 0;
        while (i < n && data[i] < 0x80)
            ++i;
        if (i == n)
            return {reinterpret_cast<const char*>(data), n};
    }
    out_.clear();
    if (waitingCount_ == 0) {
        MendInto(data, n);
    } else {
        // The cut sequence goes on in this block: read it again from its lead byte.
        joined_.assign(reinterpret_cast<const char*>(waiting_), waitingCount_);
        joined_.append(reinterpret_cast<const char*>(data), n);
        waitingCount_ = 0;
        MendInto(reinterpret_cast<const std::uint8_t*>(joined_.data()), joined_.size());
    }
    return out_;
}

void Utf8Mender::MendInto(const std::uint8_t* data, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // A stretch of ASCII at once.
        std::size_t end = i;
        while (end < n && data[end] < 0x80)
            ++end;
        out_.append(reinterpret_cast<const char*>(data + i), end - i);
        i = end;
        if (i == n)
            break;
        const long length = SequenceAt(data, n, i);
        if (length < 0) {
            // At most 3 bytes: a sequence is cut before its last byte.
            waitingCount_ = std::min(n - i, sizeof waiting_);
            for (std::size_t k = 0; k < waitingCount_; ++k)
                waiting_[k] = data[i + k];
            return;
        }
        if (length == 0) {
            AppendLoneByte(out_, data[i]);
            ++i;
        } else {
            out_.append(reinterpret_cast<const char*>(data + i), static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        }
    }
}

std::uint8_t CellCharacter(const std::uint32_t* chars, std::size_t count) {
    const char32_t base = chars[0];
    if (count >= 2) {
        const int composed = ComposedByte(base, chars[1]);
        if (composed >= 0)
            return static_cast<std::uint8_t>(composed);
    }
    if (base < 0x80)
        return static_cast<std::uint8_t>(base);
    const int byte = skos::UnicodeToCp1252(base);
    if (byte >= 0)
        return static_cast<std::uint8_t>(byte);
    const std::uint8_t standIn = StandIn(base);
    return standIn != 0 ? standIn : kReplacementCharacter;
}

}  // namespace skcomm::vt
