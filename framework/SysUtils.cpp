// Run-time library helpers: system error texts, conversions, file names and paths.
#include "framework/SysUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "framework/Exceptions.h"
#include "platform/Errors.h"
#include "platform/System.h"

namespace skfw {

namespace {

// Tests the ASCII range directly, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through unchanged.
char ToUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char ToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit. Folding to upper case first
// lets one range serve both cases: 'f' becomes 'F' and gives 15.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = ToUpper(c);
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Position just after the last path delimiter (0 when there is none).
std::size_t NameStart(std::string_view fileName) {
    const auto slash = fileName.rfind(PathDelim);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the last name component, or npos.
std::size_t ExtensionDot(std::string_view fileName) {
    // A dot before the last name component belongs to a folder: in "/a.b/c" the dot is at 2 and
    // the name starts at 5, so there is no extension. A name that starts with its only dot, such
    // as ".profile", is all extension.
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot < NameStart(fileName))
        return std::string_view::npos;
    return dot;
}

}  // namespace

std::string SysErrorMessage(unsigned long errorCode) {
    return skos::SystemErrorText(static_cast<skos::DWORD>(errorCode));
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

// Accepts optional leading blanks, a sign, then decimal digits or a hexadecimal number written
// "$1F" or "0x1F"; the value must fit a signed 32-bit integer.
bool TryStrToInt(std::string_view text, int& value) {
    std::size_t i = 0;
    // Only spaces are skipped here, not tabs. Trailing blanks are not accepted either: they reach
    // the digit loop and fail there.
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Rejects text with no digits at all: "", "-", "$" or "0x". `value` is written only on
    // success.
    if (i >= text.size())
        return false;
    // The negative limit is 2147483648, one more than the positive one. Widening comes before the
    // negation because -INT32_MIN does not fit an int.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexDigit(text[i])
                                     : ((text[i] >= '0' && text[i] <= '9') ? text[i] - '0' : -1);
        if (digit < 0)
            return false;
        // The range check after every digit keeps `v` within 32 bits, so the next multiplication
        // cannot overflow 64 bits, however long the text is.
        v = v * base + digit;
        // Hexadecimal may spell a negative number through its 32-bit pattern ("$FFFFFFFF").
        if (v > (base == 16 ? static_cast<std::int64_t>(UINT32_MAX) : limit))
            return false;
    }
    // Without a minus sign the 32 bits are taken as they are: "$FFFFFFFF" gives -1.
    if (base == 16 && !negative) {
        value = static_cast<int>(static_cast<std::uint32_t>(v));
        return true;
    }
    // Only hexadecimal after a minus sign can still be too large here: "-$80000000" gives
    // INT32_MIN, while "-$80000001" fails.
    if (v > limit)
        return false;
    value = static_cast<int>(negative ? -v : v);
    return true;
}

int StrToInt(std::string_view text) {
    int value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

int StrToIntDef(std::string_view text, int defaultValue) {
    int value = 0;
    return TryStrToInt(text, value) ? value : defaultValue;
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ToUpper);
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ToLower);
    return out;
}

// Compares as if both were upper case, byte by byte.
int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Going through unsigned char makes bytes above 127 sort after ASCII, whether or not plain
        // char is signed.
        const int ca = static_cast<unsigned char>(ToUpper(a[i]));
        const int cb = static_cast<unsigned char>(ToUpper(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    // The common part is equal, so the shorter text comes first: "ab" before "ABC".
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string Trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    // Without the cast, UTF-8 bytes would be negative where char is signed and would be trimmed as
    // blanks.
    while (begin < end && static_cast<unsigned char>(s[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 32)
        --end;
    return std::string(s.substr(begin, end - begin));
}

std::string ExtractFilePath(std::string_view fileName) {
    return std::string(fileName.substr(0, NameStart(fileName)));
}

std::string ExtractFileName(std::string_view fileName) {
    return std::string(fileName.substr(NameStart(fileName)));
}

std::string ExtractFileExt(std::string_view fileName) {
    const auto dot = ExtensionDot(fileName);
    return dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
    const auto dot = ExtensionDot(fileName);
    // Only the last extension is cut: "a.tar.gz" with ".zip" gives "a.tar.zip".
    std::string out(fileName.substr(0, dot == std::string_view::npos ? fileName.size() : dot));
    out.append(extension);
    return out;
}

std::string ExpandFileName(std::string_view fileName) {
    std::string full;
    // When the path cannot be expanded, the name is returned as given.
    if (!skos::GetFullPathNameW(std::string(fileName), &full))
        return std::string(fileName);
    return full;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.back() != PathDelim)
        out += PathDelim;
    return out;
}

bool FileExists(std::string_view fileName) {
    struct stat st {};
    // The copy supplies the terminating null that a string_view does not guarantee. Any failure of
    // stat, not just a missing file, gives false.
    return ::stat(std::string(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view name) {
    struct stat st {};
    return ::stat(std::string(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace skfw
