#!/usr/bin/env bash
# The real program under Xvfb on a screen scaled 2x (QT_SCALE_FACTOR=2): the
# map box shows, device pixel for device pixel, what glisko-render draws for
# the same view at twice the box's size, at the start view and after a real
# click's flight. The test hook reports the box in Qt's logical pixels (see
# flight_click.sh); the screen has twice as many.
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_RENDER:?path of glisko-render}" "${GLISKO_SHOT:?path of glisko-shot}"
: "${GLISKO_SAMPLE:?folder of the sample map}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

map="$GLISKO_SAMPLE/sample.txt"
[ -f "$map" ] || fail "no sample map at $map"
ratio=2

# --- A display of our own, large enough for the doubled window.
start_display 241 290 2200x1800x24

# --- Start on the sample map, scaled, and wait until it is shown.
export GLISKO_E2E_REPORT="$work/report"
export QT_SCALE_FACTOR=$ratio
start_glisko "$map"
unset QT_SCALE_FACTOR
lines=$(wait_for_report 0 30) || fail "no \"Ready\" after opening the map"
read -r _ _ _ _ _ left top width height < <(tail -n 1 "$work/report")
[ "$width" -gt 100 ] && [ "$height" -gt 100 ] || fail "map box of ${width}x${height}"
compare_box "$map" scaled_start "$ratio"

# --- A real click inside the map box; xdotool speaks screen pixels.
xdotool mousemove --sync $(((left + width * 3 / 4) * ratio)) $(((top + height * 2 / 3) * ratio)) click 1
wait_for_report "$lines" 60 >/dev/null || fail "no \"Ready\" after the click"
sleep 1
compare_box "$map" scaled_click "$ratio"

quit_from_menu
echo "scaled screen: every check passed"
