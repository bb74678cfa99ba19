#!/usr/bin/env bash
# The real program under Xvfb with the sample map: a real click on the map box
# flies the view to the point under the pointer, and at rest the map box on
# screen shows, pixel for pixel, what glisko-render draws for the view the
# window reports. The window reports through its test hook: with
# GLISKO_E2E_REPORT set it appends, at every "Ready", a line
#   ready X Y ALTITUDE box LEFT TOP WIDTH HEIGHT
# (the view in level-0 map pixels, the map box in screen pixels).
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_RENDER:?path of glisko-render}" "${GLISKO_SHOT:?path of glisko-shot}"
: "${GLISKO_SAMPLE:?folder of the sample map}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

map="$GLISKO_SAMPLE/sample.txt"
[ -f "$map" ] || fail "no sample map at $map"

# --- A display of our own.
start_display 191 240

# Waits until the report has more than $1 lines; prints the count.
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
"$GLISKO_RENDER" view "$map" --view "$x,$y,$a" --size "${width}x${height}" -o "$work/ref.png" ||
  fail "glisko-render view"
verdict=""
for _ in $(seq 1 25); do
  "$GLISKO_SHOT" "$E2E_OUT/flight_click.png" >/dev/null
  verdict=$("$GLISKO_SHOT" --compare "$E2E_OUT/flight_click.png" "$work/ref.png" "$left" "$top") && break
  sleep 0.2
done
[ "$verdict" = "same" ] || {
  cp "$work/ref.png" "$E2E_OUT/flight_click_expected.png"
  fail "the map box at rest is not the view $x,$y,$a: $verdict"
}

# --- Quit from the File menu.
quit_from_menu

echo "flight click: every check passed"
