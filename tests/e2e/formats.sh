#!/usr/bin/env bash
# The real program under Xvfb opens images by content and by name in any
# letter case: a JPEG named CITY.JPG (as cameras and scanners name them) given
# on the command line, and a map file whose first line names a tiled TIFF.
# Each is shown, pixel for pixel, as glisko-render draws the same view.
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_RENDER:?path of glisko-render}" "${GLISKO_SHOT:?path of glisko-shot}"
: "${GLISKO_SAMPLE:?folder of the sample map}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

[ -f "$GLISKO_SAMPLE/sample.jpg" ] || fail "no sample picture in $GLISKO_SAMPLE"
cp "$GLISKO_SAMPLE/sample.jpg" "$work/CITY.JPG"
mkdir "$work/maps"
vips copy "$GLISKO_SAMPLE/sample.jpg" "$work/maps/tiled.tif[tile,tile-width=64,tile-height=64,compression=deflate]" ||
  fail "vips could not write the tiled TIFF"
printf 'tiled.tif\r\nHarbour; 600; 450; 300;\r\n' >"$work/maps/map.txt"

start_display 291 340
export GLISKO_E2E_REPORT="$work/report"

for map in "$work/CITY.JPG" "$work/maps/map.txt"; do
  rm -f "$work/report"
  start_glisko "$map"
  wait_for_report 0 30 >/dev/null || fail "no \"Ready\" after opening $map"
  compare_box "$map" "formats_$(basename "$map" | tr '.' '_')"
  quit_from_menu
done

echo "formats: every check passed"
