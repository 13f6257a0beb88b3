#!/usr/bin/env bash
# Runs a command with DISPLAY set to an Xvfb of its own (24-bit, 1024 x 768), ended afterwards.
# XVFB_ARGS adds options of the server.
set -uo pipefail
dir=$(mktemp -d)
display=:$((500 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp ${XVFB_ARGS:-} >"$dir/xvfb.log" 2>&1 &
xpid=$!
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display XDG_RUNTIME_DIR=$dir "$@"
