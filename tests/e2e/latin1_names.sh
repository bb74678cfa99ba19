#!/usr/bin/env bash
# File names that are not UTF-8 keep the system's bytes. The real program
# under Xvfb is started with a Latin-1 name on its command line: a map file in
# a Latin-1 folder whose first line names a Latin-1 image, then that image
# itself. Each is shown, pixel for pixel, as glisko-render draws the same
# view from the same name, and glisko-render checks the map file.
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_RENDER:?path of glisko-render}" "${GLISKO_SHOT:?path of glisko-shot}"
: "${GLISKO_SAMPLE:?folder of the sample map}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

[ -f "$GLISKO_SAMPLE/sample.jpg" ] || fail "no sample picture in $GLISKO_SAMPLE"
folder="$work/d"$'\xe9'"j"$'\xe0'
image="lat"$'\xe9'"in.jpg"
map="$folder/m"$'\xe4'"p.txt"
mkdir "$folder"
cp "$GLISKO_SAMPLE/sample.jpg" "$folder/$image"
printf '%s\r\nHarbour; 600; 450; 300;\r\n' "$image" >"$map"

"$GLISKO_RENDER" check "$map" >"$work/check" 2>&1 || fail "glisko-render check: $(cat "$work/check")"

start_display 371 400
export GLISKO_E2E_REPORT="$work/report"

n=0
for file in "$map" "$folder/$image"; do
  n=$((n + 1))
  rm -f "$work/report"
  start_glisko "$file"
  wait_for_report 0 30 >/dev/null || fail "no \"Ready\" after opening $(printf '%q' "$file")"
  compare_box "$file" "latin1_names_$n"
  quit_from_menu
done

echo "latin1 names: every check passed"
