#!/bin/sh
# A long fuzzing run of each target, one after the other, outside the test
# command: `cmake --build build-fuzz --target soak` runs it with the build's
# targets and seeds. Each target fuzzes QEL_SOAK_SECONDS (default 600) into its
# corpus in the build directory and then one more minute on the corpus it
# grew; its figures follow: executions in all and per second over the long
# run, and per second in that last minute, which is what the grown corpus
# costs (libFuzzer's own running figure is the average since the start). A
# failing input stops the run and is left in the build directory.
#
#   soak.sh BUILD_DIR
set -eu
build=$1
seconds=${QEL_SOAK_SECONDS:-600}
options="-timeout=30 -rss_limit_mb=2048 -artifact_prefix=$build/ -print_final_stats=1"

# fuzz TARGET SECONDS LOG ARGS...: one run; false when it found a failure.
fuzz() {
  target=$1
  time=$2
  log=$3
  shift 3
  if ! "$build/$target" $options -max_total_time="$time" "$build/corpus-$target" "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "soak: $target failed; its input is in $build/ (crash-*, leak-*, timeout-*, oom-*)" >&2
    return 1
  fi
}

figure() {
  grep -E "^stat::$1" "$2" | awk '{print $2}'
}

soak() {
  target=$1
  shift
  mkdir -p "$build/corpus-$target"
  echo "soak: $target for $seconds s"
  fuzz "$target" "$seconds" "$build/soak-$target.log" "$@" || exit 1
  fuzz "$target" 60 "$build/soak-$target-end.log" "$@" || exit 1
  echo "soak: $target: $(figure number_of_executed_units "$build/soak-$target.log") runs," \
    "$(figure average_exec_per_sec "$build/soak-$target.log") per second on average," \
    "$(figure average_exec_per_sec "$build/soak-$target-end.log") per second at the end"
}

soak module_fuzzer "$build/seeds"
# Song sources and modules larger than the target takes (song_fuzzer.cpp's
# kMaxInputBytes) are not made at all.
soak song_fuzzer -max_len=24576 "$build/song_seeds" "$build/seeds"
