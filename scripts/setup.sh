#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when run as root and something is missing),
# then configures and builds skcomm.
#   BUILD_DIR      build folder (default: build)
#   CMAKE_ARGS     extra arguments for cmake's configure step
#   EXTRA_PACKAGES more Debian packages to install (space-separated), e.g. for the benchmark
#   SETUP_ONLY     1: install the packages and stop (no configure, no build)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"

# qt6-base-dev for libskcomm-widgets (the visual controls), qt6-tools-dev for the Qt Designer
# plugin (Qt's designer plugin interface), fonts-dejavu-core so that a fresh machine has a
# fixed-pitch font and the terminal draws the same glyphs everywhere, ser2net for the
# remote-port tests, tmux for the tests that type into skcomm term and read its screen.
packages=(build-essential cmake pkg-config libgtest-dev googletest lrzsz qt6-base-dev
  qt6-tools-dev fonts-dejavu-core ser2net tmux)
# shellcheck disable=SC2206
packages+=(${EXTRA_PACKAGES:-})

# libvterm-dev for the VT emulation (and the tests that compare it with libvterm's own screen).
packages+=(libvterm-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "setup: missing packages: ${missing[*]} (run as root, or install them: sudo apt-get install ${missing[*]})" >&2
    exit 1
  fi
fi

if [ "${SETUP_ONLY:-0}" = 1 ]; then
  exit 0
fi

jobs="$(nproc 2>/dev/null || echo 2)"
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"
