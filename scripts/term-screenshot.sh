#!/usr/bin/env bash
# Makes docs/skcomm-term.png: the terminal window on one end of a simulated line (skcomm line),
# with a coloured console session on the other end and a file sent by sz that the window
# receives by itself, pictured by skcomm-term --screenshot under a virtual X server (xvfb-run).
#   BUILD_DIR  the build folder with skcomm and skcomm-term (default: build)
#   OUT        the picture (default: docs/skcomm-term.png)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
out="${OUT:-$top/docs/skcomm-term.png}"
for p in xvfb-run sz; do
  command -v "$p" >/dev/null || { echo "term-screenshot: $p is missing (Debian xvfb, lrzsz)" >&2; exit 1; }
done
work="$(mktemp -d)"
line=""
cleanup() {
  [ -n "$line" ] && kill "$line" 2>/dev/null && wait "$line" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config" "$work/received" "$work/device/opt/app"
head -c 40000 /dev/urandom >"$work/device/opt/app/firmware.bin"

"$build/skcomm" line --baud 115200 >"$work/line" 2>"$work/line.log" &
line=$!
for _ in $(seq 50); do [ "$(wc -l <"$work/line")" -ge 2 ] && break; sleep 0.1; done
ours="$(sed -n 1p "$work/line")"
theirs="$(sed -n 2p "$work/line")"

# The other end: a device's console, then "sz" of a file.
other_end() {
  exec 5<>"$theirs"
  stty -F "$theirs" raw -echo
  sleep 2
  local g=$'\e[32m' r=$'\e[31m' y=$'\e[33m' b=$'\e[34m' c=$'\e[36m' n=$'\e[0m'
  local prompt="${g}root@gateway-07${n}:${b}~${n}# "
  {
    printf '%s\r\n' "${c}U-Boot 2024.01${n} (Dec 26 2026 - 08:12:44 +0000)"
    printf '%s\r\n' "DRAM:  512 MiB   Flash: 16 MiB   Net: ${g}eth0 up${n}"
    for s in "Mounting /proc" "Starting syslogd" "Bringing up eth0" "Starting sshd"; do
      printf '%-40s[%s]\r\n' "$s" "${g}  OK  ${n}"
    done
    printf '%-40s[%s]\r\n' "Starting ntpd" "${r}FAILED${n}"
    printf '%-40s[%s]\r\n' "Checking flash wear" "${y} WARN ${n}"
    printf '\r\n%s\r\n' $'\e[37;44m'" gateway-07 login: root ${n}"
    printf '%s\r\n' "${prompt}ls /opt/app"
    printf '%s\r\n' "${b}bin${n}  ${b}etc${n}  ${g}start.sh${n}  ${r}backup.tar.gz${n}  firmware.bin"
    printf '%s\r\n' "${prompt}sz /opt/app/firmware.bin"
  } >&5
  (cd "$work/device/opt/app" && sz -q firmware.bin <&5 >&5) || true
}
other_end &
other=$!
XDG_CONFIG_HOME="$work/config" xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/skcomm-term" "$ours" --receive-dir "$work/received" --quit-after 25000 \
  --screenshot "$out"
wait "$other"
cmp -s "$work/received/firmware.bin" "$work/device/opt/app/firmware.bin" ||
  { echo "term-screenshot: the file did not arrive whole" >&2; exit 1; }
echo "term-screenshot: $out"
