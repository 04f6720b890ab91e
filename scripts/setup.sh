#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the
# fuzz targets need. Only missing packages are installed, so a second run is quick.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # GUI
  qt6-base-dev qt6-svg-dev libgl-dev fonts-dejavu-core
  # films
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  # tests, oracles and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev giflib-tools libpng-dev
  imagemagick python3-pil hyperfine time jq xvfb xauth xdotool
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # installing: the manual page, desktop-entry and AppStream checks, the Debian package
  help2man man-db desktop-file-utils appstream lintian dpkg-dev file
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
