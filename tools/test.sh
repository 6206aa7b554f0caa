#!/usr/bin/env bash
# Checks the sources' layout against .clang-format (skipped without
# clang-format), then builds everything and runs every test twice: in the
# optimised build, and in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, where any undefined behaviour fails the run.
# Tests named FullSong* render the whole built-in song and run only in the
# optimised build. The web build's tests follow the optimised build's: the
# WebAssembly engine's renders against qelwav's bytes, and the player page in
# headless Chromium. Then an aarch64 cross build renders the example, the seed
# modules and part of the built-in song under qemu, compared byte for byte
# with the native build, and each fuzzer (the module renderer, the song
# compiler and decompiler) replays its regression inputs and fuzzes for about
# a minute.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
"$root/tools/setup.sh"
"$root/tools/check_format.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -LE web

# The web build and its tests (label "web"): its packages first, then a new
# configure that finds emscripten, node and Chromium.
"$root/tools/setup.sh" --web
cmake -S "$root" -B "$root/build" >/dev/null
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L web

cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON >/dev/null
cmake --build "$root/build-sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs" -E 'FullSong'

# The same renders from an aarch64 cross build under qemu, byte for byte.
"$root/tools/cross_check.sh"

# Fuzzing (clang, libFuzzer, ASan, UBSan): any crash, leak, timeout or
# sanitizer report fails the run. The corpora grow in build-fuzz/corpus-TARGET.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "test.sh: clang++ not found after setup: fuzzing skipped" >&2
  exit 0
fi
fuzz="$root/build-fuzz"
mkdir -p "$fuzz"
"$root/build/qelsong" compile "$root/song/builtin.toml" -o "$fuzz/builtin.qek"
cmake -S "$root/tests/fuzz" -B "$fuzz" -DCMAKE_CXX_COMPILER=clang++ -DQEL_BUILTIN_MODULE="$fuzz/builtin.qek" >/dev/null
cmake --build "$fuzz" -j "$jobs"
fuzz_options=(-timeout=30 -rss_limit_mb=2048 -artifact_prefix="$fuzz/")
# Each target: its regression inputs first, then about a minute of fuzzing
# from its corpus and seeds.
run_fuzzer() {
  local target="$1" regressions_dir="$2"
  shift 2
  local regressions=("$regressions_dir"/*.qek "$regressions_dir"/*.toml)
  local existing=()
  for r in "${regressions[@]}"; do [ -e "$r" ] && existing+=("$r"); done
  if [ "${#existing[@]}" -gt 0 ]; then
    "$fuzz/$target" "${fuzz_options[@]}" "${existing[@]}"
  fi
  mkdir -p "$fuzz/corpus-$target"
  if ! "$fuzz/$target" "${fuzz_options[@]}" -max_total_time="${QEL_FUZZ_SECONDS:-60}" -print_final_stats=1 \
      "$fuzz/corpus-$target" "$@" >"$fuzz/$target.log" 2>&1; then
    tail -n 60 "$fuzz/$target.log" >&2
    echo "test.sh: $target failed; its input is in $fuzz/ (crash-*, leak-*, timeout-*, oom-*)." >&2
    echo "  Add it to $regressions_dir/ under a name that says what it found, with the fix." >&2
    exit 1
  fi
  echo "$target: $(grep -E '^stat::number_of_executed_units' "$fuzz/$target.log" | awk '{print $2}') runs," \
    "$(grep -E '^stat::average_exec_per_sec' "$fuzz/$target.log" | awk '{print $2}') per second"
}
run_fuzzer module_fuzzer "$root/tests/fuzz/regressions" "$fuzz/seeds"
run_fuzzer song_fuzzer "$root/tests/fuzz/song_regressions" "$fuzz/song_seeds" "$fuzz/seeds"
echo "fuzz: 2 passed, 0 failed"
