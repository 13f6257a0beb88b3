#!/usr/bin/env bash
# Smoke test under Xvfb (run through with_xvfb.sh, which sets DISPLAY): the viewer opens a real
# window on a generated file, takes keys through xdotool, and a screenshot shows the page moved.
set -uo pipefail
viewer=$1
dir=$(mktemp -d)
fail() { echo "FAIL: $*"; exit 1; }
cleanup() {
  [ -n "${vpid:-}" ] && kill "$vpid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# Whether two screenshots hold the same pixels: an xwd dump's colour map, ahead of its pixels,
# may differ between two dumps of the same screen.
pixels() {
  local header colours
  header=$(od -An -tu4 --endian=big -N4 "$1" | tr -d ' ')
  colours=$(od -An -tu4 --endian=big -j76 -N4 "$1" | tr -d ' ')
  tail -c +$((header + colours * 12 + 1)) "$1"
}
same() { cmp -s <(pixels "$1") <(pixels "$2"); }
for i in $(seq 1 2000); do printf 'line %05d of the smoke test\r\n' "$i"; done >"$dir/file.txt"

# The viewer remembers its window between runs: here in the test's own folder.
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$dir/config

"$viewer" "$dir/file.txt" --size 800x600 >"$dir/viewer.log" 2>&1 &
vpid=$!
window=$(xdotool search --sync --onlyvisible --name 'file.txt' 2>/dev/null | head -1)
[ -n "$window" ] || fail "no viewer window: $(cat "$dir/viewer.log")"
sleep 1
xwd -root -silent >"$dir/before.xwd" || fail "screenshot"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --window "$window" Next Next Down
sleep 1
xwd -root -silent >"$dir/after.xwd" || fail "screenshot"
same "$dir/before.xwd" "$dir/after.xwd" && fail "the page did not move"
# Follow mode (F): lines appended to the file come in at the bottom.
# Down and Up, the first through Qt and the rest taken from the X connection: five down and five
# up bring the page back. With a menu open they are the menu's, and the page stays.
xwd -root -silent >"$dir/lines0.xwd" || fail "screenshot"
xdotool key --window "$window" Down Down Down Down Down
sleep 0.5
xwd -root -silent >"$dir/lines1.xwd" || fail "screenshot"
xdotool key --window "$window" Up Up Up Up Up
sleep 0.5
xwd -root -silent >"$dir/lines2.xwd" || fail "screenshot"
same "$dir/lines0.xwd" "$dir/lines1.xwd" && fail "Down did not move the page"
same "$dir/lines0.xwd" "$dir/lines2.xwd" || fail "as many Up did not bring the page back"
xdotool key --window "$window" alt+f Down Down Escape Escape
sleep 0.5
xwd -root -silent >"$dir/lines3.xwd" || fail "screenshot"
same "$dir/lines2.xwd" "$dir/lines3.xwd" || fail "Down in an open menu moved the page"
xdotool key --window "$window" f
sleep 1
xwd -root -silent >"$dir/following.xwd" || fail "screenshot"
for i in $(seq 1 20); do printf 'appended line %02d\r\n' "$i"; done >>"$dir/file.txt"
sleep 1
xwd -root -silent >"$dir/appended.xwd" || fail "screenshot"
same "$dir/following.xwd" "$dir/appended.xwd" && fail "appended lines did not show in follow mode"
kill -0 "$vpid" || fail "the viewer ended: $(cat "$dir/viewer.log")"
kill "$vpid"
wait "$vpid" 2>/dev/null # its window, of the same name, goes first
vpid=""
# Tabs: Ctrl+Shift+Tab goes to the tab before (X sends it as Backtab with Shift held).
cp "$dir/file.txt" "$dir/second.txt"
"$viewer" "$dir/file.txt" "$dir/second.txt" --size 800x600 >"$dir/viewer.log" 2>&1 &
vpid=$!
window=$(xdotool search --sync --onlyvisible --name '^file.txt - linepane-view$' 2>/dev/null | head -1)
[ -n "$window" ] || fail "no viewer window with two tabs"
sleep 0.5
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --window "$window" ctrl+shift+Tab
sleep 0.5
[ "$(xdotool getwindowname "$window")" = "second.txt - linepane-view" ] \
  || fail "Ctrl+Shift+Tab did not go to the tab before: $(xdotool getwindowname "$window")"
echo ok
