#!/usr/bin/env bash
# How close kelvane-cli's GIFs come to the film, how big they are and what they cost, side by
# side with ffmpeg's GIF writers and gifski, on generated films.
#
#   bench/quality.sh [path/to/kelvane-cli]
#
# Environment: FRAMES (250) frames per film; FILMS (all) a space-separated subset of the film
# names below; TOOLS (all) a space-separated subset of the tool labels below; WORK
# (/tmp/kelvane-quality) where films, GIFs and frames go; GOAL (film+opt) the tool of ours the
# goals are checked for (fit-g90 is ours with --max-size at gifski -Q 90's bytes); SAMPLES (10) frames a GIF the perceptual metrics look at; GIFSKI the
# gifski 1.7.1 binary (fetched with npm into CACHE, ~/.cache/kelvane-bench, when not given).
#
# Every film is made with ffmpeg's lavfi sources and encoded as H.264 at CRF 18. Each GIF and
# the film are decoded to RGB by ffmpeg; every GIF frame is compared with the film frame it
# was taken from (PSNR and SSIM over R, G and B). On SAMPLES frames spread over the GIF, the
# perceptual distances: butteraugli's 3-norm (ba, butteraugli_main --pnorm 3) and SSIMULACRA
# (ssimu, ssimulacra_main), both lower is better, from Debian's libjxl-devtools (installed
# here when missing and run as root). flicker: of the pixels that hold still in the film (no
# channel moves by more than 2 levels from one frame to the next), the percentage whose GIF
# colour changes. CPU seconds are user + system time of the whole process (for gifski with
# the step that writes the film's frames as PNG, which it needs), peak memory its largest
# resident size.
set -euo pipefail

CLI=${1:-build/app/kelvane-cli}
FRAMES=${FRAMES:-250}
WORK=${WORK:-/tmp/kelvane-quality}
mkdir -p "$WORK"
CLI=$(readlink -f "$CLI")
[ -x "$CLI" ] || { echo "no kelvane-cli at $CLI" >&2; exit 1; }
SAMPLES=${SAMPLES:-10}
GOAL=${GOAL:-film+opt}
CACHE=${CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-bench}
HERE=$(cd "$(dirname "$0")" && pwd)

if ! command -v butteraugli_main >/dev/null || ! command -v ssimulacra_main >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y -q libjxl-devtools >/dev/null
  else
    echo "butteraugli_main and ssimulacra_main are missing: apt-get install libjxl-devtools" >&2
    exit 1
  fi
fi
if [ -z "${GIFSKI:-}" ]; then
  GIFSKI=$CACHE/gifski-1.7.1/package/bin/debian/gifski
  if [ ! -x "$GIFSKI" ]; then
    mkdir -p "$CACHE/gifski-1.7.1"
    (cd "$CACHE/gifski-1.7.1" && npm pack -q gifski@1.7.1 >/dev/null && tar xzf gifski-1.7.1.tgz)
  fi
fi
[ -x "$GIFSKI" ] || { echo "no gifski at $GIFSKI" >&2; exit 1; }
FRAMETOOL=$WORK/quality_frames
if [ ! -x "$FRAMETOOL" ] || [ "$HERE/quality_frames.c" -nt "$FRAMETOOL" ]; then
  cc -O2 -o "$FRAMETOOL" "$HERE/quality_frames.c"
fi

# name, size, lavfi source
declare -A SOURCE SIZE
SIZE[pattern]=640x480;   SOURCE[pattern]="testsrc2=size=640x480:rate=25"
SIZE[pattern720]=1280x720; SOURCE[pattern720]="testsrc2=size=1280x720:rate=25"
SIZE[fractal]=640x480;   SOURCE[fractal]="mandelbrot=size=640x480:rate=25"
SIZE[grain]=1280x720;    SOURCE[grain]="gradients=size=1280x720:rate=25:speed=0.02,noise=alls=12:allf=t"
SIZE[life]=640x480;      SOURCE[life]="cellauto=size=640x480:rate=25:rule=110:scroll=1,format=yuv420p"
SIZE[bars]=1280x720;     SOURCE[bars]="smptehdbars=size=1280x720:rate=25,drawbox=x='mod(t*200,1100)':y=300:w=120:h=120:color=yellow:t=fill"
SIZE[camera]=640x480;    SOURCE[camera]="testsrc2=size=960x720:rate=25,crop=640:480:'160+100*sin(n/40)':'120+80*cos(n/55)',noise=alls=6:allf=t,gblur=sigma=0.8"
# A gradient whose hue turns some 17 degrees a second, under grain; a fractal at 720p; a
# screen recording (title bar with a clock, scrolling text, a pointer); a cartoon (flat
# shapes, one drifting, one crossing).
SIZE[drift]=640x480;     SOURCE[drift]="gradients=size=640x480:rate=25:speed=0.01:seed=3,hue=h=17.2*t,noise=alls=8:allf=t"
SIZE[mandel720]=1280x720; SOURCE[mandel720]="mandelbrot=size=1280x720:rate=25:end_scale=0.05"
SIZE[screen]=640x480
SIZE[cartoon]=640x480
ALL="pattern pattern720 fractal grain life bars camera drift mandel720 screen cartoon"
FILMS=${FILMS:-$ALL}
TOOLS=${TOOLS:-}
wanted() {  # wanted LABEL: whether TOOLS asks for the tool (or names none)
  [ -z "$TOOLS" ] || [[ " $TOOLS " == *" $1 "* ]]
}

# Our variants: label, options.
# gifski at these -Q (and "fast" for --fast): labels gifski70 ... gifski-fast.
GIFSKI_QUALITIES=${GIFSKI_QUALITIES:-50 70 80 90 100}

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
  "film+smooth+opt|--palette film --dither smooth --optimize"
  "changes+opt|--palette changes --optimize"
  "changes+smooth+opt|--palette changes --dither smooth --optimize"
  "q100|--quality 100"
  "q90|--quality 90"
  "q80|--quality 80"
  "q70|--quality 70"
  "q50|--quality 50"
  "scenes-q100|--quality 100 --palette scenes"
  "scenes-q90|--quality 90 --palette scenes"
  "scenes-q80|--quality 80 --palette scenes"
  "changes-q100|--quality 100 --palette changes"
  "changes-q90|--quality 90 --palette changes"
  "changes-q80|--quality 80 --palette changes"
  "changes-q70|--quality 70 --palette changes"
  "changes-q100-lossy2|--quality 100 --palette changes --lossy 2"
  "changes-q100-lossy4|--quality 100 --palette changes --lossy 4"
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

rgb() {  # rgb IN OUT.rgb [FILTER]: every frame as stored, or through FILTER
  if [ -n "${3:-}" ]; then
    ffmpeg -v error -y -i "$1" -vf "$3" -f rawvideo -pix_fmt rgb24 "$2"
  else
    ffmpeg -v error -y -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 "$2"
  fi
}

# perceptual SIZE FILM.rgb GIF.rgb SKIP -> "butteraugli ssimulacra flicker": the means of the
# sampled frames and the flicker of still pixels over all frames
perceptual() {
  local dir=$WORK/pairs
  rm -rf "$dir"
  mkdir -p "$dir"
  local flicker n
  read -r flicker n < <("$FRAMETOOL" "$1" "$2" "$3" "$4" "$SAMPLES" "$dir")
  local ba=0 ss=0 k
  for ((k = 0; k < n; k++)); do
    local b s
    b=$(butteraugli_main "$dir/film-$k.ppm" "$dir/gif-$k.ppm" --pnorm 3 2>/dev/null | sed -n 's/^3-norm: //p')
    s=$(ssimulacra_main "$dir/film-$k.ppm" "$dir/gif-$k.ppm" 2>/dev/null)
    ba=$(awk "BEGIN{print $ba + $b}")
    ss=$(awk "BEGIN{print $ss + $s}")
  done
  awk "BEGIN{printf \"%.3f %.4f %.2f\\n\", $ba / ($n ? $n : 1), $ss / ($n ? $n : 1), $flicker}"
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
printf "%-11s %-20s %11s %8s %8s %7s %7s %7s %7s %6s %7s %7s\n" film tool bytes cpu_s peak_MB psnr worst ssim worst ba ssimu flicker
for film in $FILMS; do
  size=${SIZE[$film]}
  mp4="$WORK/$film-$FRAMES-tagged.mp4"
  if [ ! -f "$mp4" ]; then
    # The colours are tagged with the matrix usual for the size, so that every decoder turns
    # them back into the same RGB.
    local_matrix=smpte170m
    [ "${size#*x}" -ge 720 ] && local_matrix=bt709
    tag="scale=out_color_matrix=$local_matrix:out_range=tv"
    case $film in
      screen)
        for i in $(seq 1 80); do
          printf '%3d  frame %d: reduce the colours, compress the rows, write the block\n' "$i" "$i"
          printf '     if (count > limit) { Split(box, axis); continue; }  // widest axis first\n'
        done >"$WORK/screen.txt"
        src=(-f lavfi -i "color=c=0xf0f0f0:size=640x480:rate=25"
          -f lavfi -i "color=c=black:size=14x21:rate=25"
          -filter_complex "[0]drawbox=x=0:y=ih/16:w=iw/5:h=ih:c=0xdcdcdc:t=fill,drawtext=font=DejaVu Sans Mono:fontsize=h/30:fontcolor=black:textfile=$WORK/screen.txt:x=w/5+10:y=h/12-t*h/40,drawbox=x=0:y=0:w=iw:h=ih/16:c=0x2b579a:t=fill,drawtext=font=DejaVu Sans:fontsize=h/24:fontcolor=white:text='Editor %{pts\\:hms}':x=10:y=h/80[bg];[bg][1]overlay=x='W/2+W/4*sin(t)':y='H/2+H/4*cos(1.3*t)',$tag") ;;
      cartoon)
        src=(-f lavfi -i "color=c=0x87ceeb:size=640x480:rate=25"
          -f lavfi -i "color=c=0xffd700:size=80x80:rate=25"
          -f lavfi -i "color=c=0xd2143c:size=106x48:rate=25"
          -filter_complex "[0]drawbox=x=0:y=ih*2/3:w=iw:h=ih/3:c=0x3cb371:t=fill,drawbox=x=iw/8:y=ih/3:w=iw/5:h=ih/3:c=0xcd853f:t=fill,drawbox=x=iw/8+iw/15:y=ih/2:w=iw/15:h=ih/6:c=0x5a2d0c:t=fill[bg];[bg][1]overlay=x='W*0.7':y='H*0.1+H*0.05*sin(t)'[a];[a][2]overlay=x='mod(t*W/5,W+w)-w':y='H*0.6',$tag") ;;
      *) src=(-f lavfi -i "${SOURCE[$film]}" -vf "$tag") ;;
    esac
    ffmpeg -v error -y "${src[@]}" -frames:v "$FRAMES" -c:v libx264 -crf 18 \
      -pix_fmt yuv420p -colorspace $local_matrix -color_primaries $local_matrix \
      -color_trc $local_matrix -color_range tv "$mp4"
  fi
  rgb "$mp4" "$WORK/film.rgb"
  run() {  # run LABEL GIF TIMEFILE [SKIP [FILTER]]
    local label=$1 gif=$2 t=$3 skip=${4:-0}
    rgb "$gif" "$WORK/gif.rgb" "${5:-}"
    [ "$skip" = auto ] && skip=$(offset "$size" "$WORK/film.rgb" "$WORK/gif.rgb")
    read -r user sys kb <"$t"
    [ -f "$t.extra" ] && { read -r u2 s2 < "$t.extra"; user=$(awk "BEGIN{print $user + $u2}"); sys=$(awk "BEGIN{print $sys + $s2}"); }
    read -r pm pw sm sw n < <(compare "$size" "$WORK/film.rgb" "$WORK/gif.rgb" "$skip")
    read -r ba ss fl < <(perceptual "$size" "$WORK/film.rgb" "$WORK/gif.rgb" "$skip")
    local bytes cpu
    bytes=$(stat -c %s "$gif")
    cpu=$(awk "BEGIN{printf \"%.2f\", $user + $sys}")
    printf "%-11s %-20s %11d %8s %8d %7s %7s %7s %7s %6s %7s %7s\n" "$film" "$label" "$bytes" "$cpu" \
      $((kb / 1024)) "$pm" "$pw" "$sm" "$sw" "$ba" "$ss" "$fl" | tee -a "$RESULTS"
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
    rm -f "$WORK/time.extra"
    run "$label" "$gif" "$WORK/time" 0
  done
  # gifski takes PNG frames: writing them is part of its cost. It merges frames that repeat
  # into one of a longer delay, so its GIF is read back at the film's rate.
  pngs=""
  for q in $GIFSKI_QUALITIES; do
    label=gifski$q
    [ "$q" = fast ] && label=gifski-fast
    wanted "$label" || continue
    if [ -z "$pngs" ]; then
      pngs=$WORK/png
      rm -rf "$pngs"
      mkdir -p "$pngs"
      timed "$WORK/png.time" ffmpeg -v error -y -i "$mp4" -fps_mode passthrough "$pngs/f%05d.png"
    fi
    read -r u s _ <"$WORK/png.time"
    echo "$u $s" >"$WORK/time.extra"
    gif="$WORK/$film-$label.gif"
    w=${size%x*} h=${size#*x}
    if [ "$q" = fast ]; then
      timed "$WORK/time" "$GIFSKI" -q --fps 25 -W "$w" -H "$h" --fast -o "$gif" "$pngs"/f*.png
    else
      timed "$WORK/time" "$GIFSKI" -q --fps 25 -W "$w" -H "$h" -Q "$q" -o "$gif" "$pngs"/f*.png
    fi
    run "$label" "$gif" "$WORK/time" 0 fps=25
  done
  rm -f "$WORK/time.extra"
  [ -n "$pngs" ] && rm -rf "$pngs"
  # Ours within gifski's default size: --max-size at the bytes of its -Q 90.
  if wanted fit-g90 && [ -f "$WORK/$film-gifski90.gif" ]; then
    gif="$WORK/$film-fit-g90.gif"
    if timed "$WORK/time" "$CLI" "$mp4" -q --delay film --max-size "$(stat -c %s "$WORK/$film-gifski90.gif")" -o "$gif"; then
      run fit-g90 "$gif" "$WORK/time" auto
    else
      # No quality fits: the row says so, with what the smallest try took.
      printf "%-11s %-20s %s\n" "$film" fit-g90 "none: $(tail -1 "$WORK/time.err")"
    fi
  fi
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

echo
echo "Against gifski (per film), $GOAL:"
echo "  at gifski90's size: ba no worse, PSNR >= +1 dB; at equal ba <= 0.7x gifski's bytes"
echo "  (gifski's -Q curve interpolated); CPU <= 0.1x gifski90's; flicker <= gifski90's"
awk -v goal="$GOAL" '
  { bytes[$1,$2]=$3; cpu[$1,$2]=$4; psnr[$1,$2]=$6; ba[$1,$2]=$10; fl[$1,$2]=$12
    if (!seen[$1]++) films[++n]=$1
    if ($2 ~ /^gifski[0-9]+$/) { k = ++gn[$1]; gba[$1,k]=$10; gbytes[$1,k]=$3 } }
  # gifski bytes at butteraugli b, between the two of its points that bracket b ("" outside).
  function at_ba(f, b,   i, j, lo, hi, best) {
    best = ""
    for (i = 1; i <= gn[f]; i++) for (j = 1; j <= gn[f]; j++) {
      lo = gba[f,i]; hi = gba[f,j]
      if (lo <= b && b <= hi && hi > lo) {
        v = gbytes[f,i] + (gbytes[f,j] - gbytes[f,i]) * (b - lo) / (hi - lo)
        if (best == "" || v < best) best = v
      }
    }
    return best
  }
  END {
    for (i = 1; i <= n; i++) {
      f = films[i]
      if (!bytes[f,goal] || !bytes[f,"gifski90"]) continue
      g = "gifski90"
      d = ba[f,goal] - ba[f,g]; p = psnr[f,goal] - psnr[f,g]
      printf "%-11s bytes %.2fx, ba %+.3f %s, psnr %+.2f dB %s, cpu %.3fx %s, flicker %.2f vs %.2f %s", f,
        bytes[f,goal] / bytes[f,g], d, (d <= 0 ? "met" : "MISSED"), p, (p >= 1 ? "met" : "MISSED"),
        cpu[f,goal] / cpu[f,g], (cpu[f,goal] <= 0.1 * cpu[f,g] ? "met" : "MISSED"),
        fl[f,goal], fl[f,g], (fl[f,goal] <= fl[f,g] ? "met" : "MISSED")
      if (goal == "fit-g90") printf ", budget %.3f %s", bytes[f,goal] / bytes[f,g], (bytes[f,goal] <= bytes[f,g] && bytes[f,goal] >= 0.95 * bytes[f,g] ? "met" : "MISSED")
      e = at_ba(f, ba[f,goal])
      if (e == "") {
        lowest = ""
        for (k = 1; k <= gn[f]; k++) if (lowest == "" || gba[f,k] < lowest) lowest = gba[f,k]
        printf ", equal ba: %s\n", (ba[f,goal] < lowest ? "below all of gifski" : "above all of gifski")
      } else {
        printf ", equal ba %.2fx %s\n", bytes[f,goal] / e, (bytes[f,goal] <= 0.7 * e ? "met" : "MISSED")
      }
    }
  }' "$RESULTS"
