#!/usr/bin/env bash
# The real program under Xvfb on a 537-megapixel JPEG (32768 x 16384, made
# once in /tmp by loading_bench): the first picture within a second, a
# progress bar that moves, the File menu opening during the load, Escape
# cancelling it and returning the memory, File > Exit during a load ending
# the program at once, and the old map kept on screen while a new one loads;
# at rest the map box is what glisko-render draws; opened again, the map's
# kept pyramid makes the window ready within a second. Too big for the test run,
# so run by hand after a build:
#   bench/loading_xvfb.sh [BUILD_DIR]
# It uses the window's test hook: with GLISKO_E2E_REPORT set, the window
# appends "ready X Y A box LEFT TOP W H" at every "Ready" to that file, and
# "loading THOUSANDTHS rows ROWS" at every refresh of a load and "cancelled"
# to the same name with ".loading" appended.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
export GLISKO="$build/src/glisko/glisko" GLISKO_RENDER="$build/src/glisko-render/glisko-render"
export GLISKO_SHOT="$build/tools/glisko-shot/glisko-shot" E2E_OUT="${E2E_OUT:-/tmp/glisko_loading_xvfb}"
sample="$build/resources/sample/sample.txt"
. "$(dirname "$0")/../tests/e2e/common.bash"

big=$("$build/bench/loading_bench" --make-jpeg)
start_display 241 290
export GLISKO_E2E_REPORT="$work/report"
loading="$work/report.loading"

ms() { date +%s%3N; }
rss_mb() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$glisko_pid/status"; }
windows() { xwininfo -root -children | grep -c '"' || true; }
# Waits up to $2 seconds for a line matching $1 in file $3; prints it.
wait_line() {  # pattern seconds file
  for _ in $(seq 1 $(($2 * 50))); do
    if [ -f "$3" ] && line=$(grep -E "$1" "$3" | tail -n 1) && [ -n "$line" ]; then echo "$line"; return 0; fi
    sleep 0.02
  done
  return 1
}

# --- A first open: the first picture, the bar moving, the menu, Escape.
start=$(ms)
start_glisko "$big"
shown=$(ms)
# The start view shows the image's top-left corner in the middle of the map
# box: its lower half is level-0 rows 0 to 150.
wait_line 'rows (1[5-9][0-9]|[2-9][0-9]{2}|[0-9]{4,})$' 5 "$loading" >/dev/null || fail "no first picture"
now=$(ms)
first=$(( now - shown ))
echo "first picture $first ms after the window appeared, $(( now - start )) ms after the program started"
[ "$first" -le 1000 ] || fail "first picture $first ms after the window appeared"
"$GLISKO_SHOT" "$E2E_OUT/first_picture.png" >/dev/null
a=$(tail -n 1 "$loading" | awk '{ print $2 }')
sleep 0.5
b=$(tail -n 1 "$loading" | awk '{ print $2 }')
echo "progress $a then $b thousandths"
[ "$b" -gt "$a" ] || fail "the progress bar did not move ($a, $b)"

xdotool windowfocus --sync "$win"
before=$(windows)
xdotool key alt+f
sleep 0.3
after=$(windows)
[ "$after" -gt "$before" ] || fail "the File menu did not open during the load"
# The first Escape closes the menu, the second leaves the menu bar; the load
# goes on.
xdotool key Escape
sleep 0.2
xdotool key Escape
sleep 0.3
grep -q cancelled "$loading" && fail "Escape on the open menu cancelled the load"
peak=$(rss_mb)
pressed=$(ms)
xdotool key Escape
wait_line cancelled 1 "$loading" >/dev/null || fail "Escape did not cancel the load"
echo "cancelled $(( $(ms) - pressed )) ms after Escape; resident memory $peak MB before"
for _ in $(seq 1 50); do [ "$(rss_mb)" -lt 400 ] && break; sleep 0.02; done
echo "resident memory $(rss_mb) MB after"
[ "$(rss_mb)" -lt 400 ] || fail "memory not returned: $(rss_mb) MB"
before=$(windows)
xdotool key alt+f
sleep 0.3
[ "$(windows)" -gt "$before" ] || fail "the window does not answer after the cancel"
xdotool key Escape
sleep 0.2
xdotool key Escape
quit_from_menu
rm -f "$work/report" "$loading"

# --- File > Exit during a load ends the program at once.
start_glisko "$big"
wait_line 'loading' 5 "$loading" >/dev/null || fail "no load"
xdotool windowfocus --sync "$win"
xdotool key alt+f
sleep 0.3
pressed=$(ms)
xdotool key x
for _ in $(seq 1 100); do kill -0 "$glisko_pid" 2>/dev/null || break; sleep 0.01; done
kill -0 "$glisko_pid" 2>/dev/null && fail "still running a second after File > Exit"
echo "ended $(( $(ms) - pressed )) ms after File > Exit"
wait "$glisko_pid" || fail "exit status $?"
glisko_pid=""
rm -f "$work/report" "$loading"

# --- The sample map open, then the big map opened from the dialog: the
# sample stays on screen until the big one is ready.
start_glisko "$sample"
ready=$(wait_line '^ready' 30 "$work/report") || fail "the sample map is not shown"
read -r _ x y a _ left top width height <<<"$ready"
"$GLISKO_RENDER" view "$sample" --view "$x,$y,$a" --size "${width}x${height}" -o "$work/sample.png"
xdotool windowfocus --sync "$win"
xdotool key ctrl+o
sleep 1
xdotool type --delay 5 "$big"
xdotool key Return
wait_line 'rows [1-9]' 10 "$loading" >/dev/null || fail "the big map does not load"
"$GLISKO_SHOT" "$E2E_OUT/during.png" >/dev/null
verdict=$("$GLISKO_SHOT" --compare "$E2E_OUT/during.png" "$work/sample.png" "$left" "$top") || true
[ "$verdict" = "same" ] || fail "the sample map is not on screen while the big one loads: $verdict"
echo "the old map stays on screen during the load"
ready=$(wait_line "^ready" 120 <(sed -n '2,$p' "$work/report")) || true
for _ in $(seq 1 600); do [ "$(grep -c '^ready' "$work/report")" -ge 2 ] && break; sleep 0.1; done
ready=$(grep '^ready' "$work/report" | tail -n 1)
read -r _ x y a _ left top width height <<<"$ready"
"$GLISKO_RENDER" view "$big" --view "$x,$y,$a" --size "${width}x${height}" -o "$work/big.png"
verdict=""
for _ in $(seq 1 25); do
  "$GLISKO_SHOT" "$E2E_OUT/rest.png" >/dev/null
  verdict=$("$GLISKO_SHOT" --compare "$E2E_OUT/rest.png" "$work/big.png" "$left" "$top") && break
  sleep 0.2
done
[ "$verdict" = "same" ] || fail "the map box at rest is not glisko-render's view: $verdict"
echo "at rest the map box is glisko-render's view"
quit_from_menu
rm -f "$work/report" "$loading"

# --- The big map again: its pyramid was kept by the load above, so the
# window is ready within a second of appearing, without decoding.
ls "$XDG_CACHE_HOME"/glisko/*.pyramid >/dev/null 2>&1 || fail "the big map's pyramid was not kept"
start=$(ms)
start_glisko "$big"
shown=$(ms)
wait_line '^ready' 10 "$work/report" >/dev/null || fail "the kept map is not shown"
now=$(ms)
echo "a second open: ready $(( now - shown )) ms after the window appeared, $(( now - start )) ms after the program started"
[ "$(( now - shown ))" -le 1000 ] || fail "a second open took $(( now - shown )) ms after the window appeared"
quit_from_menu
echo "loading under Xvfb: every check passed"
