#!/usr/bin/env bash
# Installs skcomm into a temporary prefix and uses it as a user would, with nothing of the
# source tree but the examples' own sources:
#   - every installed header compiles on its own;
#   - examples/ builds with find_package(skcomm) (CMAKE_PREFIX_PATH = the prefix) and runs on
#     virtual ports;
#   - pkg-config --cflags --libs skcomm works, and an example builds with those flags alone;
#   - with the widgets library: skcomm-widgets.pc, find_package(skcomm COMPONENTS widgets), the
#     installed skcomm-term rendering a small stream, the terminal example built both ways and
#     run on Qt's offscreen platform, and the Qt Designer plugin in Qt's plugin folder under the
#     prefix, finding the installed library;
#   - the C++ snippets of README.md compile against the install, and every skcomm command the
#     README names is one the installed program knows.
#   BUILD_DIR  the build folder to install from (default: build); it is configured and built
#              first (scripts/setup.sh)
#   KEEP=1     keep the temporary folder (its path is printed)
#   JOBS       parallel compiles (default: the number of processors)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

BUILD_DIR="$build" "$top/scripts/setup.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/skcomm-examples.XXXXXX")"
if [ "${KEEP:-0}" = 1 ]; then
  echo "examples: working in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
prefix="$work/prefix"
fail() {
  echo "examples: $*" >&2
  exit 1
}

echo "-- install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/skcomm" ] || fail "the program was not installed"
# The installed program finds the installed library (not the build folder's).
lib="$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/skcomm" | awk '/libskcomm/ {print $3}')"
case "$lib" in
  "$prefix"/*) ;;
  *) fail "the installed program loads libskcomm from '$lib'" ;;
esac
env -u LD_LIBRARY_PATH "$prefix/bin/skcomm" help >"$work/usage.txt"

pc="$(find "$prefix" -name skcomm.pc -path '*/pkgconfig/*' | head -n 1)"
[ -n "$pc" ] || fail "skcomm.pc was not installed"
PKG_CONFIG_PATH="$(dirname "$pc")"
export PKG_CONFIG_PATH
flags="$(pkg-config --cflags --libs skcomm)" || fail "pkg-config --cflags --libs skcomm failed"
echo "-- pkg-config --cflags --libs skcomm: $flags"
incdir="$(pkg-config --variable=includedir skcomm)/skcomm"
libdir="$(pkg-config --variable=libdir skcomm)"

# The widgets library, when the build has it: its package file, its flags (Qt's included).
widgets=0
wflags=""
if [ -n "$(find "$prefix" -name 'libskcomm-widgets.so*' | head -n 1)" ]; then
  widgets=1
  [ -f "$(dirname "$pc")/skcomm-widgets.pc" ] || fail "skcomm-widgets.pc was not installed"
  wflags="$(pkg-config --cflags --libs skcomm-widgets)" ||
    fail "pkg-config --cflags --libs skcomm-widgets failed"
  echo "-- pkg-config --cflags --libs skcomm-widgets: $wflags"
  # The terminal program, with the installed libraries: A, a red B, a green C above the caret.
  [ -x "$prefix/bin/skcomm-term" ] || fail "skcomm-term was not installed"
  wlib="$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/skcomm-term" | awk '/libskcomm-widgets/ {print $3}')"
  case "$wlib" in
    "$prefix"/*) ;;
    *) fail "the installed skcomm-term loads libskcomm-widgets from '$wlib'" ;;
  esac
  echo "-- skcomm-term --render --json"
  printf 'A\033[31mB\033[32mC\r\n' |
    env -u LD_LIBRARY_PATH "$prefix/bin/skcomm-term" --render --rows 3 --columns 4 --json \
      >"$work/render.json"
  grep -q '"caret": {"x": 0, "y": 0}' "$work/render.json" &&
    grep -q '"ABC "' "$work/render.json" &&
    grep -q '\["#FFFFFF", "#FF0000", "#008000", "#FFFFFF"\]' "$work/render.json" ||
    fail "skcomm-term --render printed: $(cat "$work/render.json")"
fi

# The Qt Designer plugin, when the build has it: in Qt's designer plugin folder under the prefix,
# finding the installed widgets library.
if [ "$widgets" = 1 ] && [ -f "$build/designer/libskcomm_designer.so" ]; then
  plugin="$(find "$prefix" -path '*/plugins/designer/libskcomm_designer.so' | head -n 1)"
  [ -n "$plugin" ] || fail "the Qt Designer plugin was not installed into a plugins/designer folder"
  wlib="$(env -u LD_LIBRARY_PATH ldd "$plugin" | awk '/libskcomm-widgets/ {print $3}')"
  case "$wlib" in
    "$prefix"/*) echo "-- Qt Designer plugin: ${plugin#"$prefix"/}" ;;
    *) fail "the installed Qt Designer plugin loads libskcomm-widgets from '$wlib'" ;;
  esac
fi

echo "-- every installed header compiles on its own"
(cd "$incdir" && find . -name '*.h' | sed 's|^\./||' | sort) >"$work/headers.txt"
[ -s "$work/headers.txt" ] || fail "no headers installed"
if find "$incdir" -path '*/private/*' | grep -q .; then
  fail "the visual layer's private headers were installed"
fi
mkdir -p "$work/headers"
# shellcheck disable=SC2016
xargs -P "$jobs" -I{} sh -c 'printf "#include \"%s\"\n" "$1" |
    c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$2" $3 -x c++ - ||
    { echo "examples: $1 does not compile on its own" >&2; exit 255; }' sh {} "$incdir" \
  "$(pkg-config --cflags skcomm-widgets 2>/dev/null || true)" <"$work/headers.txt"

echo "-- build the examples with find_package(skcomm)"
cp -r "$top/examples" "$work/src"
cmake -S "$work/src" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
if grep -F -e "$top" "$work/build/compile_commands.json" >/dev/null; then
  fail "the examples' build reaches into the source tree $top"
fi

echo "-- run the examples on virtual ports"
(cd "$work" && timeout 60 "$work/build/skcomm_echo")
(cd "$work" && timeout 120 "$work/build/skcomm_zsend")
if [ "$widgets" = 1 ]; then
  [ -x "$work/build/skcomm_terminal" ] ||
    fail "the terminal example was not built (find_package(skcomm COMPONENTS widgets) failed?)"
  echo "-- run the terminal example on Qt's offscreen platform"
  (cd "$work" && QT_QPA_PLATFORM=offscreen timeout 60 "$work/build/skcomm_terminal" \
    --snapshot "$work/terminal.png" --quit-after 20000)
  [ -s "$work/terminal.png" ] || fail "the terminal example saved no picture"
fi

echo "-- build an example with the pkg-config flags alone"
# shellcheck disable=SC2086
c++ -std=c++20 -Wall -Wextra -Werror "$work/src/echo.cpp" $flags -o "$work/echo-pc"
LD_LIBRARY_PATH="$libdir" timeout 60 "$work/echo-pc" >/dev/null
if [ "$widgets" = 1 ]; then
  # shellcheck disable=SC2086
  c++ -std=c++20 -Wall -Wextra -Werror "$work/src/terminal.cpp" $wflags -o "$work/terminal-pc"
  LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen timeout 60 "$work/terminal-pc" \
    --quit-after 20000 >/dev/null
fi

echo "-- README.md: the C++ snippets compile, the commands exist"
mkdir -p "$work/snippets"
# Each ```cpp block becomes one source: its #include lines first, the rest as a function body.
awk -v dir="$work/snippets" '
  /^```cpp$/ { n++; inblock = 1; inc = ""; body = ""; next }
  /^```$/ && inblock {
    printf "%s\nvoid snippet%d() {\n%s}\n", inc, n, body > (dir "/snippet" n ".cpp")
    inblock = 0; next
  }
  inblock && /^#include/ { inc = inc $0 "\n"; next }
  inblock { body = body $0 "\n" }
' "$top/README.md"
count=0
for s in "$work"/snippets/*.cpp; do
  [ -e "$s" ] || fail "README.md has no C++ snippets"
  # shellcheck disable=SC2086
  c++ -std=c++20 -fsyntax-only -Wno-unused $flags $wflags "$s" ||
    fail "README.md snippet $(basename "$s" .cpp | tr -dc 0-9) does not compile: $s"
  count=$((count + 1))
done
echo "   $count snippets"
# Commands in the ```sh blocks: "skcomm WORD" at the start of a line (after a prompt-less
# indent) must be a command of the installed program's usage text.
awk '/^```sh$/ { inblock = 1; next } /^```$/ { inblock = 0; next }
     inblock && $1 == "skcomm" { print $2 }' "$top/README.md" | sort -u >"$work/commands.txt"
[ -s "$work/commands.txt" ] || fail "README.md names no skcomm commands"
while read -r c; do
  grep -q -E "^  $c( |$)" "$work/usage.txt" || fail "README.md names 'skcomm $c', which the program does not know"
done <"$work/commands.txt"
echo "   $(wc -l <"$work/commands.txt") commands: $(tr '\n' ' ' <"$work/commands.txt")"

echo "-- examples: all checks passed"
