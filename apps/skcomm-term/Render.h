// skcomm-term --render: standard input through a real terminal and emulation without a display.
#pragma once

#include "apps/skcomm-term/TermOptions.h"

namespace skterm {

// Needs a Qt application object (on the offscreen platform). Returns the exit code: 0, or 1
// with a message on standard error when the input cannot be read, the terminal fails or the
// picture cannot be written.
int RunRender(const TermOptions& options);

}  // namespace skterm
