# Drives the real desktop app on a virtual X display with xdotool: sourced by the screenshot
# script and the app's memory benchmark, so that both press the same buttons the same way.

# start_xvfb DISPLAY: starts Xvfb there, sets xvfb_pid and DISPLAY, and waits until it answers.
# A server that ends at once found the display taken.
start_xvfb() {
  Xvfb "$1" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$1
  for _ in $(seq 100); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "Xvfb could not start on $1 (in use?)" >&2
      return 1
    fi
    if xdotool getdisplaygeometry >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "Xvfb on $1 did not answer" >&2
  return 1
}

# window TITLE: the id of the visible window with exactly that title, once it is up (up to two
# minutes). A search can fail when a window goes away while it looks (Qt makes short-lived
# windows), so it is asked again until the window is there.
window() {
  local id=""
  for _ in $(seq 1200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "window \"$1\" did not come up" >&2
  return 1
}

# find_main_window: sets main to the main window's id and left/top to its client's corner;
# the controls sit below the caption strip, in client pixels.
find_main_window() {
  main=$(window "Kelvane [0-9][0-9.]*")
  # xwininfo's corner is the window's own; xdotool's is off by the window manager's frame.
  local info
  info=$(xwininfo -id "$main")
  left=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  top=$(($(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info") + $(sed -n 's/^ *Height: *//p' <<<"$info") - 248))
}

# press X Y: a click at client pixel (X, Y) of the main window.
press() { xdotool mousemove $((left + $1)) $((top + $2)) click 1; }

# open_and_convert FILM: Open Film through the dialog, then Convert; sets video and preview to
# the two windows' ids once the preview is up.
open_and_convert() {
  press 56 24 # Open Film
  window "Open Film" >/dev/null
  sleep 0.5
  xdotool type --delay 2 "$1"
  xdotool key Return
  video=$(window "$(basename "$1")")
  xdotool windowraise "$main"
  sleep 0.5
  press 280 24 # Convert
  preview=$(window "Preview - .*")  # the title carries the GIF's size
}
