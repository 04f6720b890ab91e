#!/usr/bin/env bash
# Stepping through a 640 x 480, 25 fps film with the media player beside
# `ffmpeg -threads 1 -i film -f null -` on the same film, in one run.
#
#   bench/media.sh [build-dir]        (default: build)
#
# Prints, per film: frames per second of ffmpeg's decode, of our player stepping by 1 and
# by 3 (frames of the film passed per second), and the ratio to ffmpeg; wall clock and CPU
# time (user + system) each, since the CPU figures hold up on a busy machine.
set -euo pipefail
build=${1:-build}
bench="$build/bench/bench_media"
export KELVANE_BENCH_FILMS=${KELVANE_BENCH_FILMS:-/tmp/kelvane-bench-media}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

mapfile -t films < <("$bench" --write-films)
for film in "${films[@]}"; do
  frames=$(ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=nb_read_packets -of csv=p=0 "$film")
  hyperfine -N --warmup 1 --runs 7 --export-json "$out/run.json" \
    -n ffmpeg "ffmpeg -v error -threads 1 -i $film -f null -" \
    -n "step1" "$bench --step-through $film 1 1" \
    -n "step3" "$bench --step-through $film 3 1" \
    -n "step1-auto-threads" "$bench --step-through $film 1 0" >/dev/null
  python3 - "$out/run.json" "$frames" "$film" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
frames = int(sys.argv[2])
print(f"{sys.argv[3]}  ({frames} frames)")
base = {}
for r in runs:
    wall = frames / r["mean"]
    cpu = frames / (r["user"] + r["system"])
    if r["command"] == "ffmpeg":
        base = {"wall": wall, "cpu": cpu}
    print(f"  {r['command']:<20} wall {wall:7.0f} fps ({wall / base['wall']:.2f}x)"
          f"   cpu {cpu:7.0f} fps ({cpu / base['cpu']:.2f}x)")
PY
done
