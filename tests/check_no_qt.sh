#!/usr/bin/env bash
# The viewer's core is apart from its widgets: programs built on it load no Qt library, not
# even through another library they load.
# Usage: check_no_qt.sh PROGRAM...
set -uo pipefail
failed=0
for program in "$@"; do
  if ldd "$program" | grep -i 'libQt'; then
    echo "FAIL: $program loads Qt"; failed=1
  fi
done
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
