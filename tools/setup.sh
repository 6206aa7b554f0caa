#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing.
# As root it runs apt-get itself; otherwise it prints the line to run.
# With --aarch64: the cross compiler, qemu-user and the arm64 libraries of
# the cross build instead (adding the arm64 architecture to dpkg).
set -euo pipefail

packages=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev
          libgsm1-dev libcli11-dev libtomlplusplus-dev libtbb-dev libsdl2-dev clang libclang-rt-dev tmux
          libsndfile1-dev libsoxr-dev libebur128-dev clang-format help2man
          pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib python3-dask
          python3-distributed)
if [ "${1:-}" = "--aarch64" ]; then
  packages=(g++-aarch64-linux-gnu qemu-user libgsm1-dev:arm64 libtomlplusplus-dev:arm64
            libtbb-dev:arm64 libsndfile1-dev:arm64 libsoxr-dev:arm64 libebur128-dev:arm64)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "The arm64 architecture is not enabled. Run as root:" >&2
      echo "  dpkg --add-architecture arm64 && apt-get update && apt-get install ${packages[*]}" >&2
      exit 1
    fi
    dpkg --add-architecture arm64
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
