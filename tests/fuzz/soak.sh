#!/bin/sh
# A long fuzzing run of each target, one after the other, outside the test
# command: `cmake --build build-fuzz --target soak` runs it with the build's
# targets and seeds. Each target fuzzes QEL_SOAK_SECONDS (default 600) into its
# corpus in the build directory, then its closing figures are printed:
# executions in all and per second over the run, and the rate of its last
# report, which is what the corpus costs at the end. A failing input stops
# the run and is left in the build directory.
#
#   soak.sh BUILD_DIR
set -eu
build=$1
seconds=${QEL_SOAK_SECONDS:-600}
options="-timeout=30 -rss_limit_mb=2048 -artifact_prefix=$build/ -print_final_stats=1 -max_total_time=$seconds"

soak() {
  target=$1
  shift
  mkdir -p "$build/corpus-$target"
  echo "soak: $target for $seconds s"
  if ! "$build/$target" $options "$build/corpus-$target" "$@" >"$build/soak-$target.log" 2>&1; then
    tail -n 60 "$build/soak-$target.log" >&2
    echo "soak: $target failed; its input is in $build/ (crash-*, leak-*, timeout-*, oom-*)" >&2
    exit 1
  fi
  runs=$(grep -E '^stat::number_of_executed_units' "$build/soak-$target.log" | awk '{print $2}')
  average=$(grep -E '^stat::average_exec_per_sec' "$build/soak-$target.log" | awk '{print $2}')
  last=$(grep -E '^#[0-9]+' "$build/soak-$target.log" | tail -n 1 | sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p')
  echo "soak: $target: $runs runs, $average per second on average, $last per second at the end"
}

soak module_fuzzer "$build/seeds"
# Song sources and modules larger than the target takes (song_fuzzer.cpp's
# kMaxInputBytes) are not made at all.
soak song_fuzzer -max_len=24576 "$build/song_seeds" "$build/seeds"
