#!/usr/bin/env bash
# How close kelvane-cli's GIFs come to the film, how big they are and what they cost, side by
# side with ffmpeg's GIF writers, on generated films.
#
#   bench/quality.sh [path/to/kelvane-cli]
#
# Environment: FRAMES (250) frames per film; FILMS (all) a space-separated subset of the film
# names below; TOOLS (all) a space-separated subset of the tool labels below; WORK
# (/tmp/kelvane-quality) where films, GIFs and frames go.
#
# Every film is made with ffmpeg's lavfi sources and encoded as H.264 at CRF 18. Each GIF and
# the film are decoded to RGB by ffmpeg; every GIF frame is compared with the film frame it
# was taken from (PSNR and SSIM over R, G and B). CPU seconds are user + system time of the
# whole process, peak memory its largest resident size.
set -euo pipefail

CLI=${1:-build/app/kelvane-cli}
FRAMES=${FRAMES:-250}
WORK=${WORK:-/tmp/kelvane-quality}
mkdir -p "$WORK"
CLI=$(readlink -f "$CLI")
[ -x "$CLI" ] || { echo "no kelvane-cli at $CLI" >&2; exit 1; }

# name, size, lavfi source
declare -A SOURCE SIZE
SIZE[pattern]=640x480;   SOURCE[pattern]="testsrc2=size=640x480:rate=25"
SIZE[pattern720]=1280x720; SOURCE[pattern720]="testsrc2=size=1280x720:rate=25"
SIZE[fractal]=640x480;   SOURCE[fractal]="mandelbrot=size=640x480:rate=25"
SIZE[grain]=1280x720;    SOURCE[grain]="gradients=size=1280x720:rate=25:speed=0.02,noise=alls=12:allf=t"
SIZE[life]=640x480;      SOURCE[life]="cellauto=size=640x480:rate=25:rule=110:scroll=1,format=yuv420p"
SIZE[bars]=1280x720;     SOURCE[bars]="smptehdbars=size=1280x720:rate=25,drawbox=x='mod(t*200,1100)':y=300:w=120:h=120:color=yellow:t=fill"
SIZE[camera]=640x480;    SOURCE[camera]="testsrc2=size=960x720:rate=25,crop=640:480:'160+100*sin(n/40)':'120+80*cos(n/55)',noise=alls=6:allf=t,gblur=sigma=0.8"
ALL="pattern pattern720 fractal grain life bars camera"
FILMS=${FILMS:-$ALL}
TOOLS=${TOOLS:-}
wanted() {  # wanted LABEL: whether TOOLS asks for the tool (or names none)
  [ -z "$TOOLS" ] || [[ " $TOOLS " == *" $1 "* ]]
}

# Our variants: label, options.
OURS=(
  "popularity|--palette popularity"
  "popularity+opt|--palette popularity --optimize"
  "median-cut|--palette median-cut"
  "median-cut+opt|--palette median-cut --optimize"
  "refined|--palette refined"
  "refined+opt|--palette refined --optimize"
  "refined+diffusion|--palette refined --dither diffusion"
  "film|--palette film"
  "film+opt|--palette film --optimize"
  "film+ordered+opt|--palette film --dither ordered --optimize"
  "film+diffusion+opt|--palette film --dither diffusion --optimize"
)
# ffmpeg's: label, filter graph ("" for its default).
PEERS=(
  "ff-default|"
  "ff-palette|split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none"
  "ff-palette+dither|split[a][b];[a]palettegen[p];[b][p]paletteuse"
  "ff-perframe|split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=none"
)

timed() {  # timed OUT.time command...: CPU seconds and peak KB into OUT.time
  local out=$1
  shift
  /usr/bin/time -f "%U %S %M" -o "$out" "$@" >/dev/null 2>"$out.err"
}

rgb() {  # rgb IN OUT.rgb
  ffmpeg -v error -y -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 "$2"
}

# compare SIZE FILM.rgb GIF.rgb SKIP -> "psnr_mean psnr_worst ssim_mean ssim_worst frames"
compare() {
  local size=$1 film=$2 gif=$3 skip=$4
  local w=${size%x*} h=${size#*x}
  local frame=$((w * h * 3))
  local n=$(($(stat -c %s "$gif") / frame))
  ffmpeg -v error -f rawvideo -pix_fmt rgb24 -s "$size" -r 25 -i <(tail -c +$((skip * frame + 1)) "$film" | head -c $((n * frame))) \
    -f rawvideo -pix_fmt rgb24 -s "$size" -r 25 -i "$gif" \
    -lavfi "[0:v]split[a0][a1];[1:v]split[b0][b1];[a0][b0]psnr=stats_file=$WORK/psnr.log:shortest=1;[a1]format=gbrp[a2];[b1]format=gbrp[b2];[a2][b2]ssim=stats_file=$WORK/ssim.log:shortest=1" \
    -f null - 2>/dev/null
  local p s
  p=$(awk '{for(i=1;i<=NF;i++) if($i ~ /^psnr_avg:/){split($i,a,":"); v=(a[2]=="inf")?99:a[2]; t+=v; n++; if(m==""||v<m)m=v}} END{printf "%.2f %.2f", t/n, m}' "$WORK/psnr.log")
  s=$(awk '{for(i=1;i<=NF;i++) if($i ~ /^All:/){split($i,a,":"); v=a[2]; t+=v; n++; if(m==""||v<m)m=v}} END{printf "%.4f %.4f %d", t/n, m, n}' "$WORK/ssim.log")
  echo "$p $s"
}

# Which film frame the GIF's first frame shows: 0 or 1 (kelvane-cli steps before it captures).
offset() {
  local size=$1 film=$2 gif=$3
  local w=${size%x*} h=${size#*x}
  local frame=$((w * h * 3)) best=0 bestp=-1
  for skip in 0 1; do
    local p
    p=$(ffmpeg -hide_banner -v info -f rawvideo -pix_fmt rgb24 -s "$size" -i <(tail -c +$((skip * frame + 1)) "$film" | head -c $frame) \
      -f rawvideo -pix_fmt rgb24 -s "$size" -i <(head -c $frame "$gif") -lavfi psnr -f null - 2>&1 |
      sed -n 's/.* average:\([0-9.inf]*\).*/\1/p' | tail -1)
    [ "$p" = inf ] && p=99
    [ -z "$p" ] && p=0
    if awk "BEGIN{exit !($p > $bestp)}"; then best=$skip; bestp=$p; fi
  done
  echo $best
}

RESULTS="$WORK/results.txt"
: >"$RESULTS"
printf "%-11s %-20s %11s %8s %8s %7s %7s %7s %7s\n" film tool bytes cpu_s peak_MB psnr worst ssim worst
for film in $FILMS; do
  size=${SIZE[$film]}
  mp4="$WORK/$film-$FRAMES-tagged.mp4"
  if [ ! -f "$mp4" ]; then
    # The colours are tagged with the matrix usual for the size, so that every decoder turns
    # them back into the same RGB.
    local_matrix=smpte170m
    [ "${size#*x}" -ge 720 ] && local_matrix=bt709
    ffmpeg -v error -y -f lavfi -i "${SOURCE[$film]}" -frames:v "$FRAMES" \
      -vf "scale=out_color_matrix=$local_matrix:out_range=tv" -c:v libx264 -crf 18 \
      -pix_fmt yuv420p -colorspace $local_matrix -color_primaries $local_matrix \
      -color_trc $local_matrix -color_range tv "$mp4"
  fi
  rgb "$mp4" "$WORK/film.rgb"
  run() {  # run LABEL GIF TIMEFILE
    local label=$1 gif=$2 t=$3 skip=${4:-0}
    rgb "$gif" "$WORK/gif.rgb"
    [ "$skip" = auto ] && skip=$(offset "$size" "$WORK/film.rgb" "$WORK/gif.rgb")
    read -r user sys kb <"$t"
    read -r pm pw sm sw n < <(compare "$size" "$WORK/film.rgb" "$WORK/gif.rgb" "$skip")
    local bytes cpu
    bytes=$(stat -c %s "$gif")
    cpu=$(awk "BEGIN{printf \"%.2f\", $user + $sys}")
    printf "%-11s %-20s %11d %8s %8d %7s %7s %7s %7s\n" "$film" "$label" "$bytes" "$cpu" \
      $((kb / 1024)) "$pm" "$pw" "$sm" "$sw" | tee -a "$RESULTS"
  }
  for v in "${OURS[@]}"; do
    label=${v%%|*}
    opts=${v#*|}
    wanted "$label" || continue
    gif="$WORK/$film-$label.gif"
    # shellcheck disable=SC2086
    timed "$WORK/time" "$CLI" "$mp4" -q --delay film $opts -o "$gif"
    run "$label" "$gif" "$WORK/time" auto
  done
  for v in "${PEERS[@]}"; do
    label=${v%%|*}
    graph=${v#*|}
    wanted "$label" || continue
    gif="$WORK/$film-$label.gif"
    if [ -z "$graph" ]; then
      timed "$WORK/time" ffmpeg -v error -y -i "$mp4" "$gif"
    else
      timed "$WORK/time" ffmpeg -v error -y -i "$mp4" -lavfi "$graph" "$gif"
    fi
    run "$label" "$gif" "$WORK/time" 0
  done
done

echo
echo "Goals (per film):"
echo "  film+opt: >= ff-palette + 1 dB mean PSNR, no larger, <= 1/4 of its CPU time"
echo "  refined:  >= ff-perframe mean PSNR, <= 1/10 of its CPU time"
awk '
  { bytes[$1,$2]=$3; cpu[$1,$2]=$4; psnr[$1,$2]=$6; if (!seen[$1]++) films[++n]=$1 }
  END {
    for (i = 1; i <= n; i++) {
      f = films[i]
      if (!bytes[f,"film+opt"] || !bytes[f,"ff-palette"] || !bytes[f,"refined"] || !bytes[f,"ff-perframe"])
        continue
      a = psnr[f,"film+opt"] - psnr[f,"ff-palette"]
      printf "%-11s film+opt: %+.2f dB %s, size %.2fx %s, cpu %.2fx %s", f, a, (a >= 1 ? "met" : "MISSED"),
        bytes[f,"film+opt"] / bytes[f,"ff-palette"], (bytes[f,"film+opt"] <= bytes[f,"ff-palette"] ? "met" : "MISSED"),
        cpu[f,"film+opt"] / cpu[f,"ff-palette"], (cpu[f,"film+opt"] * 4 <= cpu[f,"ff-palette"] ? "met" : "MISSED")
      b = psnr[f,"refined"] - psnr[f,"ff-perframe"]
      printf " | refined: %+.2f dB %s, cpu %.2fx %s\n", b, (b >= 0 ? "met" : "MISSED"),
        cpu[f,"refined"] / cpu[f,"ff-perframe"], (cpu[f,"refined"] * 10 <= cpu[f,"ff-perframe"] ? "met" : "MISSED")
    }
  }' "$RESULTS"
