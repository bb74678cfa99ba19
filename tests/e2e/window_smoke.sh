#!/usr/bin/env bash
# The real program under Xvfb: it answers --help and --version, starts with a
# map named on its command line and shows it, moves the view on a click,
# reports a missing image in an error box, and quits from its File menu with
# exit status 0.
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_SHOT:?path of glisko-shot}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

# --- Without a display.
"$GLISKO" --help | grep -q "Usage: glisko \[FILE\]" || fail "--help"
"$GLISKO" --version | grep -Eq "^glisko [0-9]+\.[0-9]+" || fail "--version"

# --- A display of our own.
start_display 91 140

# --- The map: the shipped sample, or a generated picture while there is none.
if [ -f "${GLISKO_SAMPLE:-}/sample.txt" ]; then
  map="$GLISKO_SAMPLE/sample.txt"
else
  "$GLISKO_SHOT" --test-image 1200 900 "$work/test.jpg"
  printf 'test.jpg\r\nHarbour; 600; 450; 300;\r\n' >"$work/map.txt"
  map="$work/map.txt"
fi

# Prints the number of colours in a region of a window's screenshot.
region_colours() {  # window file x y w h
  "$GLISKO_SHOT" --window "$1" --region "$3" "$4" "$5" "$6" "$2" | sed -n 's/^region .* colours //p'
}

# --- Scenario 1: open, look, click, quit.
start_glisko "$map"
# The map box sits below the menu and the top bar; wait until the loaded
# image shows there (a blank box has a single colour).
colours=0
for _ in $(seq 1 100); do
  colours=$(region_colours "$win" "$E2E_OUT/window_smoke_start.png" 20 100 500 450)
  [ "${colours:-0}" -gt 20 ] && break
  sleep 0.2
done
[ "${colours:-0}" -gt 20 ] || fail "the map box stays blank ($colours colours)"
"$GLISKO_SHOT" --window "$win" "$E2E_OUT/window_smoke_start.png" >"$work/stats"
grep -q "^size 826x640$" "$work/stats" || fail "window size: $(head -n 1 "$work/stats")"

# A click moves the view: the map box shows something else afterwards.
before=$(md5sum <"$E2E_OUT/window_smoke_start.png")
xdotool mousemove --window "$win" 400 450 click 1
after="$before"
for _ in $(seq 1 50); do
  sleep 0.2
  "$GLISKO_SHOT" --window "$win" "$E2E_OUT/window_smoke_clicked.png" >/dev/null
  after=$(md5sum <"$E2E_OUT/window_smoke_clicked.png")
  [ "$after" != "$before" ] && break
done
[ "$after" != "$before" ] || fail "a click on the map changed nothing"
quit_from_menu

# --- Scenario 2: a map file whose image is missing.
printf 'no-such-image.jpg\r\n' >"$work/missing.txt"
start_glisko "$work/missing.txt"
# Titled exactly "Error", with nothing appended.
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Error$' | head -n 1) || fail "no error box titled \"Error\""
"$GLISKO_SHOT" --window "$box" "$E2E_OUT/window_smoke_error.png" >/dev/null
close_error_box "$box"
quit_from_menu

echo "window smoke: every check passed"
