#!/usr/bin/env bash
# Cross-builds the renderer for aarch64 and compares what it renders under
# qemu with the native build's bytes: the example song, the seed module of
# every unit type and the first 300 rows of the built-in song, as 16-bit and
# as float WAVs. Needs the native build in build/. Skips, with a message and
# status 0, when the cross toolchain cannot be installed.
#   tools/cross_check.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
if ! "$root/tools/setup.sh" --aarch64; then
  echo "cross_check: the aarch64 cross toolchain or qemu-user could not be installed: comparison skipped" >&2
  exit 0
fi

cross="$root/build-aarch64"
cmake -S "$root" -B "$cross" -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$cross" -j "$jobs" --target qelwav
cmake --build "$root/build" -j "$jobs" --target qelwav qelsong make_fuzz_seeds

work="$cross/compare"
rm -rf "$work"
mkdir -p "$work/modules" "$work/native" "$work/aarch64"
"$root/build/qelsong" compile "$root/examples/night_drive.toml" -o "$work/modules/night_drive.qek"
"$root/build/make_fuzz_seeds" "$work/modules"
# The built-in song under qemu takes minutes: its first 300 rows.
cp -r "$root/song/samples" "$work/samples"
sed 's/^length = [0-9]*/length = 300/' "$root/song/builtin.toml" >"$work/builtin_300.toml"
"$root/build/qelsong" compile "$work/builtin_300.toml" -o "$work/modules/builtin_300.qek"

emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
compared=0
failed=0
for module in "$work"/modules/*.qek; do
  name="$(basename "$module" .qek)"
  for format in pcm float; do
    flag=()
    [ "$format" = float ] && flag=(--float)
    "$root/build/qelwav" -q "${flag[@]}" "$module" -o "$work/native/$name-$format.wav"
    # One thread under qemu, whose emulated threads would wait on each
    # other: the bytes are the same on any number of threads.
    "${emulator[@]}" "$cross/qelwav" -q --threads 1 "${flag[@]}" "$module" -o "$work/aarch64/$name-$format.wav"
    compared=$((compared + 1))
    if ! cmp -s "$work/native/$name-$format.wav" "$work/aarch64/$name-$format.wav"; then
      echo "cross_check: $name ($format): aarch64 output differs from the native one" >&2
      cmp "$work/native/$name-$format.wav" "$work/aarch64/$name-$format.wav" | head -n 1 >&2 || true
      failed=$((failed + 1))
    fi
  done
done
echo "aarch64: $((compared - failed)) renders identical to the native build, $failed differing"
[ "$failed" -eq 0 ]
