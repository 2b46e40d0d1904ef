// Confinement of received file names to the target folder, and their fitting to its file system.
#include "transfer/SkFileNames.h"

#include <unistd.h>

#include <cstdint>

#include "framework/SysUtils.h"
#include "platform/CodePage.h"
#include "platform/System.h"

namespace skcomm {

namespace {

// An extension longer than this is no extension worth keeping at the cost of the name.
constexpr std::size_t MaxKeptExtension = 32;
// What a file system that does not say takes.
constexpr std::size_t DefaultNameLimit = 255;

bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// The length of `text`'s first `limit` bytes, less the bytes of a character cut at the end.
std::size_t CharacterBoundary(const std::string& text, std::size_t limit) {
    if (limit >= text.size())
        return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

}  // namespace

std::string SafeReceivedName(const std::string& raw) {
    const std::size_t cut = raw.find_last_of("/\\:");
    const std::string last = cut == std::string::npos ? raw : raw.substr(cut + 1);
    std::string name;
    for (std::size_t i = 0; i < last.size();) {
        char32_t code = 0;
        std::size_t length = skos::Utf8SequenceAt(last, i, code);
        if (length == 0) {  // no UTF-8 here: the byte is a character of code page 1252
            code = skos::Cp1252ToUnicode(static_cast<std::uint8_t>(last[i]));
            length = 1;
        }
        if (IsControl(code))
            name += '_';
        else
            skos::AppendUtf8(name, code);
        i += length;
    }
    if (name.empty() || name == "." || name == "..")
        return "unnamed";
    return name;
}

std::size_t FileNameLimit(const std::string& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : DefaultNameLimit;
}

std::string ShortenFileName(const std::string& name, std::size_t limit) {
    if (name.size() <= limit)
        return name;
    std::string ext = skfw::ExtractFileExt(name);
    if (ext.size() > MaxKeptExtension || ext.size() >= limit || ext.size() == name.size())
        ext.clear();
    const std::string stem = name.substr(0, name.size() - ext.size());
    const std::string shortened = stem.substr(0, CharacterBoundary(stem, limit - ext.size())) + ext;
    // A cut that leaves no name, or one that names a folder, gives a plain one instead.
    if (shortened.empty() || shortened == "." || shortened == "..")
        return "_";
    return shortened;
}

std::string ReceivedFilePath(const std::string& folder, const std::string& name, bool unique) {
    const std::size_t limit = FileNameLimit(folder);
    const std::string fitted = ShortenFileName(name, limit);
    if (!unique || !skos::FileExists(folder + fitted))
        return folder + fitted;
    const std::string ext = skfw::ExtractFileExt(fitted);
    const std::string stem = fitted.substr(0, fitted.size() - ext.size());
    for (unsigned n = 1;; ++n) {
        const std::string suffix = "-" + std::to_string(n) + ext;
        const std::size_t room = limit > suffix.size() ? limit - suffix.size() : 1;
        const std::string candidate =
            folder + stem.substr(0, CharacterBoundary(stem, room)) + suffix;
        if (!skos::FileExists(candidate))
            return candidate;
    }
}

}  // namespace skcomm
