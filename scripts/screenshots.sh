#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/: each window of the desktop app on a virtual X
# display (Xvfb), captured with ImageMagick's import.
#
#   bash scripts/screenshots.sh [BUILD_DIR]     (default: build)
#
# The build must hold the tools it runs (show_options). The display is :91 unless
# SCREENSHOT_DISPLAY names another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
display=${SCREENSHOT_DISPLAY:-:91}
out=docs/screenshots
mkdir -p "$out"

for tool in "$build/tests/show_options"; do
  if [[ ! -x $tool ]]; then
    echo "screenshots: $tool is missing; build it first (cmake --build $build --target show_options)" >&2
    exit 1
  fi
done

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if [[ -e /tmp/.X11-unix/X${display#:} ]]; then break; fi
  sleep 0.1
done

export DISPLAY=$display QT_QPA_PLATFORM=xcb

# shot NAME COMMAND...: runs a program that prints its window id once the window is up,
# captures that window into $out/NAME.png and ends the program.
shot() {
  local name=$1
  shift
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$@" >"$fifo" &
  local pid=$!
  local id=""
  read -r -t 20 id <"$fifo" || true
  rm -f "$fifo"
  if [[ -z $id ]]; then
    kill "$pid" 2>/dev/null || true
    echo "screenshots: $name: the window did not come up" >&2
    return 1
  fi
  sleep 0.3
  import -window "$id" "$out/$name.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out/$name.png"
}

tabs=(avi-window gif-window length-of-film convert-quality about)
for i in "${!tabs[@]}"; do
  shot "options-$((i + 1))-${tabs[$i]}" "$build/tests/show_options" "$((i + 1))" 30
done

# The desktop app itself, on a display of its own: open the sample film through the open
# dialog, convert it, and capture the main, video and preview windows. xdotool presses the
# buttons and types the film's path into the dialog.
app_display=${APP_SCREENSHOT_DISPLAY:-:92}
film=$(ls "$PWD"/samples/*.avi "$PWD"/samples/*.mkv "$PWD"/samples/*.mp4 2>/dev/null | head -n 1 || true)
if [[ ! -x $build/app/kelvane || -z $film ]] || ! command -v xdotool >/dev/null; then
  echo "screenshots: the app's windows need $build/app/kelvane, a film in samples/ and xdotool" >&2
  exit 1
fi
source scripts/lib/drive-app.sh
start_xvfb "$app_display"
app_xvfb=$xvfb_pid
trap 'kill "$xvfb" "$app_xvfb" 2>/dev/null || true' EXIT

"$build/app/kelvane" >/dev/null 2>&1 &
app=$!
find_main_window
open_and_convert "$film"
sleep 1.5

capture() {
  xdotool windowraise "$2"
  sleep 0.3
  import -window "$2" "$out/$1.png"
  echo "$out/$1.png"
}
capture app-1-main "$main"
capture app-2-video "$video"
capture app-3-preview "$preview"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
