/*
 * Switches standard input to raw mode on construction, and puts the saved settings back only if
 * that switch succeeded.
 */
#include "apps/skcomm/RawTerminal.h"

#include <unistd.h>

namespace skapp {

RawTerminal::RawTerminal() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0)
        return;
    termios raw = saved_;
    cfmakeraw(&raw);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void RawTerminal::Restore() {
    if (active_)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

}  // namespace skapp
