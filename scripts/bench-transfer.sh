#!/usr/bin/env bash
# Builds the skcomm program in Release through setup.sh (which also installs lrzsz and Python 3
# when run as root and they are missing) and runs the transfer benchmark, bench/transfer.py.
# Arguments go to the benchmark, for example:
#   scripts/bench-transfer.sh                     every protocol on a 115200-baud line
#   scripts/bench-transfer.sh --latency 20        the same with 20 ms one-way latency
#   scripts/bench-transfer.sh --unthrottled       ZMODEM, 64 MiB, unpaced
#   scripts/bench-transfer.sh --noise --seeds 20  ZMODEM under bit errors (takes a while)
#   BUILD_DIR      build folder (default: build-bench-transfer)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-bench-transfer}"

BUILD_DIR="$build" EXTRA_PACKAGES="python3" \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DSKCOMM_BUILD_TESTS=OFF" \
  "$top/scripts/setup.sh"
exec python3 "$top/bench/transfer.py" --skcomm "$build/skcomm" "$@"
