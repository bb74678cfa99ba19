#!/usr/bin/env bash
# The real program under Xvfb, with stand-in xdg-mime and xdg-open first in
# PATH: F1 opens the help pages in the browser while no program reads
# compiled help, and glisko.chm once one does.
set -euo pipefail
: "${GLISKO:?path of glisko}" "${E2E_OUT:?folder for screenshots}"
. "$(dirname "$0")/common.bash"

# Beside the program in a build tree, in share/glisko for an installed one.
help_dir=$(dirname "$GLISKO")
[ -f "$help_dir/glisko.chm" ] || help_dir="$help_dir/../share/glisko"
[ -f "$help_dir/glisko.chm" ] && [ -f "$help_dir/help/index.html" ] || fail "no help beside $GLISKO or installed"
help_dir=$(cd "$help_dir" && pwd -P)

# The stand-ins: xdg-mime names the reader written in $work/reader (none
# while it is empty); xdg-open notes what it was asked to open, and fails as
# the real one does when nothing can open a file while $work/nothing exists.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-mime" <<STANDIN
#!/bin/sh
[ "\$1 \$2 \$3" = "query default application/vnd.ms-htmlhelp" ] || exit 1
cat "$work/reader"
STANDIN
cat >"$work/bin/xdg-open" <<STANDIN
#!/bin/sh
echo "\$1" >>"$work/opened"
[ -e "$work/nothing" ] && { echo "xdg-open: no method available for opening '\$1'" >&2; exit 3; }
exit 0
STANDIN
chmod +x "$work/bin/xdg-mime" "$work/bin/xdg-open"
: >"$work/reader"

start_display 291 340
export PATH="$work/bin:$PATH"
start_glisko "$GLISKO_SAMPLE/sample.txt"

# Presses F1 and waits for the $1-th document opened; prints it.
press_f1() {  # count
  xdotool windowfocus --sync "$win"
  xdotool key F1
  for _ in $(seq 1 100); do
    [ -f "$work/opened" ] && [ "$(wc -l <"$work/opened")" -ge "$1" ] && { sed -n "${1}p" "$work/opened"; return 0; }
    sleep 0.1
  done
  fail "F1 opened nothing"
}

opened=$(press_f1 1)
[ "$opened" = "file://$help_dir/help/index.html" ] || fail "without a reader F1 opened $opened"
echo "xchm.desktop" >"$work/reader"
opened=$(press_f1 2)
[ "$opened" = "file://$help_dir/glisko.chm" ] || fail "with a reader F1 opened $opened"

# Nothing can open either: a message box says so, naming the pages' index.
: >"$work/reader"
touch "$work/nothing"
press_f1 3 >/dev/null
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Error$' | head -n 1) || fail "F1 with nothing to open the help said nothing"
close_error_box "$box"

quit_from_menu
echo "help: every check passed"
