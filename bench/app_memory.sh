#!/usr/bin/env bash
# Peak memory of the desktop app beside kelvane-cli, both converting the benchmark film
# (640x480, 250 frames at 25 fps, 256 colours) and saving the GIF. The app runs under Xvfb and
# xdotool presses its buttons and answers its file dialogs.
#   bash bench/app_memory.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
display=${BENCH_DISPLAY:-:93}
work=$(mktemp -d)
xvfb=""
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

film=$work/film.mp4
"$build/tests/make_test_film" "$film" 640x480 250 25 h264 2>/dev/null ||
  "$build/tests/make_test_film" "$work/film.avi" 640x480 250 25 mpeg4
[[ -f $film ]] || film=$work/film.avi
echo "film: $film ($(stat -c %s "$film") bytes, 640x480, 250 frames at 25 fps)"

/usr/bin/time -f "%M %e" -o "$work/cli.txt" "$build/app/kelvane-cli" "$film" -q -o "$work/cli.gif"
read -r cli_rss cli_wall <"$work/cli.txt"

source scripts/lib/drive-app.sh
start_xvfb "$display"
xvfb=$xvfb_pid
export QT_QPA_PLATFORM=xcb
/usr/bin/time -f "%M %e" -o "$work/app.txt" "$build/app/kelvane" >/dev/null 2>&1 &
app=$!
find_main_window
open_and_convert "$film"
press 168 72 # Save GIF
window "Save GIF" >/dev/null
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 2 "$work/app.gif"
xdotool key Return
for _ in $(seq 600); do
  if [[ -s $work/app.gif ]] && ! ls "$work"/*.tmp* >/dev/null 2>&1; then break; fi
  sleep 0.1
done
sleep 1
kill -TERM "$(pgrep -P "$app" -x kelvane)" 2>/dev/null || true
wait "$app" 2>/dev/null || true
read -r app_rss _ <<<"$(grep -E '^[0-9]+ ' "$work/app.txt")"

same=no
cmp -s "$work/cli.gif" "$work/app.gif" && same=yes
echo "| program | peak RSS MiB | GIF bytes |"
echo "|---|---|---|"
echo "| kelvane-cli | $((cli_rss / 1024)) | $(stat -c %s "$work/cli.gif") |"
echo "| kelvane (desktop app) | $((app_rss / 1024)) | $(stat -c %s "$work/app.gif") |"
echo "same bytes: $same; ratio app/cli: $(awk -v a="$app_rss" -v c="$cli_rss" 'BEGIN { printf "%.2f", a / c }')"
