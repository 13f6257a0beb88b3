#!/usr/bin/env bash
# A session of 20 files (100 MB each, 2 GB in all), each with a search and a place in its
# middle, restored by the viewer at 1920 x 1080 until its window is drawn, against the viewer
# opening one of the files (the floor). Median of 5 runs each, all files in the page cache.
# Usage: bench/session_bench.sh [BUILD_DIR] [MB_A_FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mb=${2:-100}
view=$build/apps/viewer/linepane-view
dir=$(mktemp -d)
trap '[ -n "${KEEP_SHOT:-}" ] && cp "$dir/shot.png" "$KEEP_SHOT"; rm -rf "$dir"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$dir/config
sessions=$XDG_CONFIG_HOME/linepane/linepane-view/sessions
mkdir -p "$sessions"

echo "making 20 files of $mb MB"
line=$(printf '2026-12-20 12:00:00 worker-7 INFO request served in 12 ms, 4096 bytes, status 200')
yes "$line" | head -c $((mb * 1024 * 1024)) >"$dir/log0.txt" || true # yes ends on SIGPIPE
for i in $(seq 1 19); do cp "$dir/log0.txt" "$dir/log$i.txt"; done
cat "$dir"/log*.txt >/dev/null
{
  echo "[General]"
  echo "tabs=20"
  echo "current=0"
  for i in $(seq 0 19); do
    echo "[tab$i]"
    echo "kind=file"
    echo "files=$dir/log$i.txt"
    echo "position=$((mb * 1024 * 1024 / 2 / (${#line} + 1) * (${#line} + 1) + 1))" # a line start
    echo "search=worker-$i"
    echo "regex=false"
  done
} >"$sessions/bench.ini"

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() {
  local start end
  start=$(now)
  "$@" --size 1920x1080 --snapshot "$dir/shot.png" >/dev/null 2>&1
  end=$(now)
  echo $(((end - start) / 1000000))
}
one=$(for r in 1 2 3 4 5; do timed "$view" "$dir/log0.txt"; done | median)
all=$(for r in 1 2 3 4 5; do timed "$view" --session bench; done | median)
echo "one file opened:             $one ms"
echo "a session of 20 restored:    $all ms ($(awk "BEGIN {printf \"%.2f\", $all / $one}")x one file)"
