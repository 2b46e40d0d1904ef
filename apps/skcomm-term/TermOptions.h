// The options of skcomm-term, read into one record for whichever mode runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "apps/common/Options.h"
#include "apps/skcomm/PortSettings.h"

namespace skterm {

enum class TermMode {
    Window,  // the terminal window on a port
    Render,  // standard input through a terminal without a display; the final screen printed
};

// The emulation of a window when neither the options nor the stored settings name one: what the
// equipment on a serial line sends (a console, a router's shell) needs a VT100/xterm.
inline constexpr const char* kDefaultEmulation = "vt";
// The emulation of --render when the options name none; its output has been read with the ANSI
// emulation from the start, and scripts that read it rely on that.
inline constexpr const char* kDefaultRenderEmulation = "ansi";

struct TermOptions {
    TermMode mode = TermMode::Window;
    // --render: the emulation to read the stream with; window: the one asked for, if any (else
    // the stored one).
    std::optional<std::string> emulation;
    std::int32_t rows = 25;
    std::int32_t columns = 80;
    bool json = false;
    std::optional<std::string> png;
    std::size_t blockSize = 4096;

    // The window: the port and its settings (those given override the stored ones), where
    // received files go, and for unattended runs the picture of the window and the end.
    std::optional<std::string> port;
    skapp::PortSettings settings;
    std::optional<std::string> receiveDir;
    std::optional<std::string> screenshot;
    std::optional<std::int64_t> quitAfterMs;
};

// The ranges of the numeric options.
inline constexpr std::int32_t kMinRows = 3;
inline constexpr std::int32_t kMaxRows = 250;
inline constexpr std::int32_t kMinColumns = 3;
inline constexpr std::int32_t kMaxColumns = 500;
inline constexpr std::int64_t kMaxBlockSize = 1 << 20;
inline constexpr std::int64_t kMaxQuitAfterMs = 24LL * 3600 * 1000;

// Reads the arguments after the program's name. Raises std::invalid_argument, with a message
// naming the option and what is wrong, for anything it does not know or cannot use.
TermOptions ParseTermOptions(skapp::Args args);

void TermUsage(std::FILE* out);

}  // namespace skterm
