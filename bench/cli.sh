#!/usr/bin/env bash
# kelvane-cli beside ffmpeg on the same 640x480, 10 s, 25 fps film at 256 colours: wall time
# (hyperfine), CPU time and peak memory (GNU time) of both, in one run.
#   bash bench/cli.sh [BUILD_DIR]
# With --suite, the same on every film of bench/films.sh (made first if missing), the two tools
# run in interleaved pairs per film, and one table of medians and ratios ours/ffmpeg; --quick
# runs fewer pairs, --only REGEX keeps the films whose name matches.
#   bash bench/cli.sh [BUILD_DIR] --suite [--quick] [--only REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
suite=0
pairs=5
only=.
while (($#)); do
  case $1 in
    --suite) suite=1 ;;
    --quick) pairs=2 ;;
    --only) only=$2; shift ;;
    -*) echo "cli.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One film: a plain run of each tool (warms the caches, checks it works), then $pairs hyperfine
# calls of one run each, the order of the two swapped every other pair so that neither always
# runs on the other's leftovers. GNU time around each run gives CPU time and peak memory.
# Prints: wall cpu rss_mib gif_bytes for ours, then the same for ffmpeg.
suite_film() {
  local film=$1 i
  local ours=("$build/app/kelvane-cli" "$film" -q -o "$work/ours.gif")
  local theirs=(ffmpeg -loglevel error -nostdin -y -i "$film" "$work/ffmpeg.gif")
  "${ours[@]}" >/dev/null
  "${theirs[@]}"
  rm -f "$work"/*.time "$work"/*.wall
  local tk="/usr/bin/time -a -o $work/ours.time -f %U\ %S\ %M ${ours[*]}"
  local tf="/usr/bin/time -a -o $work/ffmpeg.time -f %U\ %S\ %M ${theirs[*]}"
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2)); then
      hyperfine -N --runs 1 --style none --export-json "$work/pair.json" -n ffmpeg "$tf" -n ours "$tk" >/dev/null
    else
      hyperfine -N --runs 1 --style none --export-json "$work/pair.json" -n ours "$tk" -n ffmpeg "$tf" >/dev/null
    fi
    for t in ours ffmpeg; do
      jq -r --arg t "$t" '.results[] | select(.command == $t) | .times[]' "$work/pair.json" >>"$work/$t.wall"
    done
  done
  for t in ours ffmpeg; do
    printf '%s %s %s %s ' "$(median <"$work/$t.wall")" \
      "$(awk '{ print $1 + $2 }' "$work/$t.time" | median)" \
      "$(awk '{ print $3 / 1024 }' "$work/$t.time" | median)" "$(stat -c %s "$work/$t.gif")"
  done
  echo
}

if ((suite)); then
  bash bench/films.sh "$build" --only "$only"
  mapfile -t films < <(bash bench/films.sh "$build" --only "$only" --list)
  echo "$pairs interleaved pairs per film; medians; ratio = ours / ffmpeg"
  echo
  echo "| film | wall s ours | ffmpeg | ratio | CPU s ours | ffmpeg | ratio | peak MiB ours | ffmpeg | ratio | GIF bytes ours | ffmpeg | ratio |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for film in "${films[@]}"; do
    read -r kw kc km kb fw fc fm fb <<<"$(suite_film "$film")"
    echo "$(basename "$film") $kw $fw $kc $fc $km $fm $kb $fb"
  done | awk '
    function r(a, b) { return b > 0 ? a / b : 0 }
    function worst(i, v) { if (v > w[i]) w[i] = v }
    {
      rw = r($2, $3); rc = r($4, $5); rm = r($6, $7); rb = r($8, $9)
      worst(1, rw); worst(2, rc); worst(3, rm); worst(4, rb)
      printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f | %d | %d | %.2f |\n",
        $1, $2, $3, rw, $4, $5, rc, $6, $7, rm, $8, $9, rb
      fflush()
    }
    END { printf "| worst | | | %.2f | | | %.2f | | | %.2f | | | %.2f |\n", w[1], w[2], w[3], w[4] }'
  exit 0
fi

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
