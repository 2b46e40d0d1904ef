#!/usr/bin/env bash
# Sets up, builds and runs the demo on the built-in virtual devices (no hardware needed).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
BUILD_DIR="$build" "$top/scripts/setup.sh"
exec "$build/skcomm" demo "$@"
