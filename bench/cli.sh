#!/usr/bin/env bash
# kelvane-cli beside ffmpeg on the same 640x480, 10 s, 25 fps film at 256 colours: wall time
# (hyperfine), CPU time and peak memory (GNU time) of both, in one run.
#   bash bench/cli.sh [BUILD_DIR]
# With --suite, the same on every film of bench/films.sh (made first if missing), beside
# ffmpeg's GIF (`ffmpeg -i FILM out.gif`) and beside decoding the film alone (`ffmpeg -v error
# -i FILM -f null -`), the three run in interleaved rounds per film, with one table of medians
# and ratios.
#   bash bench/cli.sh [BUILD_DIR] --suite [--quick | --rounds N] [--only REGEX] [--cpus SET]...
#                     [--film-palette] [--threads LIST] [--keep DIR] [--against DIR]
# --quick runs two rounds instead of five; --only keeps the films whose name matches.
# --cpus SET pins every command to those processors (taskset -c SET: "10-14", "13,14"); given
#   more than once, one table for each set, the films made once.
# --film-palette runs ours with --palette film --optimize and ffmpeg with palettegen and
#   paletteuse (the goals are then 2x decoding's wall and a quarter of ffmpeg's CPU).
# --threads LIST (e.g. 1,2,5) also writes each film's GIF with --threads N for each N, pinned the
#   same, and says whether every one is byte for byte the default run's GIF.
# --keep DIR keeps each film's GIF as DIR/FILM.gif; --against DIR compares each with the one
#   kept there before (cmp), to show a change left the bytes as they were.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
suite=0
rounds=5
only=.
cpus=()
palette=0
threads=
keep=
against=
while (($#)); do
  case $1 in
    --suite) suite=1 ;;
    --quick) rounds=2 ;;
    --rounds) rounds=$2; shift ;;
    --only) only=$2; shift ;;
    --cpus) cpus+=("$2"); shift ;;
    --film-palette) palette=1 ;;
    --threads) threads=$2; shift ;;
    --keep) keep=$2; shift ;;
    --against) against=$2; shift ;;
    -*) echo "cli.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Writes an executable script $work/NAME.sh that runs the rest of the arguments pinned to the
# current set, under GNU time appending "user sys peak_kib" to $work/NAME.time. A script of its
# own keeps ffmpeg's filter graphs out of hyperfine's word splitting.
wrap() {
  local name=$1 q
  shift
  printf -v q '%q ' "$@"
  {
    echo '#!/usr/bin/env bash'
    echo "exec /usr/bin/time -a -o $work/$name.time -f '%U %S %M' $pin $q"
  } >"$work/$name.sh"
  chmod +x "$work/$name.sh"
}

# One film: a plain run of each command (warms the caches, checks it works), then $rounds
# rounds of one run each, the order of the three rotated every round so that none always runs
# on another's leftovers. Prints: wall cpu peak_mib gif_bytes for ours, the same for ffmpeg's
# GIF, wall cpu peak_mib for decoding alone, then whether the GIFs across --threads are the
# same (yes, NO or -) and whether the GIF is the one kept before (yes, NO or -).
suite_film() {
  local film=$1 i t n name
  local ours=("$build/app/kelvane-cli" "$film" -q -o "$work/ours.gif" "${ours_args[@]}")
  local theirs=(ffmpeg -loglevel error -nostdin -y -i "$film" "${ffmpeg_args[@]}" "$work/ffmpeg.gif")
  local decode=(ffmpeg -v error -nostdin -i "$film" -f null -)
  rm -f "$work"/*.time "$work"/*.wall
  wrap ours "${ours[@]}"
  wrap ffmpeg "${theirs[@]}"
  wrap decode "${decode[@]}"
  for t in ours ffmpeg decode; do "$work/$t.sh" >/dev/null; done
  rm -f "$work"/*.time
  local order=(ours ffmpeg decode)
  for ((i = 0; i < rounds; i++)); do
    local args=()
    for ((n = 0; n < 3; n++)); do
      name=${order[(i + n) % 3]}
      args+=(-n "$name" "$work/$name.sh")
    done
    hyperfine -N --runs 1 --style none --export-json "$work/round.json" "${args[@]}" >/dev/null
    for t in ours ffmpeg decode; do
      jq -r --arg t "$t" '.results[] | select(.command == $t) | .times[]' "$work/round.json" >>"$work/$t.wall"
    done
  done
  for t in ours ffmpeg decode; do
    printf '%s %s %s ' "$(median <"$work/$t.wall")" \
      "$(awk '{ print $1 + $2 }' "$work/$t.time" | median)" \
      "$(awk '{ print $3 / 1024 }' "$work/$t.time" | median)"
    [[ $t == decode ]] || printf '%s ' "$(stat -c %s "$work/$t.gif")"
  done
  local same=-
  if [[ -n $threads ]]; then
    same=yes
    for n in ${threads//,/ }; do
      $pin "$build/app/kelvane-cli" "$film" -q -o "$work/threads.gif" "${ours_args[@]}" --threads "$n" >/dev/null
      cmp -s "$work/ours.gif" "$work/threads.gif" || same=NO
    done
  fi
  local before=-
  name=$(basename "${film%.*}").gif
  if [[ -n $against ]]; then
    before=NO
    cmp -s "$work/ours.gif" "$against/$name" && before=yes
  fi
  [[ -z $keep ]] || cp "$work/ours.gif" "$keep/$name"
  echo "$same $before"
}

if ((suite)); then
  ours_args=()
  ffmpeg_args=()
  wall_goal=0.45 cpu_goal=0 decode_goal=1.3
  if ((palette)); then
    ours_args=(--palette film --optimize)
    ffmpeg_args=(-filter_complex "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse")
    wall_goal=0 cpu_goal=0.25 decode_goal=2
  fi
  [[ -z $keep ]] || mkdir -p "$keep"
  if [[ -n $threads ]] && ! "$build/app/kelvane-cli" --help | grep -q -- --threads; then
    echo "cli.sh: this kelvane-cli has no --threads; the GIFs are not compared across threads" >&2
    threads=
  fi
  bash bench/films.sh "$build" --only "$only"
  mapfile -t films < <(bash bench/films.sh "$build" --only "$only" --list)
  # One table row from "film ours_wall ffmpeg_wall decode_wall ours_cpu ffmpeg_cpu decode_cpu
  # ours_mib ffmpeg_mib decode_mib ours_bytes ffmpeg_bytes same before"; with worstOnly, just
  # the worst of every ratio over all rows.
  table='
    function r(a, b) { return b > 0 ? a / b : 0 }
    function worst(i, v) { if (v > w[i]) w[i] = v }
    {
      rw = r($2, $3); rd = r($2, $4); rc = r($5, $6); rm = r($8, $9); rb = r($11, $12)
      worst(1, rw); worst(2, rd); worst(3, rc); worst(4, rm); worst(5, rb)
      miss = ""
      if (goal > 0 && rw > goal && rd > dgoal) miss = miss " wall"
      if (goal == 0 && rd > dgoal) miss = miss " wall"
      if (cgoal > 0 && rc > cgoal) miss = miss " CPU"
      if (rm > 1.25) miss = miss " memory"
      if ($13 == "NO" || $14 == "NO") miss = miss " bytes"
      if (miss == "") miss = "met"; else { miss = "missed:" miss; ++missed }
      if (!worstOnly)
        printf "| %s | %.3f | %.3f | %.2f | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f | %.0f | %d | %d | %.2f | %s | %s | %s |\n",
          $1, $2, $3, rw, $4, rd, $5, $6, rc, $7, $8, $9, rm, $10, $11, $12, rb, $13, $14, miss
    }
    END {
      if (worstOnly)
        printf "| worst | | | %.2f | | %.2f | | | %.2f | | | | %.2f | | | | %.2f | | | %d missed |\n",
          w[1], w[2], w[3], w[4], w[5], missed
    }'
  ((${#cpus[@]})) || cpus=("")
  for set in "${cpus[@]}"; do
    if [[ -n $set ]]; then
      pin="taskset -c $set"
      cores=$(taskset -c "$set" nproc)
    else
      pin=
      cores=$(nproc)
    fi
    goal=$wall_goal
    ((cores > 2)) || [[ $goal == 0 ]] || goal=0.6
    echo
    echo "ours: kelvane-cli FILM -q ${ours_args[*]}; ffmpeg: ffmpeg -i FILM ${ffmpeg_args[*]} out.gif;" \
      "decode: ffmpeg -v error -i FILM -f null -"
    echo "pinned to ${set:-every processor} ($cores cores); $rounds interleaved rounds per film; medians;" \
      "ratios ours / ffmpeg and ours / decode"
    if [[ $goal != 0 ]]; then
      echo "goals: wall at most ${goal}x ffmpeg's, or at most ${decode_goal}x decoding's; peak memory at most 1.25x ffmpeg's"
    else
      echo "goals: wall at most ${decode_goal}x decoding's; CPU at most ${cpu_goal}x ffmpeg's; peak memory at most 1.25x ffmpeg's"
    fi
    echo
    echo "| film | wall s ours | ffmpeg | ratio | decode | ratio | CPU s ours | ffmpeg | ratio | decode | peak MiB ours | ffmpeg | ratio | decode | GIF bytes ours | ffmpeg | ratio | same over --threads | same as before | goals |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    # Each row is printed as its film ends (awk reads a pipe in blocks, so one awk over the
    # loop would print the table only at the end); the worst line reads them all again.
    : >"$work/rows"
    for film in "${films[@]}"; do
      read -r kw kc km kb fw fc fm fb dw dc dm same before <<<"$(suite_film "$film")"
      echo "$(basename "$film") $kw $fw $dw $kc $fc $dc $km $fm $dm $kb $fb $same $before" |
        tee -a "$work/rows" | awk -v goal="$goal" -v cgoal="$cpu_goal" -v dgoal="$decode_goal" "$table"
    done
    awk -v goal="$goal" -v cgoal="$cpu_goal" -v dgoal="$decode_goal" -v worstOnly=1 "$table" "$work/rows"
  done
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
