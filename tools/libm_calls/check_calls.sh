#!/usr/bin/env bash
# Renders the built-in song, the example song and the seed module of every
# unit type with a revision of the renderer that still calls the C library's
# sin, cos, sincos, pow, exp2 and atan, under compare_calls.so, which checks
# each call's float against the engine's own function.
#   tools/libm_calls/check_calls.sh REVISION
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
revision="${1:?usage: check_calls.sh REVISION (one that still calls the C library)}"
work="$root/build-libm"
rm -rf "$work/src"
mkdir -p "$work/src"
git -C "$root" archive "$revision" | tar -x -C "$work/src"
cmake -S "$work/src" -B "$work/old" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/old" -j4 --target qelwav qelsong >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -fno-fast-math -fPIC -shared -I"$root" \
  "$root/tools/libm_calls/compare_calls.cpp" "$root/dsp/exact_math.cpp" -o "$work/compare_calls.so" -ldl
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j4 --target qelsong make_fuzz_seeds >/dev/null
mkdir -p "$work/modules"
"$root/build/qelsong" compile "$root/examples/night_drive.toml" -o "$work/modules/night_drive.qek"
"$root/build/make_fuzz_seeds" "$work/modules"
# The counters are not shared between threads: one render thread.
one_thread=()
if "$work/old/qelwav" --help | grep -q -- --threads; then one_thread=(--threads 1); fi
echo "== built-in song"
LD_PRELOAD="$work/compare_calls.so" "$work/old/qelwav" -q "${one_thread[@]}" -o "$work/out.wav"
for module in "$work"/modules/*.qek; do
  echo "== $(basename "$module")"
  LD_PRELOAD="$work/compare_calls.so" "$work/old/qelwav" -q "${one_thread[@]}" "$module" -o "$work/out.wav"
done
