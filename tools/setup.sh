#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing.
# As root it runs apt-get itself; otherwise it prints the line to run.
set -euo pipefail

packages=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev
          libgsm1-dev libcli11-dev libtomlplusplus-dev libtbb-dev clang libclang-rt-dev
          libsndfile1-dev libsoxr-dev libebur128-dev clang-format help2man)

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
