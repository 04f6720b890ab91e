#!/usr/bin/env bash
# Builds Kelvane and runs the main job. With a display (DISPLAY or WAYLAND_DISPLAY set) and
# the desktop app built, the app starts. Without one, kelvane-cli converts the sample film
# in samples/ to samples-out/sample.gif and prints what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/app/kelvane ]]; then
  exec build/app/kelvane "$@"
fi
echo "No display (or no desktop app built): running kelvane-cli on the sample film." >&2
mkdir -p samples-out
film=$(ls samples/*.avi samples/*.mkv samples/*.mp4 2>/dev/null | head -n 1 || true)
if [[ -z "$film" ]]; then
  build/app/kelvane-cli --version
  exit 0
fi
build/app/kelvane-cli "$film" -o samples-out/sample.gif --loop --delay film "$@"
