#!/usr/bin/env bash
# A bounded random-input run of the real program under Xvfb: clicks, drags,
# lenses, wheel bursts, keys (held ones too), the tool bar's buttons held and
# clicked, the Map menu from the keyboard, the city list, window resizes, and
# opening the sample map through the Open dialog, for $RANDOM_SECONDS seconds
# (60) shared by the fixed seeds in $RANDOM_SEEDS (one program run a seed). Every
# dialog the input brings up is answered. After every action the window must
# answer a ping within $RANDOM_PING_SECONDS seconds (5), and the program must
# still run; at the end it quits from its menu with status 0 and its output
# holds no sanitizer report. The actions go to $work/actions, so a failure
# can be replayed with its seed. Not in the plain test list (its name ends in
# .bash): CI runs it in the sanitizer tree as the test "random.input".
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_PING:?path of glisko-ping}" "${GLISKO_SAMPLE:?folder of the sample map}"
: "${E2E_OUT:?folder for output}"
. "$(dirname "$0")/common.bash"

map="$GLISKO_SAMPLE/sample.txt"
[ -f "$map" ] || fail "no sample map at $map"
image="$GLISKO_SAMPLE/$(head -n 1 "$map" | tr -d '\r')"
seconds="${RANDOM_SECONDS:-60}"
seeds="${RANDOM_SEEDS:-1 2}"
read -ra seed_list <<<"$seeds"
seconds_each=$((seconds / ${#seed_list[@]}))
ping_seconds="${RANDOM_PING_SECONDS:-5}"

start_display 341 370
export GLISKO_E2E_REPORT="$work/report"

log() { echo "$(date +%s.%N | cut -c1-14) $*" >>"$work/actions"; }
alive() { kill -0 "$glisko_pid" 2>/dev/null || fail "the program died"; }
sanitizer_clean() {
  ! grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: (Address|Undefined|Leak)' "$work/glisko.log"
}
probe() {
  alive
  "$GLISKO_PING" "$win" "$ping_seconds" >>"$work/ping.log" 2>&1 ||
    { alive; fail "the window did not answer a ping within $ping_seconds s"; }
}
# Random numbers go through a variable, never $(...): bash seeds a subshell's
# generator afresh, which would make a seed's run differ from the last.
pick() { r=$((RANDOM % $1)); }  # r := 0 .. $1-1
between() { r=$(($1 + RANDOM % ($2 - $1 + 1))); }  # r := $1 .. $2

# The window's parts in screen pixels, from its geometry and the fixed
# layout around the map box: menu bar and tool bar above (59 pixels), the
# overview panel (189) and splitter (5) to the right, the status bar (25)
# below.
layout() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$win") || fail "no window geometry"
  eval "$geometry"
  wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
  map_l=$((wx + 2)) map_t=$((wy + 62)) map_r=$((wx + ww - 197)) map_b=$((wy + wh - 28))
  over_l=$((wx + ww - 170)) over_r=$((wx + ww - 20)) over_t=$((wy + 110)) over_b=$((wy + 180))
  combo_x=$((wx + ww - 95)) combo_y=$((wy + 80))
  bar_y=$((wy + 36))
}
map_point() { between "$map_l" "$map_r"; px=$r; between "$map_t" "$map_b"; py=$r; }

# Dialogs of the program, other than its main window, by X window type.
dialogs() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$glisko_pid" 2>/dev/null); do
    [ "$w" = "$win" ] && continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && echo "$w"
  done
  return 0
}
# Answers every dialog that is up: a city name is given or refused, anything
# else is closed with Escape (Cancel, or OK for a message).
answer_dialogs() {
  local w name
  for _ in $(seq 1 20); do
    w=$(dialogs | head -n 1)
    [ -n "$w" ] || return 0
    name=$(xdotool getwindowname "$w" 2>/dev/null || true)
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    pick 4
    if [ "$name" = "Name this City" ] && [ "$r" -ne 0 ]; then
      pick 1000
      log "dialog '$name': Town $r"
      xdotool type --delay 2 "Town $r"
      xdotool key Return
    else
      log "dialog '$name': Escape"
      xdotool key Escape
    fi
    sleep 0.3
  done
  fail "a dialog stays up after 20 answers"
}
# Waits up to $1 seconds for a dialog; prints its id.
wait_dialog() {
  local w
  for _ in $(seq 1 $(($1 * 10))); do
    w=$(dialogs | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
pause() { pick "$1"; sleep "$((r / 10)).$((r % 10))"; }  # 0 .. $1-1 tenths of a second

press_moves_release() {  # button
  map_point
  xdotool mousemove "$px" "$py" mousedown "$1"
  between 2 8
  for _ in $(seq 1 "$r"); do
    map_point
    xdotool mousemove "$px" "$py"
    pause 2
  done
  xdotool mouseup "$1"
}

act() {
  layout
  pick 13
  case $r in
    0 | 1)
      map_point; log "click map $px $py"
      xdotool mousemove "$px" "$py" click 1 ;;
    2)
      log "drag map"; press_moves_release 1 ;;
    3)
      pick 2; local button=$((2 + r)); log "lens button $button"; press_moves_release "$button" ;;
    4)
      pick 2; local button=$((4 + r))
      between 1 40; local n=$r
      pick 20; local delay=$r
      map_point; log "wheel $n notches button $button at $px $py"
      xdotool mousemove "$px" "$py" click --repeat "$n" --delay "$delay" "$button" ;;
    5)
      local keys=(Left Right Up Down plus minus Home 1 Escape)
      pick ${#keys[@]}; local key=${keys[$r]}
      pick 3
      if [ "$r" -eq 0 ]; then
        log "hold $key"; xdotool keydown "$key"; pause 16; xdotool keyup "$key"
      else
        log "key $key"; xdotool key "$key"
      fi ;;
    6)
      between "$over_l" "$over_r"; px=$r; between "$over_t" "$over_b"; py=$r
      log "overview press $px $py"
      xdotool mousemove "$px" "$py" click 1 ;;
    7)
      # The tool bar: open, save, zoom in and out (held: continuous zoom),
      # add and delete a city, and the two sliders.
      between $((wx + 5)) $((wx + ww - 5)); px=$r
      log "tool bar at $px"
      xdotool mousemove "$px" "$bar_y" mousedown 1; pause 12; xdotool mouseup 1 ;;
    8)
      # The Map menu from the keyboard: Zoom In, Zoom Out, Add City, Delete
      # City, Filter map during zoom (its items wrap, so no other menu).
      pick 5; log "Map menu, $r down"
      xdotool key alt+m; sleep 0.2
      for _ in $(seq 1 "$r"); do xdotool key Down; done
      xdotool key Return ;;
    9)
      pick 6; log "city list, $r down"
      xdotool mousemove "$combo_x" "$combo_y" click 1; sleep 0.2
      for _ in $(seq 1 "$r"); do xdotool key Down; done
      pick 4
      if [ "$r" -eq 0 ]; then xdotool key Escape; else xdotool key Return; fi ;;
    10)
      between 826 1200; local w=$r; between 500 900; local h=$r
      log "resize to ${w}x$h"
      xdotool windowsize "$win" "$w" "$h" ;;
    11)
      log "save as (cancelled)"; xdotool key ctrl+s ;;
    12)
      local file=$map; pick 3; [ "$r" -eq 0 ] && file=$image
      log "open $file"
      xdotool key ctrl+o
      local w; w=$(wait_dialog 5) || { log "  no dialog"; return 0; }
      # A changed city list is asked about first: Discard (the second
      # button) or Cancel.
      if [ "$(xdotool getwindowname "$w")" = "Glisko" ]; then
        xdotool windowfocus --sync "$w"
        pick 2
        if [ "$r" -eq 0 ]; then log "  cancel"; xdotool key Escape; return 0; fi
        log "  discard"; xdotool key Tab space
        sleep 0.3
        w=$(wait_dialog 5) || return 0
      fi
      xdotool windowfocus --sync "$w"
      xdotool type --delay 2 "$file"; xdotool key Return ;;
  esac
}

for seed in "${seed_list[@]}"; do
  RANDOM=$seed
  : >"$work/actions"
  rm -f "$work/report"
  log "seed $seed"
  start_glisko "$map"
  started=$(date +%s)
  actions=0
  while [ $(($(date +%s) - started)) -lt "$seconds_each" ]; do
    act
    actions=$((actions + 1))
    pause 2
    answer_dialogs
    probe
  done
  answer_dialogs
  probe
  xdotool key Escape  # a list or menu left open
  quit_from_menu discard
  sanitizer_clean || fail "a sanitizer report"
  echo "seed $seed: $actions actions in $seconds_each s, $(grep -c . "$work/report" 2>/dev/null || echo 0) \"Ready\", every ping answered"
done
echo "random input: every check passed"
