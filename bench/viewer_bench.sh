#!/usr/bin/env bash
# The viewer on a 1.5 GB file at 1920 x 1080: time to the first page against less -n in a
# terminal (tmux) side by side, time per line move with its repaint, and peak memory on 1 KB and
# 1.5 GB files. Usage: bench/viewer_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
timing=$build/bench/viewer_timing
for p in tmux less; do
  command -v "$p" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null
done
dir=$(mktemp -d)
tmux="tmux -L lpbench-$$"
trap '$tmux kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
export QT_QPA_PLATFORM=offscreen

echo "making the files"
line=$(printf '2026-12-20 12:00:00 worker-7 INFO request served in 12 ms, 4096 bytes, status 200 \r')
yes "$line" | head -c $((1536 * 1024 * 1024)) >"$dir/big.txt" || true # yes ends on SIGPIPE
printf '%s\n' "$line" "$line" >"$dir/small.txt"
cat "$dir/big.txt" >/dev/null # both start from the page cache

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

runs=9
echo "time from the launch to the first page (median of $runs, ms)"
for i in $(seq $runs); do
  LP_LAUNCH_NS=$(now) "$timing" "$dir/big.txt" 1920x1080 15 first-page \
    2>/dev/null | sed -n 's/^first page \([0-9.]*\) ms after the launch/\1/p'
done | median | sed 's/^/  linepane-view: /'
for i in $(seq $runs); do
  $tmux kill-server 2>/dev/null || true
  t0=$(now)
  $tmux new-session -d -x 200 -y 60 "less -n $dir/big.txt; sleep 5" || continue
  until $tmux capture-pane -p 2>/dev/null | grep -q 'worker-7'; do sleep 0.002; done
  echo $(( ($(now) - t0) / 1000000 ))
done | median | sed 's/^/  less -n in tmux: /'

echo "line moves with their repaint"
"$timing" "$dir/big.txt" 1920x1080 15 moves 2000 2>/dev/null | grep 'per line' | sed 's/^/  /'

echo "peak memory"
for f in small big; do
  "$timing" "$dir/$f.txt" 1920x1080 15 first-page 2>/dev/null |
    grep peak | sed "s/^/  $f file: /"
done
