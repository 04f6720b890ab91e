#!/usr/bin/env bash
# The install test: installs the build into a staging folder (DESTDIR), runs the installed
# kelvane-cli on a film, checks the manual page and the shell completion against the
# program's own --help, validates the desktop entry and the AppStream data, then builds the
# Debian package and checks what it holds and what lintian says of it.
#
# Usage: test_install.sh BUILD_DIR WORK_DIR FILM HAS_DESKTOP_PROGRAM(0|1)
# Everything it writes stays in WORK_DIR, which it empties first.
set -euo pipefail

build=$1 work=$2 film=$3 desktop=$4
app_id=org.kelvane.Kelvane
stage=$work/stage
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"

step "cmake --install into a staging folder"
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log"
usr=$stage/usr
installed=(
  bin/kelvane-cli
  share/doc/kelvane/index.html
  share/doc/kelvane/copyright
  share/doc/kelvane/changelog.gz
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  share/icons/hicolor/scalable/apps/kelvane.svg
  share/man/man1/kelvane-cli.1.gz
  share/bash-completion/completions/kelvane-cli
)
if [[ $desktop == 1 ]]; then installed+=(bin/kelvane share/man/man1/kelvane.1.gz); fi
for f in "${installed[@]}"; do
  [[ -f $usr/$f ]] || fail "not installed: /usr/$f"
done
[[ -x $usr/bin/kelvane-cli ]] || { fail "no installed kelvane-cli"; exit 1; }

step "the installed kelvane-cli"
version=$("$usr/bin/kelvane-cli" --version)
echo "$version"
[[ $version =~ ^kelvane-cli\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed \"$version\""
gif=$work/film.gif
"$usr/bin/kelvane-cli" "$film" -q --loop --delay film -o "$gif" | tee "$work/convert.log"
film_frames=$(sed -n 's/^Film : .* - \([0-9]*\) frames$/\1/p' "$work/convert.log")
gif_frames=$(sed -n 's/^Gif : .* - \([0-9]*\) frames$/\1/p' "$work/convert.log")
[[ -n $film_frames && $film_frames == "$gif_frames" ]] ||
  fail "the film's $film_frames frames gave a GIF of $gif_frames"
[[ $(head -c 6 "$gif") == GIF89a ]] || fail "the converted file is no GIF89a"
"$usr/bin/kelvane-cli" info "$gif" >"$work/info.log"
grep -qx "Frames: $film_frames" "$work/info.log" || fail "info does not read back $film_frames frames"
grep -qx "Loop: forever" "$work/info.log" || fail "info does not read back the loop"

# The options as the program lists them: "--name" words of the --help text.
help_text=$("$usr/bin/kelvane-cli" --help)
mapfile -t convert_options < <(sed -n '/^ /s/^ *\(-[a-z]\)*,* *\(--[a-z-]*\).*/\2/p' <<<"$help_text")
info_help=$("$usr/bin/kelvane-cli" info --help)
mapfile -t info_options < <(sed -n '/^ /s/^ *\(-[a-z]\)*,* *\(--[a-z-]*\).*/\2/p' <<<"$info_help")
((${#convert_options[@]} >= 10 && ${#info_options[@]} >= 3)) ||
  fail "could not read the options from --help"

step "manual page"
page=$work/kelvane-cli.1
zcat "$usr/share/man/man1/kelvane-cli.1.gz" >"$page"
for o in "${convert_options[@]}" "${info_options[@]}"; do
  grep -qF -- "${o//-/\\-}" "$page" || fail "the manual page does not list $o"
done
for s in NAME SYNOPSIS DESCRIPTION OPTIONS 'OPTIONS IN DETAIL' 'EXIT STATUS' EXAMPLES; do
  grep -q "^\.SH \"*$s\"*$" "$page" || fail "the manual page has no $s section"
done
# groff's own warnings (a mistyped request, a line it cannot fill) are faults of a page.
for p in "$usr"/share/man/man1/*.1.gz; do
  man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$p" 2>&1 >/dev/null || true)
  [[ -z $man_warnings ]] || fail "groff warns about $(basename "$p"): $man_warnings"
done

step "bash completion"
# Each case: the words on the command line (the last one is being completed) => the sorted
# completions offered. Run in a folder with one film, one GIF, one text file and a folder.
completion_cases=(
  "--col|--colors"
  "--de|--delay"
  "walk.avi --colors |16 2 256 4"
  "walk.avi --colors = |16 2 256 4"
  "walk.avi --colors =|16 2 256 4"
  "walk.avi --step 1|1"
  "walk.avi --delay f|film"
  "walk.avi --delay n|none"
  "walk.avi --loop = |0 none"
  "walk.avi --loop |clips/ none walk.avi walk.gif"
  "|clips/ info walk.avi walk.gif"
  "walk.avi -o |clips/ walk.gif"
  "info |clips/ walk.gif"
  "info walk.gif --|--composed --extract --force --help --json"
  "info walk.gif --extract |clips/"
  "walk.avi --frames |"
)
sandbox=$work/completion
mkdir -p "$sandbox/clips"
touch "$sandbox/walk.avi" "$sandbox/walk.gif" "$sandbox/notes.txt"
completion_out=$(
  cd "$sandbox"
  # shellcheck source=/dev/null
  source "$usr/share/bash-completion/completions/kelvane-cli"
  complete_line() {
    local line=$1
    COMP_WORDS=(kelvane-cli)
    read -r -a words <<<"$line"
    COMP_WORDS+=("${words[@]}")
    # A line that ends in a space completes a new, empty word.
    [[ -z $line || $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kelvane_cli
    local r
    for r in "${COMPREPLY[@]}"; do
      [[ -d $r ]] && r+=/
      echo "$r"
    done | sort | paste -sd ' '
  }
  for c in "${completion_cases[@]}"; do
    got=$(complete_line "${c%%|*}")
    [[ $got == "${c#*|}" ]] || echo "\"kelvane-cli ${c%%|*}\" completes to \"$got\", not \"${c#*|}\""
  done
  all=" $(complete_line "-") "
  for o in "${convert_options[@]}"; do
    [[ $all == *" $o "* ]] || echo "the completion does not offer $o"
  done
  all=" $(complete_line "info walk.gif -") "
  for o in "${info_options[@]}"; do
    [[ $all == *" $o "* ]] || echo "the completion does not offer info's $o"
  done
)
while IFS= read -r line; do
  [[ -n $line ]] && fail "$line"
done <<<"$completion_out"

step "desktop entry and AppStream data"
desktop-file-validate "$usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli validate"
release=$(grep -o '<release version="[^"]*"' "$usr/share/metainfo/$app_id.metainfo.xml" |
  head -n 1 | cut -d'"' -f2)
[[ "kelvane-cli $release" == "$version" ]] ||
  fail "the AppStream data's newest release is \"$release\", the program is \"$version\""
changelog=$(zcat "$usr/share/doc/kelvane/changelog.gz" | sed -n '1s/^kelvane (\(.*\)).*/\1/p')
[[ "kelvane-cli $changelog" == "$version" ]] ||
  fail "the change log's newest entry is \"$changelog\", the program is \"$version\""

step "Debian package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; exit 1; }
deb=$(ls "$work"/package/kelvane_*.deb)
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in "${installed[@]}"; do
  grep -qx "./usr/$f" "$work/contents" || fail "the package does not hold /usr/$f"
done
[[ $(dpkg-deb -f "$deb" Package) == kelvane ]] || fail "the package is not named kelvane"
[[ "kelvane-cli $(dpkg-deb -f "$deb" Version)" == "$version" ]] ||
  fail "the package version is not the program's"
# The dependencies are computed from the linked libraries.
for lib in libc6 libavformat libavcodec libswscale; do
  dpkg-deb -f "$deb" Depends | grep -q "$lib" || fail "the package does not depend on $lib"
done
if [[ $desktop == 1 ]]; then
  dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt"
fi
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
((lintian_status == 0)) || fail "lintian reports errors"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install test passed"
