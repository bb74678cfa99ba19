#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from this build tree,
# its files, control fields, desktop entry and AppStream data checked, then
# unpacked (never installed) and its programs run from the unpacked /usr: the
# version, glisko-render drawing the installed sample map as the build tree's
# does, and the window's smoke and help runs.
set -euo pipefail
: "${GLISKO_BUILD:?build folder}" "${GLISKO_APP_ID:?application id}" "${GLISKO_VERSION:?version}"
: "${GLISKO_RENDER:?glisko-render of the build tree}" "${GLISKO_SHOT:?path of glisko-shot}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export XDG_CACHE_HOME="$work/cache"

# --- Build it.
(cd "$work" && cpack -G DEB --config "$GLISKO_BUILD/CPackConfig.cmake" -B "$work/deb") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/deb/*.deb)
[ "$(basename "$deb")" = "glisko_${GLISKO_VERSION}_$(dpkg --print-architecture).deb" ] || fail "package named $(basename "$deb")"

# --- Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glisko ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$GLISKO_VERSION" ] || fail "Version: $(field Version)"
depends=$(field Depends)
for library in libqt6widgets6 libqt6gui6 libjpeg62-turbo libvips42 libc6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
done
[[ "$(field Recommends)" == *xdg-utils* ]] || fail "Recommends lacks xdg-utils"

# --- Files: those the installed program needs, and nothing from the build
# beyond them (tools, tests, benchmarks).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/files"
expected=(
  usr/bin/glisko usr/bin/glisko-render
  "usr/share/applications/$GLISKO_APP_ID.desktop" "usr/share/metainfo/$GLISKO_APP_ID.metainfo.xml"
  usr/share/glisko/glisko.chm usr/share/glisko/help/index.html usr/share/glisko/help/help.css
  usr/share/glisko/sample/sample.txt usr/share/glisko/sample/sample.jpg
  usr/share/doc/glisko/copyright usr/share/doc/glisko/changelog.gz
  usr/share/man/man1/glisko.1.gz usr/share/man/man1/glisko-render.1.gz
)
for size in 16 24 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$GLISKO_APP_ID.png"); done
for file in "${expected[@]}"; do grep -qx "$file" "$work/files" || fail "the package lacks $file"; done
stray=$(grep -Ev "^usr/(bin/glisko(-render)?|share/(applications|metainfo|icons/hicolor/[0-9x]+/apps)/$GLISKO_APP_ID\.[a-z.]+|share/glisko/.+|share/doc/glisko/(copyright|changelog\.gz)|share/man/man1/glisko(-render)?\.1\.gz)$" "$work/files" || true)
[ -z "$stray" ] || fail "files the package should not hold: $stray"

# --- Unpacked, not installed.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in glisko glisko-render; do
  readelf -S "$root/usr/bin/$program" | grep -q '\.debug_info' && fail "$program keeps its debugging information"
done
# Every help page the compiled help lists is there as HTML too.
for page in $(grep -o '[a-z]*\.html' "$(dirname "$0")/../../resources/help/glisko.hhc" | sort -u); do
  [ -f "$root/usr/share/glisko/help/$page" ] || fail "help page $page not installed"
done

# Every installed path the first help page names is in the package.
for path in $(grep -o '/usr/share/[^<"]*' "$root/usr/share/glisko/help/index.html"); do
  [ -e "$root$path" ] || fail "the help names $path, which the package lacks"
done

# --- Debian's own checks: no error (warnings are allowed).
out=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian: $out"
echo "$out" | grep -q '^E:' && fail "lintian: $out"

# --- The desktop's files: clean for the validators, and pointing at what
# the package holds.
desktop="$root/usr/share/applications/$GLISKO_APP_ID.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx "Icon=$GLISKO_APP_ID" "$desktop" || fail "desktop entry's icon: $(grep ^Icon= "$desktop")"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_program" ] || fail "desktop entry runs $exec_program, which the package lacks"
out=$(appstreamcli validate --no-net "$root/usr/share/metainfo/$GLISKO_APP_ID.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"

# --- The unpacked programs, from their installed paths.
[ "$("$root/usr/bin/glisko" --version)" = "glisko $GLISKO_VERSION" ] || fail "--version: $("$root/usr/bin/glisko" --version)"
sample="$root/usr/share/glisko/sample/sample.txt"
"$root/usr/bin/glisko-render" view "$sample" --size 160x120 --city Bayside -o "$work/installed.ppm" ||
  fail "the installed glisko-render cannot draw the installed sample map"
"$GLISKO_RENDER" view "$GLISKO_BUILD/resources/sample/sample.txt" --size 160x120 --city Bayside -o "$work/built.ppm"
cmp -s "$work/installed.ppm" "$work/built.ppm" || fail "the installed sample map draws otherwise than the built one"

# The window's own runs, on the unpacked program and its installed sample
# map and help.
e2e=$(dirname "$0")/../e2e
for scenario in window_smoke help; do
  GLISKO="$root/usr/bin/glisko" GLISKO_SAMPLE="$root/usr/share/glisko/sample" E2E_OUT="$work/e2e" \
    bash "$e2e/$scenario.sh" || fail "the $scenario run on the unpacked program"
done
echo "package: every check passed"
