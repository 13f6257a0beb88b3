#!/usr/bin/env bash
# Programs that load the libraries at run time, with no linking of ours: a C program through
# dlopen and a Python program through ctypes. Each must exit 0 with all of its output.
# Usage: check_callers.sh DLOPEN_CALLER LIBLINEPANE LIBPEERLINK [sanitize]
set -uo pipefail
caller=$1 linepane=$2 peerlink=$3 sanitize=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
printf 'first line\r\nsecond\r\n' >"$dir/two.txt"
export PEERLINK_STORE="$dir/shares.db"

# mode | what the output must end with
cases=(
  "load|loaded 1"
  "once|done"
  "twice|done"
)
for row in "${cases[@]}"; do
  mode=${row%%|*} want=${row#*|}
  # Through a pipe, so that stdout is fully buffered until exit.
  out=$("$caller" "$linepane" "$peerlink" "$dir/two.txt" "$mode" 2>&1 | cat)
  rc=${PIPESTATUS[0]}
  rounds=$(grep -c 'related 20, size 20, line 1 "first line' <<<"$out")
  expected_rounds=0
  [ "$mode" = once ] && expected_rounds=1
  [ "$mode" = twice ] && expected_rounds=2
  if [ "$rc" -ne 0 ] || [ "$(tail -n1 <<<"$out")" != "$want" ] || [ "$rounds" -ne "$expected_rounds" ]; then
    echo "FAIL: dlopen caller, $mode: exit $rc, output:"; echo "$out"; failed=1
  fi
done

# Python is not built with the sanitizers: their run time must come first into the process.
if [ -n "$sanitize" ]; then
  export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=detect_leaks=0
fi
out=$(python3 "$here/callers/ctypes_caller.py" "$linepane" "$dir/two.txt" 2>&1 | cat)
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] || [ "$out" != 'related 20, size 20, line 1 "first line"' ]; then
  echo "FAIL: ctypes caller: exit $rc, output:"; echo "$out"; failed=1
fi
out=$(python3 -c "import ctypes, sys; ctypes.CDLL(sys.argv[1]); ctypes.CDLL(sys.argv[2]); print('loaded')" \
  "$linepane" "$peerlink" 2>&1 | cat)
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] || [ "$out" != loaded ]; then
  echo "FAIL: ctypes load only: exit $rc, output:"; echo "$out"; failed=1
fi
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
