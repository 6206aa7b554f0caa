#!/usr/bin/env bash
# Builds the renderer and renders the built-in song to output.wav in the
# directory this is run from. Arguments are passed on to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target qelwav -j "$(nproc)" >/dev/null
exec "$root/build/qelwav" "$@"
