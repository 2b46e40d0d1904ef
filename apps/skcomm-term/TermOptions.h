// The options of skcomm-term, read into one record for whichever mode runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "apps/common/Options.h"

namespace skterm {

enum class TermMode {
    Render,  // standard input through a terminal without a display; the final screen printed
};

struct TermOptions {
    TermMode mode = TermMode::Render;
    std::string emulation = "ansi";
    std::int32_t rows = 25;
    std::int32_t columns = 80;
    bool json = false;
    std::optional<std::string> png;
    std::size_t blockSize = 4096;
};

// The ranges of the numeric options.
inline constexpr std::int32_t kMinRows = 3;
inline constexpr std::int32_t kMaxRows = 250;
inline constexpr std::int32_t kMinColumns = 3;
inline constexpr std::int32_t kMaxColumns = 500;
inline constexpr std::int64_t kMaxBlockSize = 1 << 20;

// Reads the arguments after the program's name. Raises std::invalid_argument, with a message
// naming the option and what is wrong, for anything it does not know or cannot use.
TermOptions ParseTermOptions(skapp::Args args);

void TermUsage(std::FILE* out);

}  // namespace skterm
