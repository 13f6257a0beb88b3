#!/usr/bin/env bash
# Runs a command with DISPLAY set to an Xvfb of its own (24-bit, 1024 x 768), ended afterwards.
# XVFB_ARGS adds options of the server.
set -uo pipefail
dir=$(mktemp -d)
xpid=
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
# A display no other server holds; the server is up once its socket is there.
for _ in 1 2 3 4 5; do
  n=$((500 + RANDOM % 400))
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp ${XVFB_ARGS:-} >"$dir/xvfb.log" 2>&1 &
  xpid=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  kill -0 "$xpid" 2>/dev/null && break
  xpid=
done
[ -n "$xpid" ] || { echo "with_xvfb: no X server: $(cat "$dir/xvfb.log")"; exit 1; }
DISPLAY=:$n XDG_RUNTIME_DIR=$dir "$@"
