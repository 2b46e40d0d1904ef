#!/usr/bin/env bash
# Installs what the benchmark needs beyond the build itself (Debian packages, when run as root
# and something is missing), builds it in Release with SKCOMM_BUILD_BENCH through setup.sh, and
# runs it. Arguments go to the benchmark, for example:
#   scripts/bench.sh --round-trips 20000 --bulk-mib 64
#   BUILD_DIR      build folder (default: build-bench)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-bench}"

packages=(pkg-config qt6-serialport-dev libserialport-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "bench: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "bench: missing packages: ${missing[*]} (run as root, or install them: sudo apt-get install ${missing[*]})" >&2
    exit 1
  fi
fi

BUILD_DIR="$build" \
  CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DSKCOMM_BUILD_BENCH=ON -DSKCOMM_BUILD_TESTS=OFF" \
  "$top/scripts/setup.sh"
exec "$build/bench/skcomm_bench" "$@"
