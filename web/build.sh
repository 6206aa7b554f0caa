#!/usr/bin/env bash
# Builds the web player into web/dist/: the engine and the song compiler in
# WebAssembly (qel.js, qel.wasm), the page and its scripts, the built-in
# song's source and samples, the examples, and render.mjs:
#   node web/dist/render.mjs MODULE.qek|SONG.toml OUT.wav
# Uses Debian's emscripten; GSM 6.10 is compiled from Debian's source package
# of the library the native build links, fetched once by apt-get. Objects and
# the unpacked sources stay in build-wasm/ between runs. QEL_JOBS sets the
# parallel jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QEL_JOBS:-$(nproc)}"
cache="$root/build-wasm"
dist="$root/web/dist"
"$root/tools/setup.sh" --web

# Debian's emscripten finds its JavaScript modules (acorn and others) in
# Debian's own node module directory, which another node does not search.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

# GSM 6.10: the source package of the installed libgsm1-dev, at its version,
# through a private apt state in the cache (the system's lists and sources
# stay as they are).
# The build machine's own architecture: a cross build may have installed
# another one's package beside it.
gsm_dev="libgsm1-dev:$(dpkg --print-architecture)"
gsm_package="$(dpkg-query -W -f='${source:Package}' "$gsm_dev")"
gsm_version="$(dpkg-query -W -f='${source:Version}' "$gsm_dev")"
gsm_dir="$cache/gsm-$gsm_version"
if [ ! -f "$gsm_dir/unpacked" ]; then
  apt_dir="$cache/apt"
  rm -rf "$gsm_dir" "$apt_dir"
  mkdir -p "$gsm_dir" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    sort -u |
    while read -r uri release component; do echo "deb-src $uri $release $component"; done >"$apt_dir/sources.list"
  if [ ! -s "$apt_dir/sources.list" ]; then
    echo "web/build.sh: apt knows no Debian repository to fetch the $gsm_package source package from" >&2
    exit 1
  fi
  apt_options=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
  apt-get "${apt_options[@]}" update >/dev/null
  (cd "$gsm_dir" && apt-get "${apt_options[@]}" source "$gsm_package=$gsm_version" >/dev/null 2>&1) || {
    echo "web/build.sh: apt-get source $gsm_package=$gsm_version failed" >&2
    exit 1
  }
  touch "$gsm_dir/unpacked"
fi
gsm_source="$(find "$gsm_dir" -mindepth 2 -maxdepth 3 -name gsm.h -path '*/inc/*' -printf '%h\n' | head -n 1)"
gsm_source="${gsm_source%/inc}"
# Debian builds the library with float multiplication everywhere but on arm
# (debian/rules); so does this build, for the same encoded samples.
case "$(dpkg --print-architecture)" in
  arm*) gsm_multiply="" ;;
  *) gsm_multiply=USE_FLOAT_MUL ;;
esac

# The song compiler's TOML parser and the JSON writer: the headers of the
# installed packages.
mkdir -p "$cache/include"
rm -rf "$cache/include/toml++" "$cache/include/nlohmann"
cp -r /usr/include/toml++ /usr/include/nlohmann "$cache/include/"

emcmake cmake -S "$root/web" -B "$cache/cmake" -DCMAKE_BUILD_TYPE=Release -DGSM_SOURCE_DIR="$gsm_source" \
  -DTOML_INCLUDE_DIR="$cache/include" -DGSM_MULTIPLY="$gsm_multiply" >/dev/null
cmake --build "$cache/cmake" -j "$jobs"

# The site: every file a static server hands out.
rm -rf "$dist"
mkdir -p "$dist/song/samples" "$dist/examples"
cp "$cache/cmake/qel.js" "$cache/cmake/qel.wasm" "$dist/"
cp "$root"/web/*.html "$root"/web/*.js "$root"/web/*.mjs "$root"/web/*.css "$dist/"
cp "$root/song/builtin.toml" "$dist/song/"
cp "$root"/song/samples/*.wav "$dist/song/samples/"
cp "$root"/examples/*.toml "$dist/examples/"
# What the page fetches for the built-in song: its source and its samples.
samples="$(cd "$dist/song" && ls samples/*.wav | sed 's/.*/"&"/' | paste -sd, -)"
echo "{\"source\": \"builtin.toml\", \"files\": [$samples]}" >"$dist/song/song.json"
echo "web/build.sh: built $dist"
