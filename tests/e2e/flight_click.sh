#!/usr/bin/env bash
# The real program under Xvfb with the sample map: a real click on the map box
# flies the view to the point under the pointer, and at rest the map box on
# screen shows, pixel for pixel, what glisko-render draws for the view the
# window reports through its test hook (see common.bash).
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_RENDER:?path of glisko-render}" "${GLISKO_SHOT:?path of glisko-shot}"
: "${GLISKO_SAMPLE:?folder of the sample map}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

map="$GLISKO_SAMPLE/sample.txt"
[ -f "$map" ] || fail "no sample map at $map"

# --- A display of our own.
start_display 191 240

# --- Start on the sample map and wait until it is shown.
export GLISKO_E2E_REPORT="$work/report"
start_glisko "$map"
lines=$(wait_for_report 0 30) || fail "no \"Ready\" after opening the map"
read -r _ x0 y0 a0 _ left top width height < <(tail -n 1 "$work/report")
[ "$width" -gt 100 ] && [ "$height" -gt 100 ] || fail "map box of ${width}x${height}"

# --- A real click inside the map box, off its centre, towards the picture.
cx=$((left + width * 3 / 4))
cy=$((top + height * 2 / 3))
xdotool mousemove --sync "$cx" "$cy" click 1
lines=$(wait_for_report "$lines" 60) || fail "no \"Ready\" after the click"
# The flight has ended; a later line would mean another one ran.
sleep 1
[ "$(wc -l <"$work/report")" -eq "$lines" ] || fail "more than one flight after one click"
read -r _ x y a _ left top width height < <(tail -n 1 "$work/report")
[ "$x $y" != "$x0 $y0" ] || fail "the click left the centre at $x0 $y0"
[ "$a" = "$a0" ] || fail "the click changed the altitude from $a0 to $a"

# --- The map box on screen against the filtered view drawn without a window.
compare_box "$map" flight_click

# --- Quit from the File menu.
quit_from_menu

echo "flight click: every check passed"
