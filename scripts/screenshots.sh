#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/: the options dialog's pages and the desktop app's
# windows on a virtual X display (Xvfb) with a window manager (openbox), so that the windows
# have their title bars and stand where the program puts them. Each shot is a capture of the
# whole screen (ImageMagick's import -window root) cut to the windows it shows.
#
#   bash scripts/screenshots.sh [BUILD_DIR]     (default: build)
#
# The build must hold the app and the tools it runs (show_options). The display is :91 unless
# SCREENSHOT_DISPLAY names another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
display=${SCREENSHOT_DISPLAY:-:91}
out=docs/screenshots
mkdir -p "$out"

for tool in "$build/tests/show_options" "$build/app/kelvane"; do
  if [[ ! -x $tool ]]; then
    echo "screenshots: $tool is missing; build it first" >&2
    exit 1
  fi
done
for cmd in Xvfb openbox xdotool xprop xwininfo import convert; do
  if ! command -v "$cmd" >/dev/null; then
    echo "screenshots: $cmd is needed" >&2
    exit 1
  fi
done
film=$(ls "$PWD"/samples/*.avi "$PWD"/samples/*.mkv "$PWD"/samples/*.mp4 2>/dev/null | head -n 1 || true)
if [[ -z $film ]]; then
  echo "screenshots: the app's windows need a film in samples/" >&2
  exit 1
fi

source scripts/lib/drive-app.sh
start_xvfb "$display"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
app=""
trap 'kill $app "$wm" "$xvfb_pid" 2>/dev/null || true' EXIT
# openbox is up once it has claimed the screen.
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.1
done
export QT_QPA_PLATFORM=xcb

# frame ID: prints "X Y W H" of the window with the frame the window manager put round it.
frame() {
  local info x y w h l=0 r=0 t=0 b=0 extents
  info=$(xwininfo -id "$1")
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  h=$(sed -n 's/^ *Height: *//p' <<<"$info")
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p')
  if [[ -n $extents ]]; then
    IFS=', ' read -r l r t b <<<"$extents"
  fi
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# cut NAME ID...: the screen cut to the frames of the given windows (and a small margin).
cut() {
  local name=$1
  shift
  local x0=100000 y0=100000 x1=0 y1=0 x y w h
  for id in "$@"; do
    read -r x y w h < <(frame "$id")
    ((x < x0)) && x0=$x
    ((y < y0)) && y0=$y
    ((x + w > x1)) && x1=$((x + w))
    ((y + h > y1)) && y1=$((y + h))
  done
  local m=6
  x0=$((x0 > m ? x0 - m : 0)) y0=$((y0 > m ? y0 - m : 0))
  # A window may still be painting (a button came out missing once): the shot is taken again
  # until two in a row are the same. A window that never settles (the preview plays the GIF)
  # is shown by the last shot taken, which is always in $last once the loop is done.
  local geometry="$((x1 + m - x0))x$((y1 + m - y0))+$x0+$y0" last shot
  last=$(mktemp) shot=$(mktemp)
  import -window root -crop "$geometry" +repage ppm:"$last"
  for _ in $(seq 20); do
    sleep 0.3
    import -window root -crop "$geometry" +repage ppm:"$shot"
    if cmp -s "$last" "$shot"; then break; fi
    mv "$shot" "$last"
    shot=$(mktemp)
  done
  convert "$last" "$out/$name.png"
  rm -f "$last" "$shot"
  echo "$out/$name.png"
}

# The options dialog's pages, as the first showing after a 320 x 240 film shows them.
tabs=(avi-window gif-window length-of-film convert-quality output about)
for i in "${!tabs[@]}"; do
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$build/tests/show_options" "$((i + 1))" 30 >"$fifo" &
  pid=$!
  id=""
  read -r -t 20 id <"$fifo" || true
  rm -f "$fifo"
  if [[ -z $id ]]; then
    kill "$pid" 2>/dev/null || true
    echo "screenshots: options page $((i + 1)) did not come up" >&2
    exit 1
  fi
  sleep 0.5
  cut "options-$((i + 1))-${tabs[$i]}" "$id"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done

# The desktop app itself: open the sample film through the open dialog, convert it, and
# capture the main, video and preview windows, each and side by side.
"$build/app/kelvane" >/dev/null 2>&1 &
app=$!
find_main_window
open_and_convert "$film"
sleep 1.5
cut app-1-main "$main"
cut app-2-video "$video"
cut app-3-preview "$preview"
cut app-4-side-by-side "$main" "$video" "$preview"
