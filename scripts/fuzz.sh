#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for a fixed time, starting from
# its seed corpus (fuzz/corpus/NAME). Fails on a crash, a hang (an input that runs longer than
# FUZZ_TIMEOUT), a leak or any sanitizer report; the input that caused it is kept in
# BUILD_DIR/artifacts/NAME/ and the fuzzer's output in BUILD_DIR/logs/NAME.log.
#   scripts/fuzz.sh [SECONDS]   time per target (default: FUZZ_SECONDS, or 60)
#   FUZZ_TARGETS   targets to run, space-separated (default: all)
#   FUZZ_TIMEOUT   longest run of one input, in seconds (default 10)
#   FUZZ_CXX       the clang C++ compiler (default: clang++)
#   BUILD_DIR      build folder (default: build-fuzz)
#   BUILD_JOBS     parallel compile jobs (default: the number of processors)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-fuzz}"
seconds="${1:-${FUZZ_SECONDS:-60}}"
timeout="${FUZZ_TIMEOUT:-10}"
cxx="${FUZZ_CXX:-clang++}"
# Every target has its seed corpus, fuzz/corpus/NAME.
all_targets=()
for d in "$top"/fuzz/corpus/*/; do
  all_targets+=("$(basename "$d")")
done
# shellcheck disable=SC2206
targets=(${FUZZ_TARGETS:-${all_targets[@]}})

probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
  >"$probe/probe.cpp"
# True when the compiler builds and links a libFuzzer program with the sanitizers.
links_fuzzer() {
  command -v "$cxx" >/dev/null 2>&1 &&
    "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
      >"$probe/log" 2>&1
}

# clang and its libFuzzer runtime (libclang_rt.fuzzer, in libclang-rt-dev): installed when run
# as root and missing; without root only a compiler that cannot link a fuzzer asks for them.
if [ "$(id -u)" -eq 0 ] || ! links_fuzzer; then
  EXTRA_PACKAGES="clang libclang-rt-dev" SETUP_ONLY=1 "$top/scripts/setup.sh"
fi
if ! links_fuzzer; then
  [ -f "$probe/log" ] && cat "$probe/log" >&2
  echo "fuzz: FAILED: $cxx cannot build a libFuzzer program: the fuzz targets need clang and" \
    "its libFuzzer runtime (Debian: apt-get install clang libclang-rt-dev)" >&2
  exit 1
fi

echo "fuzz: building the targets with $cxx in $build"
jobs="${BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S "$top" -B "$build" -DSKCOMM_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

# Every report ends the run; leaks count.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"

failed=()
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  seeds="$top/fuzz/corpus/$t"
  if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: FAILED: no target or seed corpus named $t" >&2
    failed+=("$t")
    continue
  fi
  # New inputs go to a scratch corpus in the build folder; the committed seeds stay as they are.
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  log="$build/logs/$t.log"
  echo "fuzz: $t for ${seconds} s"
  if "$exe" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "$seeds" >"$log" 2>&1; then
    # The fuzzer's last status line: runs, coverage, corpus size.
    grep -a $'\tDONE ' "$log" | sed "s/^/fuzz:   /" || true
  else
    tail -n 40 "$log" >&2
    echo "fuzz: FAILED: $t (log: $log, input: $build/artifacts/$t/)" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds} s each without a finding"
