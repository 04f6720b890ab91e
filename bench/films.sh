#!/usr/bin/env bash
# Makes the benchmark suite of films into a cache folder, skipping films already made: natural
# content (grain over gradients, a fractal zoom) and flat content (bars with a moving box, a
# screen recording, a cartoon-like scene), from ffmpeg's lavfi sources and the project's own
# test-film generator, across the codecs and sizes a GIF maker meets.
#   bash bench/films.sh [BUILD_DIR] [--dir DIR] [--only REGEX] [--list]
# --only makes (or, with --list, prints) just the films whose name matches REGEX; --list prints
# the paths of the films, one a line, without making any.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
dir=bench/films
only=.
list=0
while (($#)); do
  case $1 in
    --dir) dir=$2; shift ;;
    --only) only=$2; shift ;;
    --list) list=1 ;;
    -*) echo "films.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done

# name | source | size | seconds | codec | encoder options
# Sources: gen (build/tests/make_test_film), testsrc2, bars, zoom, grain, cartoon, screen.
# Codecs: h264 (x264 defaults: High profile, B-frames), h264nob (baseline: no B-frames, CAVLC), mpeg4
# (ASP with B-frames, xvid tag), mjpeg, vp9, ffv1; gen takes h264, mpeg4 or ffv1 and its own
# encoder settings.
films=(
  "240-testsrc2-h264   | testsrc2 | 320x240   | 10 | h264    | -preset medium -crf 23"
  "240-cartoon-mjpeg   | cartoon  | 320x240   | 10 | mjpeg   | -q:v 3"
  "240-gen-mpeg4       | gen      | 320x240   | 10 | mpeg4   |"
  "480-gen-h264        | gen      | 640x480   | 10 | h264    |"
  "480-bars-mjpeg      | bars     | 640x480   | 10 | mjpeg   | -q:v 3"
  "480-grain-h264nob   | grain    | 640x480   | 10 | h264nob | -preset veryfast -crf 20"
  "480-screen-vp9      | screen   | 640x480   | 10 | vp9     | -crf 32"
  "480-zoom-ffv1       | zoom     | 640x480   | 10 | ffv1    |"
  "720-zoom-h264       | zoom     | 1280x720  | 10 | h264    | -preset fast -crf 23"
  "720-screen-h264nob  | screen   | 1280x720  | 10 | h264nob | -preset veryfast -crf 23"
  "720-grain-mpeg4     | grain    | 1280x720  | 10 | mpeg4   | -q:v 4"
  "720-cartoon-vp9     | cartoon  | 1280x720  | 10 | vp9     | -crf 34"
  "1080-testsrc2-h264  | testsrc2 | 1920x1080 | 10 | h264    | -preset fast -crf 23"
  "1080-bars-h264nob   | bars     | 1920x1080 | 10 | h264nob | -preset veryfast -crf 23"
  "1080-bars-h264      | bars     | 1920x1080 | 10 | h264    | -preset fast -crf 23"
  "1080-cartoon-h264   | cartoon  | 1920x1080 | 10 | h264    | -preset fast -crf 23"
  "1080-screen-mjpeg   | screen   | 1920x1080 | 10 | mjpeg   | -q:v 4"
  "1080-grain-vp9      | grain    | 1920x1080 | 10 | vp9     | -crf 36"
  "1080-gen-ffv1       | gen      | 1920x1080 | 10 | ffv1    |"
  "1080-long-grain-h264| grain    | 1920x1080 | 60 | h264    | -preset veryfast -crf 23"
)

fps=25

# Fixed text for the screen recording, so the film does not change when the docs do.
screen_text() {
  local i
  for i in $(seq 1 80); do
    printf '%3d  frame %d: reduce the colours, compress the rows, write the block\n' "$i" "$i"
    printf '     if (count > limit) { Split(box, axis); continue; }  // widest axis first\n'
  done
}

# Sets src to the ffmpeg input arguments and filter graph of one source at WIDTH HEIGHT.
lavfi_args() {
  local source=$1 w=$2 h=$3 s="$2x$3" r="rate=$fps"
  case $source in
    testsrc2) src=(-f lavfi -i "testsrc2=size=$s:$r") ;;
    bars)
      src=(-f lavfi -i "smptebars=size=$s:$r" -f lavfi -i "color=c=white:size=$((w / 16))x$((w / 16)):$r"
        -filter_complex "[0][1]overlay=x='mod(t*W/4,W-w)':y='(H-h)/2+H/4*sin(2*t)'") ;;
    zoom) src=(-f lavfi -i "mandelbrot=size=$s:$r:end_scale=0.05") ;;
    grain)
      src=(-f lavfi -i "gradients=size=$s:$r:speed=0.02:c0=0x203a70:c1=0xe8a040:c2=0x40a060:nb_colors=3:seed=7,format=yuv420p,noise=alls=10:allf=t+u") ;;
    cartoon)
      src=(-f lavfi -i "color=c=0x87ceeb:size=$s:$r"
        -f lavfi -i "color=c=0xffd700:size=$((w / 8))x$((w / 8)):$r"
        -f lavfi -i "color=c=0xd2143c:size=$((w / 6))x$((h / 10)):$r"
        -filter_complex "[0]drawbox=x=0:y=ih*2/3:w=iw:h=ih/3:c=0x3cb371:t=fill,drawbox=x=iw/8:y=ih/3:w=iw/5:h=ih/3:c=0xcd853f:t=fill,drawbox=x=iw/8+iw/15:y=ih/2:w=iw/15:h=ih/6:c=0x5a2d0c:t=fill[bg];[bg][1]overlay=x='W*0.7':y='H*0.1+H*0.05*sin(t)'[a];[a][2]overlay=x='mod(t*W/5,W+w)-w':y='H*0.6'") ;;
    screen)
      # A window with a title bar showing the time, a side panel, scrolling text and a pointer.
      src=(-f lavfi -i "color=c=0xf0f0f0:size=$s:$r"
        -f lavfi -i "color=c=black:size=$((w / 64 + 4))x$((h / 32 + 6)):$r"
        -filter_complex "[0]drawbox=x=0:y=ih/16:w=iw/5:h=ih:c=0xdcdcdc:t=fill,drawtext=font=DejaVu Sans Mono:fontsize=h/30:fontcolor=black:textfile=$tmp/text.txt:x=w/5+10:y=h/12-t*h/40,drawbox=x=0:y=0:w=iw:h=ih/16:c=0x2b579a:t=fill,drawtext=font=DejaVu Sans:fontsize=h/24:fontcolor=white:text='Editor %{pts\\:hms}':x=10:y=h/80[bg];[bg][1]overlay=x='W/2+W/4*sin(t)':y='H/2+H/4*cos(1.3*t)'") ;;
    *) echo "films.sh: unknown source $source" >&2; return 1 ;;
  esac
}

# Sets ext and enc to the file extension and ffmpeg encoder arguments of one codec.
codec_args() {
  case $1 in
    h264) ext=mp4 enc=(-c:v libx264 -pix_fmt yuv420p) ;;
    h264nob) ext=mp4 enc=(-c:v libx264 -profile:v baseline -bf 0 -pix_fmt yuv420p) ;;
    mpeg4) ext=avi enc=(-c:v mpeg4 -vtag xvid -bf 2 -pix_fmt yuv420p) ;;
    mjpeg) ext=avi enc=(-c:v mjpeg -pix_fmt yuvj420p) ;;
    vp9) ext=webm enc=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 0 -pix_fmt yuv420p) ;;
    ffv1) ext=mkv enc=(-c:v ffv1 -level 3 -pix_fmt yuv420p) ;;
    *) echo "films.sh: unknown codec $1" >&2; return 1 ;;
  esac
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
screen_text >"$tmp/text.txt"
mkdir -p "$dir"

trim() { local v=$1; v=${v#"${v%%[![:space:]]*}"}; echo "${v%"${v##*[![:space:]]}"}"; }

for row in "${films[@]}"; do
  IFS='|' read -r name source size seconds codec options <<<"$row"
  name=$(trim "$name"); source=$(trim "$source"); size=$(trim "$size")
  seconds=$(trim "$seconds"); codec=$(trim "$codec"); options=$(trim "$options")
  [[ $name =~ $only ]] || continue
  codec_args "$codec"
  film=$dir/$name.$ext
  if ((list)); then echo "$film"; continue; fi
  if [[ -s $film ]]; then continue; fi
  echo "making $film" >&2
  part=$tmp/$name.$ext
  if [[ $source == gen ]]; then
    "$build/tests/make_test_film" "$part" "$size" $((seconds * fps)) "$fps" "$codec" 2>/dev/null
  else
    lavfi_args "$source" "${size%x*}" "${size#*x}"
    # shellcheck disable=SC2086  # the options column is a list of words
    ffmpeg -hide_banner -loglevel error -nostdin -y "${src[@]}" -t "$seconds" "${enc[@]}" $options "$part"
  fi
  mv "$part" "$film"
done
