// Run-time library helpers: system error texts, conversions, file names and paths.
//
// File names are UTF-8. The path delimiter is the platform's ("/" on POSIX).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skfw {

inline constexpr char PathDelim = '/';

// The system's message text for an OS error code ("Access is denied." for 5).
std::string SysErrorMessage(unsigned long errorCode);

std::string IntToStr(std::int64_t value);
// Decimal, or hexadecimal written "$1F" or "0x1F", after optional leading spaces and a sign;
// the value must fit 32 bits. Raises EConvertError with "'<text>' is not a valid integer value"
// for anything else.
int StrToInt(std::string_view text);
int StrToIntDef(std::string_view text, int defaultValue);
bool TryStrToInt(std::string_view text, int& value);

std::string UpperCase(std::string_view s);  // ASCII letters only
std::string LowerCase(std::string_view s);
// Case-insensitive comparisons (ASCII letters).
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Removes leading and trailing characters with codes 32 and below.
std::string Trim(std::string_view s);

// The folder part of a file name, with its trailing delimiter ("" when there is none).
std::string ExtractFilePath(std::string_view fileName);
// The name without its folder.
std::string ExtractFileName(std::string_view fileName);
// The extension of the last name component, with its dot ("" when there is none).
std::string ExtractFileExt(std::string_view fileName);
// Replaces (or adds) the extension; `extension` includes the dot.
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);
// Absolute path, with "." and ".." resolved lexically (relative names against the current
// folder). The empty name gives "".
std::string ExpandFileName(std::string_view fileName);
// Appends the delimiter unless the path already ends in one ("" gives "/").
std::string IncludeTrailingPathDelimiter(std::string_view path);
// True for an existing file that is not a folder (links followed).
bool FileExists(std::string_view fileName);
// True for an existing folder (links followed).
bool DirectoryExists(std::string_view name);

}  // namespace skfw
