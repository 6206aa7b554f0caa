#!/bin/bash
# Installs the build into a fresh prefix, builds qel_c_test.c against that
# prefix alone through pkg-config, checks that the program links libqel.so
# and nothing of the engine, and runs it:
#   run_c_api_test.sh BUILD_DIR QELWAV blocks [FRAMES] | tail SONG SECONDS FULL | errors | cmake
#                     [-- CFLAGS...]
# `cmake` builds the program a second time through the installed CMake
# package (find_package(qel)) and runs its error checks.
set -euo pipefail
build=$1 qelwav=$2 mode=$3
shift 3
frames=
if [[ $mode == blocks && $# -gt 0 && $1 != -- ]]; then frames=$1; shift; fi
if [[ $mode == tail ]]; then tail_song=$1 tail_seconds=$2 tail_full=$3; shift 3; fi
[[ $# -gt 0 && $1 == -- ]] && shift
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
pc=$(find "$tmp/prefix" -name qel.pc)
[[ -n $pc ]] || { echo "no qel.pc installed" >&2; exit 1; }
# Only the prefix's packages: nothing is found elsewhere by chance.
export PKG_CONFIG_LIBDIR=$(dirname "$pc")
export PKG_CONFIG_PATH=
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$@" "$here/qel_c_test.c" $(pkg-config --cflags --libs qel) \
  -o "$tmp/qel_c_test"
needed=$(readelf -d "$tmp/qel_c_test" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | grep -v '^lib\(c\|m\|asan\|ubsan\)\.so' || true)
if [[ $needed != libqel.so.1 ]]; then
  echo "qel_c_test needs: $needed (expected libqel.so.1 alone)" >&2
  exit 1
fi
export LD_LIBRARY_PATH=$(pkg-config --variable=libdir qel)

song=$here/../../examples/first_song.toml
if [[ $mode == cmake ]]; then
  mkdir "$tmp/consumer"
  cat >"$tmp/consumer/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C)
find_package(qel 1 REQUIRED)
add_executable(qel_c_test "$here/qel_c_test.c")
target_compile_options(qel_c_test PRIVATE $*)
target_link_options(qel_c_test PRIVATE $*)
target_link_libraries(qel_c_test PRIVATE qel::qel)
END
  cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
  cmake --build "$tmp/consumer/build" >/dev/null
  "$tmp/consumer/build/qel_c_test" errors "$tmp" "$song"
elif [[ $mode == blocks ]]; then
  "$qelwav" -q -j 1 -o "$tmp/reference.wav"
  "$qelwav" -q -j 1 --float -o "$tmp/reference.wav.f32.wav"
  "$tmp/qel_c_test" blocks "$tmp/reference.wav" $frames
elif [[ $mode == tail ]]; then
  # qelwav runs the whole tail when it writes to a pipe.
  song_argument=$tail_song
  [[ $tail_song == builtin ]] && song_argument=
  if [[ $tail_full == 1 ]]; then
    "$qelwav" -q -j 1 $song_argument --tail "$tail_seconds" -o - >"$tmp/reference.wav"
  else
    "$qelwav" -q -j 1 $song_argument --tail "$tail_seconds" -o "$tmp/reference.wav"
  fi
  "$tmp/qel_c_test" tail "$tmp/reference.wav" "$tail_song" "$tail_seconds" "$tail_full"
else
  "$tmp/qel_c_test" errors "$tmp" "$song"
fi
