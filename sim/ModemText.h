// Texts of the simulated modem: its result lines and the pieces of command parsing that the
// command interpreter and the numbers file share.
#pragma once

#include <cstddef>
#include <string>

namespace sksim {

inline constexpr const char* kOk = "OK";
inline constexpr const char* kError = "ERROR";
inline constexpr const char* kNoCarrier = "NO CARRIER";
inline constexpr const char* kRing = "RING";
inline constexpr const char* kConnect115200 = "CONNECT 115200";

char Upper(char c);
std::string UpperText(std::string text);

// Where the AT prefix (either letter case) starts in a command line, or npos.
std::size_t FindAt(const std::string& line);

// Reads the decimal digits at `*pos` into `*value` and moves past them; false (value 0) when
// there are none.
bool ReadNumber(const std::string& text, std::size_t* pos, long* value);

// A telephone number as compared: spaces, '-', '(' and ')' dropped.
std::string NormalizeNumber(const std::string& number);

// The number of a dial command's argument (what follows D): a leading T or P (tone or pulse)
// and a trailing ';' dropped, then normalised.
std::string DialledNumber(const std::string& dialString);

}  // namespace sksim
