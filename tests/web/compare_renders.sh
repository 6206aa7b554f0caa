#!/usr/bin/env bash
# Renders with the WebAssembly engine (web/dist/render.mjs) and with qelwav,
# and compares the WAV bytes: the built-in song from its source, the example
# songs and every seed module; then a module and a source that are refused
# must fail alike, with qelwav's message; a tail and a song's warnings must
# be qelwav's; and the column reference must be qelsong's.
#   compare_renders.sh QELWAV QELSONG MAKE_FUZZ_SEEDS SOURCE_DIR WORK_DIR
set -euo pipefail
qelwav="$1" qelsong="$2" make_seeds="$3" root="$4" work="$5"
render="$root/web/dist/render.mjs"
rm -rf "$work"
mkdir -p "$work/inputs"
"$make_seeds" "$work/inputs"
cp "$root"/examples/*.toml "$work/inputs/"

failed=0
compare() {
  local name="$1" input="$2"
  shift 2
  node "$render" "$input" "$work/$name-web.wav"
  "$qelwav" -q "$@" -o "$work/$name-native.wav" 2>/dev/null
  if ! cmp -s "$work/$name-web.wav" "$work/$name-native.wav"; then
    echo "compare_renders: $name: the web engine's WAV differs from qelwav's" >&2
    cmp "$work/$name-web.wav" "$work/$name-native.wav" | head -n 1 >&2 || true
    failed=$((failed + 1))
  fi
}
compare builtin "$root/song/builtin.toml"
count=1
for input in "$work"/inputs/*; do
  compare "$(basename "$input")" "$input" "$input"
  count=$((count + 1))
done

# Refused alike: the status and qelwav's message after the program's name.
printf 'QEL' >"$work/short.qek"
printf '[song]\ntempo = "fast"\n' >"$work/bad.toml"
for input in "$work/short.qek" "$work/bad.toml"; do
  web_status=0
  native_status=0
  node "$render" "$input" "$work/refused.wav" 2>"$work/web.err" || web_status=$?
  "$qelwav" -q "$input" -o "$work/refused.wav" 2>"$work/native.err" || native_status=$?
  if [ "$web_status" -ne 2 ] || [ "$native_status" -ne 2 ] ||
     [ "$(sed 's/^render.mjs: //' "$work/web.err")" != "$(sed 's/^qelwav: //' "$work/native.err")" ] ||
     [ -e "$work/refused.wav" ]; then
    echo "compare_renders: $input: refused differently (web $web_status: $(cat "$work/web.err");" \
      "qelwav $native_status: $(cat "$work/native.err"))" >&2
    failed=$((failed + 1))
  fi
done
# A tail, as qelwav's --tail: Night Drive's reverb rings past its last row.
night_drive="$root/examples/night_drive.toml"
node "$render" --tail 8 "$night_drive" "$work/tail-web.wav"
"$qelwav" -q --tail 8 "$night_drive" -o "$work/tail-native.wav" 2>/dev/null
"$qelwav" -q "$night_drive" -o "$work/no-tail.wav" 2>/dev/null
if ! cmp -s "$work/tail-web.wav" "$work/tail-native.wav" ||
   [ "$(stat -c %s "$work/tail-web.wav")" -le "$(stat -c %s "$work/no-tail.wav")" ]; then
  echo "compare_renders: --tail 8: the web engine's WAV differs from qelwav's, or has no tail" >&2
  failed=$((failed + 1))
fi

# Load warnings said alike (a unit nothing reaches, a pattern never placed),
# before whatever qelwav says after its render.
sed 's/^\[routing\]/[[unit]]\nname = "spare"\ntype = "Clipper"\n\n[routing]/' "$root/examples/first_song.toml" \
  >"$work/warned.toml"
printf '\n[pattern.unused]\nunit = "bass"\ngrid = """\nnote\nC-3\n"""\n' >>"$work/warned.toml"
node "$render" "$work/warned.toml" "$work/warned-web.wav" 2>"$work/web.err"
"$qelwav" -q "$work/warned.toml" -o "$work/warned-native.wav" 2>"$work/native.err"
said=$(sed 's/^render.mjs: //' "$work/web.err")
if [ "$(wc -l <"$work/web.err")" -ne 2 ] ||
   [ "$said" != "$(sed 's/^qelwav: //' "$work/native.err" | head -n 2)" ]; then
  echo "compare_renders: warned.toml: warned differently (web: $(cat "$work/web.err"); qelwav: $(cat "$work/native.err"))" >&2
  failed=$((failed + 1))
fi

# The column reference through the C API, whose numbers the web build writes
# with its own to_chars: qelsong's text.
node -e 'const qel = require(process.argv[1])({});
         process.stdout.write(qel.UTF8ToString(qel._qel_column_reference_json()));' "$root/web/dist/qel.js" \
  >"$work/columns-web.json"
"$qelsong" columns --json >"$work/columns-native.json"
if ! cmp -s "$work/columns-web.json" "$work/columns-native.json"; then
  echo "compare_renders: the column reference differs from qelsong columns --json" >&2
  failed=$((failed + 1))
fi
echo "compare_renders: $count renders, a tail, 2 refusals, the warnings and the column reference compared," \
  "$failed differing"
[ "$failed" -eq 0 ]
