#!/usr/bin/env bash
# Builds the terminal benchmark in Release through setup.sh (which also installs libvterm, the
# library it is measured against, as root when missing) and runs it on Qt's offscreen platform:
# the terminal's text output, each emulation and the whole path from a comm component, each
# against libvterm's screen layer. Arguments go to the benchmark, for example:
#   scripts/bench-terminal.sh                 8 MiB in 4 KiB blocks, 5 runs
#   scripts/bench-terminal.sh --only ansi     one subject alone, for profiling
#   scripts/bench-terminal.sh --runs 9 --mib 16
#   BUILD_DIR      build folder (default: build-bench-terminal)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-bench-terminal}"

BUILD_DIR="$build" EXTRA_PACKAGES="libvterm-dev" \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DSKCOMM_BUILD_TERMINAL_BENCH=ON -DSKCOMM_BUILD_TESTS=OFF" \
  "$top/scripts/setup.sh"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" exec "$build/bench/terminal/skcomm_terminal_bench" "$@"
