#!/usr/bin/env bash
# The real program under Xvfb with the sample map: holding the right button
# over the map shows the lens where the mouse is, the middle button the lens
# inside the fish, and releasing either brings the map box back to the
# filtered view it showed before the press.
set -euo pipefail
: "${GLISKO:?path of glisko}" "${GLISKO_SHOT:?path of glisko-shot}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

# --- A display of our own.
start_display 141 190

# --- The map: the shipped sample, or a generated picture while there is none.
if [ -f "${GLISKO_SAMPLE:-}/sample.txt" ]; then
  map="$GLISKO_SAMPLE/sample.txt"
else
  "$GLISKO_SHOT" --test-image 1200 900 "$work/test.jpg"
  printf 'test.jpg\r\nHarbour; 600; 450; 300;\r\n' >"$work/map.txt"
  map="$work/map.txt"
fi

# Counts the pixels of a region that differ between two screenshots of the
# same size (PNG, 8 bits a channel, as glisko-shot writes them).
differing_pixels() {  # a.png b.png x y w h
  python3 - "$@" <<'PY'
import struct, sys, zlib

def rows(path, last_row):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    assert depth == 8 and interlace == 0 and ctype in (2, 6), (depth, ctype, interlace)
    bpp = 3 if ctype == 2 else 4
    raw, stride = zlib.decompress(idat), w * bpp
    prev, out = bytearray(stride), []
    for y in range(min(h, last_row)):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append(line)
        prev = line
    return out, bpp

a_path, b_path = sys.argv[1], sys.argv[2]
x, y, w, h = map(int, sys.argv[3:7])
a, bpp = rows(a_path, y + h)
b, _ = rows(b_path, y + h)
count = 0
for r in range(y, y + h):
    for col in range(x, x + w):
        if a[r][col * bpp:col * bpp + 3] != b[r][col * bpp:col * bpp + 3]:
            count += 1
print(count)
PY
}

# Takes a screenshot of the window into shot.png every 0.2 s, at most 50
# times, until the count of pixels of the region that differ from
# reference.png passes "op limit" (a test operator and a number); prints the
# last count.
wait_for_pixels() {  # shot.png reference.png op limit x y w h
  local shot=$1 reference=$2 op=$3 limit=$4 count=0
  shift 4
  for _ in $(seq 1 50); do
    sleep 0.2
    # A failing tool ends the script, as it would outside this function.
    "$GLISKO_SHOT" --window "$win" "$shot" >/dev/null || return
    count=$(differing_pixels "$reference" "$shot" "$@") || return
    test "$count" "$op" "$limit" && break
  done
  echo "$count"
}

start_glisko "$map"

# Wait until the map shows (a blank box has a single colour) and stays put.
colours=0
for _ in $(seq 1 100); do
  colours=$("$GLISKO_SHOT" --window "$win" --region 20 100 500 450 "$E2E_OUT/lens_before.png" |
            sed -n 's/^region .* colours //p')
  [ "${colours:-0}" -gt 20 ] && break
  sleep 0.2
done
[ "${colours:-0}" -gt 20 ] || fail "the map box stays blank ($colours colours)"
sleep 1
"$GLISKO_SHOT" --window "$win" "$E2E_OUT/lens_before.png" >/dev/null

# Hold the right button and move: the lens centres on the mouse, a square
# of 200 x 200 window pixels around it.
x=430 y=440
cx=$((x + 30)) cy=$((y + 10))
lens_region="$((cx - 90)) $((cy - 90)) 180 180"
box_region="20 100 560 450"
xdotool mousemove --window "$win" "$x" "$y" mousedown 3 mousemove --window "$win" "$cx" "$cy"
# shellcheck disable=SC2086
changed=$(wait_for_pixels "$E2E_OUT/lens_held.png" "$E2E_OUT/lens_before.png" -gt 1000 $lens_region)
[ "$changed" -gt 1000 ] || fail "no lens shows while the right button is held ($changed pixels changed)"
# Only the lens's square changed: the map around it stays as it was.
# shellcheck disable=SC2086
outside=$(differing_pixels "$E2E_OUT/lens_before.png" "$E2E_OUT/lens_held.png" 20 100 560 $((cy - 100 - 100 - 2)))
[ "$outside" -eq 0 ] || fail "the map above the lens changed ($outside pixels)"

xdotool mouseup 3
# shellcheck disable=SC2086
restored=$(wait_for_pixels "$E2E_OUT/lens_released.png" "$E2E_OUT/lens_before.png" -eq 0 $box_region)
[ "$restored" -eq 0 ] || fail "after the release the map box differs from the filtered view ($restored pixels)"
# shellcheck disable=SC2086
gone=$(differing_pixels "$E2E_OUT/lens_held.png" "$E2E_OUT/lens_released.png" $lens_region)
[ "$gone" -gt 1000 ] || fail "the lens region did not change on the release ($gone pixels)"

# The middle button: the lens inside the fish, which reaches beyond the
# square; the release brings the filtered view back as well.
xdotool mousemove --window "$win" "$x" "$y" mousedown 2 mousemove --window "$win" "$cx" "$cy"
# shellcheck disable=SC2086
changed=$(wait_for_pixels "$E2E_OUT/lens_fish.png" "$E2E_OUT/lens_before.png" -gt 20000 $box_region)
[ "$changed" -gt 20000 ] || fail "no fish shows while the middle button is held ($changed pixels changed)"
xdotool mouseup 2
# shellcheck disable=SC2086
restored=$(wait_for_pixels "$E2E_OUT/lens_fish_released.png" "$E2E_OUT/lens_before.png" -eq 0 $box_region)
[ "$restored" -eq 0 ] || fail "after the middle release the map box differs from the filtered view ($restored pixels)"

kill "$glisko_pid" 2>/dev/null || true
wait "$glisko_pid" 2>/dev/null || true
glisko_pid=""
echo "lens: every check passed"
