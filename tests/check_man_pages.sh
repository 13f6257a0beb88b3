#!/usr/bin/env bash
# Every option that a program's --help lists, and every peerlink command, appears in the
# program's man page source.
set -euo pipefail
man=$1 view=$2 snap=$3 peerlink=$4
missing=0
check() { # PAGE HELP-TEXT
  local page=$1 help=$2 option
  # The options' own lines: indented, the option first ("-o, --output", "--line <N>").
  for option in $(grep -oE '^ +-[a-zA-Z](,| )|^ +--[a-zA-Z][a-zA-Z0-9-]*|, *--?[a-zA-Z][a-zA-Z0-9-]*' <<<"$help" |
    tr -d ' ,' | sort -u); do
    if ! grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|$)" "$man/$page.1.scd"; then
      echo "$page.1: $option of --help is missing"
      missing=1
    fi
  done
}
check linepane-view "$(QT_QPA_PLATFORM=offscreen "$view" --help)"
check linepane-snap "$("$snap" --help)"
help=$("$peerlink" --help)
for command in list show set delete node domain servers status; do
  grep -qE "^\*$command\*" "$man/peerlink.1.scd" || { echo "peerlink.1: $command is missing"; missing=1; }
  help+=$'\n'$("$peerlink" "$command" --help)
done
check peerlink "$help"
exit $missing
