// The file-transfer part of skcomm demo.
#pragma once

namespace skapp {

// A modem component dials a simulated modem whose far side is a noisy 115200-baud line to a far
// computer, sends it a few files by ZMODEM, receives one back by YMODEM, verifies them, hangs
// up and prints a summary. Returns false when a step fails (said on standard output).
bool FileTransferDemo();

}  // namespace skapp
