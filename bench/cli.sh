#!/usr/bin/env bash
# kelvane-cli beside ffmpeg on the same 640x480, 10 s, 25 fps film at 256 colours: wall time
# (hyperfine), CPU time and peak memory (GNU time) of both, in one run.
#   bash bench/cli.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

film=$work/film.mp4
"$build/tests/make_test_film" "$film" 640x480 250 25 h264 2>/dev/null ||
  "$build/tests/make_test_film" "$work/film.avi" 640x480 250 25 mpeg4
[[ -f $film ]] || film=$work/film.avi
echo "film: $film ($(stat -c %s "$film") bytes, 640x480, 250 frames at 25 fps)"

kel="$build/app/kelvane-cli $film -q -o $work/kelvane.gif"
ff="ffmpeg -loglevel error -y -i $film $work/ffmpeg.gif"

hyperfine --warmup 2 --runs 10 --export-markdown "$work/wall.md" -n kelvane-cli "$kel" -n ffmpeg "$ff"
cat "$work/wall.md"

echo
echo "| tool | wall s | user s | sys s | peak RSS MiB | GIF bytes |"
echo "|---|---|---|---|---|---|"
for name in kelvane-cli ffmpeg; do
  cmd=$kel
  out=$work/kelvane.gif
  if [[ $name == ffmpeg ]]; then cmd=$ff; out=$work/ffmpeg.gif; fi
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" $cmd >/dev/null
  read -r wall user sys rss <"$work/time.txt"
  echo "| $name | $wall | $user | $sys | $((rss / 1024)) | $(stat -c %s "$out") |"
done
