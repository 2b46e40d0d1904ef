#!/usr/bin/env bash
# Builds the benchmark in Release through setup.sh, which also installs the Qt serial port and
# libserialport packages it measures against (as root, when missing), and runs it. Arguments go
# to the benchmark, for example:
#   scripts/bench.sh --round-trips 20000 --bulk-mib 64
#   BUILD_DIR      build folder (default: build-bench)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-bench}"

BUILD_DIR="$build" EXTRA_PACKAGES="qt6-serialport-dev libserialport-dev" \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DSKCOMM_BUILD_BENCH=ON -DSKCOMM_BUILD_TESTS=OFF" \
  "$top/scripts/setup.sh"
exec "$build/bench/skcomm_bench" "$@"
