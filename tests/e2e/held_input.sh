#!/usr/bin/env bash
# The real program under Xvfb: an arrow key held for a minute with the map
# focused (the server repeats it) and a burst of 5,000 wheel notches over the
# map box. Every repeat and notch arrives while a flight runs; the program
# must keep answering, come back to "Ready" once the input stops, and quit
# from its menu with status 0.
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_SAMPLE:?folder of the sample map}" "${E2E_OUT:?folder for output}"
. "$(dirname "$0")/common.bash"

map="$GLISKO_SAMPLE/sample.txt"
[ -f "$map" ] || fail "no sample map at $map"
held_seconds="${E2E_HELD_SECONDS:-60}"

start_display 241 290

ready_count() { [ -f "$work/report" ] && wc -l <"$work/report" || echo 0; }
alive() { kill -0 "$glisko_pid" 2>/dev/null || fail "the program died"; }

export GLISKO_E2E_REPORT="$work/report"
start_glisko "$map"
wait_for_report 0 30 >/dev/null || fail "no \"Ready\" after opening the map"
read -r _ _ _ _ _ left top width height < <(tail -n 1 "$work/report")

# --- A click focuses the map panel (and flies a little).
before=$(ready_count)
xdotool mousemove --sync $((left + width / 2 + 5)) $((top + height / 2)) click 1
wait_for_report "$before" 30 >/dev/null || fail "no \"Ready\" after the click"

# --- The held arrow key: the server repeats it for the whole time. The first
# press's short flight ends before the repeats begin; after that every repeat
# arrives inside a flight, so the next "Ready" comes only once the key is up.
read -r _ x_before _ _ < <(tail -n 1 "$work/report")
xdotool keydown Right
for _ in $(seq 1 "$held_seconds"); do
  sleep 1
  alive
done
before=$(ready_count)
xdotool keyup Right
wait_for_report "$before" 60 >/dev/null || fail "no \"Ready\" after the key was let go"
read -r _ x_after_key _ a_after_key _ < <(tail -n 1 "$work/report")
# A quarter of the view a second is a small part of what a pan that never
# stalls covers; a key that started one short flight moves a quarter only.
quarter=$(awk -v a="$a_after_key" -v w="$width" -v h="$height" \
  'BEGIN { s = (w > h ? h : w); printf "%d", a * w / s / 4 }')
awk -v x0="$x_before" -v x1="$x_after_key" -v q="$quarter" -v t="$held_seconds" \
  'BEGIN { exit !(x1 - x0 >= q * t) }' ||
  fail "the held key panned from x $x_before to $x_after_key only (expected at least $((quarter * held_seconds)))"

# --- A burst of wheel notches over the map box: it zooms in to the least
# altitude, 1, and the flight heading there ends with "Ready" at it.
xdotool mousemove --sync $((left + width / 3)) $((top + height / 2))
xdotool click --repeat 5000 --delay 1 4
alive
a_after_wheel=""
for _ in $(seq 1 1200); do
  read -r _ _ _ a_after_wheel _ < <(tail -n 1 "$work/report")
  [ "$a_after_wheel" = 1 ] && break
  alive
  sleep 0.1
done
[ "$a_after_wheel" = 1 ] || fail "no \"Ready\" at altitude 1 after the wheel burst (last at $a_after_wheel)"
echo "held key panned from x $x_before to $x_after_key; wheel burst ended at altitude $a_after_wheel"

quit_from_menu
echo "held input: every check passed"
