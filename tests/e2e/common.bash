# Shared by the end-to-end scripts: a scratch folder, failure reporting,
# clean-up of the processes a script started, and a display of its own.
# Sourced, not run; its name keeps it out of the test list.

mkdir -p "$E2E_OUT"
work=$(mktemp -d)
# Pyramids the programs keep go to the scratch folder, never the user's cache.
export XDG_CACHE_HOME="$work/cache"
xvfb_pid=""
glisko_pid=""

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/glisko.log" ] && sed 's/^/  glisko: /' "$work/glisko.log" >&2
  [ -f "$work/report" ] && sed 's/^/  report: /' "$work/report" >&2
  [ -f "$work/actions" ] && tail -n 15 "$work/actions" | sed 's/^/  action: /' >&2
  exit 1
}

cleanup() {
  [ -n "$glisko_pid" ] && kill "$glisko_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on the first free display number from $1 to $2 and exports
# DISPLAY; each script takes its own range, so they never share a display.
start_display() {  # first last [screen]
  local display="" n
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || fail "no free display number"
  Xvfb "$display" -screen 0 "${3:-1280x1024x24}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "Xvfb did not start"
}

# Starts glisko on a file and waits for its main window; sets glisko_pid and
# win. The program sees the caller's exported environment.
start_glisko() {  # file
  "$GLISKO" "$1" >"$work/glisko.log" 2>&1 &
  glisko_pid=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Glisko$' | head -n 1) || fail "no window"
  [ -n "$win" ] || fail "no window"
}

# Quits through File > Exit and checks the program ends with status 0. With
# "discard", a question about a changed city list is answered Discard (its
# second button).
quit_from_menu() {  # [discard]
  xdotool windowfocus --sync "$win"
  xdotool key alt+f
  sleep 0.5
  xdotool key x
  if [ "${1:-}" = discard ]; then
    sleep 0.5
    local w
    for w in $(xdotool search --onlyvisible --pid "$glisko_pid" 2>/dev/null); do
      [ "$w" != "$win" ] || continue
      xdotool windowfocus --sync "$w" key Tab space
      break
    done
  fi
  # Ending can take a while under the sanitizers (the leak check).
  for _ in $(seq 1 300); do
    kill -0 "$glisko_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$glisko_pid" 2>/dev/null && fail "still running after File > Exit"
  local rc=0
  wait "$glisko_pid" || rc=$?
  glisko_pid=""
  [ "$rc" -eq 0 ] || fail "exit status $rc"
}

# Waits until the window's report (GLISKO_E2E_REPORT="$work/report": a line
#   ready X Y ALTITUDE box LEFT TOP WIDTH HEIGHT
# at every "Ready", the view in level-0 map pixels, the box in Qt's logical
# pixels) has more than $1 lines; prints the count.
wait_for_report() {  # lines-before seconds
  local n=0
  for _ in $(seq 1 $(($2 * 10))); do
    n=0
    [ -f "$work/report" ] && n=$(wc -l <"$work/report")
    [ "$n" -gt "$1" ] && { echo "$n"; return 0; }
    sleep 0.1
  done
  echo "$n"
  return 1
}

# The map box on screen, at the view of the report's last line, against what
# glisko-render draws for that view at device size (ratio device pixels to a
# logical one); $2 names the screenshot in $E2E_OUT.
compare_box() {  # map name [ratio]
  local ratio="${3:-1}" x y a left top width height
  read -r _ x y a _ left top width height < <(tail -n 1 "$work/report")
  local dw=$((width * ratio)) dh=$((height * ratio))
  "$GLISKO_RENDER" view "$1" --view "$x,$y,$a" --size "${dw}x${dh}" -o "$work/ref.png" ||
    fail "glisko-render view"
  local verdict=""
  for _ in $(seq 1 25); do
    "$GLISKO_SHOT" "$E2E_OUT/$2.png" >/dev/null
    verdict=$("$GLISKO_SHOT" --compare "$E2E_OUT/$2.png" "$work/ref.png" $((left * ratio)) $((top * ratio))) && break
    sleep 0.2
  done
  [ "$verdict" = "same" ] || {
    cp "$work/ref.png" "$E2E_OUT/$2_expected.png"
    fail "$2: the map box is not the view $x,$y,$a at ${dw}x${dh}: $verdict"
  }
}

# Presses OK on the message box box and waits until it has gone.
close_error_box() {  # box
  xdotool windowfocus --sync "$1"
  xdotool key Return
  for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the error box stays open"
}
