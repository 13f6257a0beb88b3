#!/usr/bin/env bash
# How the two view programs take their command lines: help and version without a display,
# usage mistakes said plainly with exit 2, files that cannot be shown named with the reason and
# exit 1, and no snapshot written for what could not be shown.
# Usage: check_usage.sh LINEPANE-SNAP LINEPANE-VIEW
set -uo pipefail
snap=$1 view=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failed=0
printf 'one\r\ntwo\r\n' >"$dir/a.txt"
printf '2026-12-21 02:00:00 one\n2026-12-21 04:00:00 two\n' >"$dir/stamped.log"
mkdir "$dir/folder"
truncate -s 3G "$dir/big.txt"
mkfifo "$dir/fifo" "$dir/lonely-fifo"
printf '0 1 #FF0000 #FFFFFF two\n' >"$dir/h.txt"
# The same highlights as a highlight file, for both programs.
"$snap" "$dir/a.txt" --highlights "$dir/h.txt" --save-highlights "$dir/h.hl" -o "$dir/h.png" >/dev/null
# A name that is not UTF-8 is opened by its bytes.
bad=$(printf '%s/bad\xff\xfename.txt' "$dir")
printf 'one\r\ntwo\r\n' >"$bad"

# program | arguments | exit code | what the output must hold
cases=(
  "view|--help|0|--line-width"
  "view|--help-all|0|options of its own too"
  "view|@TEXT --font NoSuchFace --snapshot $dir/s.png|2|no font face \"NoSuchFace\""
  "view|@TEXT --highlights $dir/a.txt --snapshot $dir/s.png|2|expected a highlight file, or lines of"
  "view|@TEXT --highlights @HL --snapshot $dir/s.png|0|wrote"
  "snap|@TEXT --highlights $dir/h.hl -o $dir/s.png|0|page 1.."
  "snap|@TEXT --highlights $dir/a.txt -o $dir/s.png|2|expected a highlight file, or lines of"
  "view|@TEXT|2|there is no display to open the window on"
  "view|--version|0|linepane-view 0."
  "snap|--version|0|linepane-snap 0."
  "snap|--help|0|--line-width"
  "view|--no-such-option|2|no-such-option"
  "snap|@TEXT --no-such-option|2|no-such-option"
  "snap||2|file is required"
  "view|--merge --snapshot $dir/s.png|2|--merge needs the files to merge"
  "view|@TEXT --match A=B --snapshot $dir/s.png|2|--match goes with --journal"
  "snap|@TEXT --match A=B -o $dir/s.png|2|--match goes with --journal"
  "snap|@TEXT --time 09:00|2|has no time stamps"
  "snap|$dir/stamped.log --time teatime|2|--time wants a time"
  "snap|@TEXT --line 1 --follow|2|one of --line, --time, --follow and --pos"
  "view|@TEXT --size abc|2|--size wants WxH"
  "view|@TEXT --size -5x-5|2|--size wants WxH"
  "view|@TEXT --size 100000x100000|2|each side 1 to 16384"
  "view|@TEXT --pos -5|2|--pos wants a file position"
  "view|@TEXT --pos 0|2|--pos wants a file position"
  "view|@TEXT --column -1|2|--column wants a column"
  "snap|@TEXT --column -1 -o $dir/s.png|2|--column"
  "view|@TEXT --mark-line 99999|2|--mark-line wants"
  "view|@TEXT --px 0|2|--px wants 4 to 200"
  "view|@TEXT --highlights $dir/none.hl|2|cannot read highlights $dir/none.hl: No such file or directory"
  "view|@TEXT --snapshot $dir/s.png --mark-line 500|2|--mark-line 500: the page has"
  "view|@TEXT --snapshot $dir/s.png --line-width 30000|2|the line width 30000 is too large for this window: at most"
  "snap|@TEXT --line-width 30000 -o $dir/s.png|2|the line width 30000 is too large for this window: at most"
  "snap|$dir/missing.txt -o $dir/s.png|1|$dir/missing.txt: No such file or directory"
  "snap|$dir/folder -o $dir/s.png|1|$dir/folder: Is a directory"
  "snap|$dir/big.txt -o $dir/s.png --pos 3000000000|0|3221225472 bytes"
  "snap|$dir/fifo -o $dir/s.png|1|$dir/fifo: not a regular file"
  "view|$dir/missing.txt --snapshot $dir/s.png|1|$dir/missing.txt: No such file or directory"
  "view|$dir/big.txt --snapshot $dir/s.png --pos 3000000000|0|wrote"
  "view|@TEXT --line 0|2|--line wants a line number from 1"
  "view|@TEXT --search a( --regex|2|--search \"a(\": missing closing parenthesis"
  "view|@TEXT --line 2 --snapshot $dir/s.png|0|wrote"
  "view|@TEXT --line 99 --snapshot $dir/s.png|0|wrote"
  "view|@TEXT --search TWO --snapshot $dir/s.png|0|wrote"
  "view|--help|0|Usage: linepane-view"
  "view|@TEXT $dir/a.txt --snapshot $dir/s.png|0|wrote"
  "view|@TEXT $dir/missing.txt --snapshot $dir/s.png|1|$dir/missing.txt: No such file or directory"
  "view|- @TEXT -|2|standard input (-) can be shown once"
  "view|@TEXT --time 03:00 --snapshot $dir/s.png|2|has no time stamps"
  "view|$dir/stamped.log --time teatime --snapshot $dir/s.png|2|--time wants a time"
  "view|$dir/stamped.log --time $(printf '%0200d' 7) --snapshot $dir/s.png|2|not \"$(printf '%060d' 0)..."
  "view|$dir/stamped.log --time 2026-02-30T10:00 --snapshot $dir/s.png|2|--time wants a time"
  "view|$dir/stamped.log --time 03:00 --snapshot $dir/s.png|0|wrote"
  "view|@TEXT --line 99999999999999999999|2|--line 99999999999999999999 is too large"
  "view|@TEXT --snapshot $dir/none/s.png|1|cannot write $dir/none/s.png: "
  "snap|@TEXT --pos 4294967307 -o $dir/s.png|0|the empty page past the end"
  "snap|@TEXT --pos 2147483648 -o $dir/s.png|0|the empty page past the end"
  "snap|@TEXT --pos 99999999999999999999 -o $dir/s.png|2|--pos 99999999999999999999 is too large"
  "snap|@TEXT --pos 0 -o $dir/s.png|2|--pos wants a file position from 1"
  "snap|@TEXT -o $dir/none/s.png|1|cannot write $dir/none/s.png: No such file or directory"
  "snap|@TEXT --highlights @HL --save-highlights $dir/none/h.hl -o $dir/s.png|1|cannot write highlights to $dir/none/h.hl: No such file or directory"
  "snap|@BAD -o $dir/s.png|0|page 1..10"
  "view|@BAD --snapshot $dir/s.png|0|wrote"
  "view|@TEXT $dir/lonely-fifo --snapshot $dir/s.png|0|wrote"
  "view|$dir/lonely-fifo --snapshot $dir/s.png --wait 0.3|0|waiting for a writer"
  "view|$dir/lonely-fifo --snapshot $dir/s.png --wait 0.3 --line 5|1|waiting for a writer"
  "view|@TEXT --wait 0|2|--wait wants seconds"
  "snap|@TEXT -o @TEXT|2|will not write $dir/a.txt over the file it shows"
  "snap|@TEXT -o $dir/link.txt|2|will not write $dir/link.txt over the file it shows"
  "view|@TEXT --snapshot @TEXT|2|is a file it would show"
  "view|$dir/stamped.log @TEXT --snapshot $dir/hard.txt|2|is a file it would show"
)
ln -s a.txt "$dir/link.txt"
ln "$dir/a.txt" "$dir/hard.txt"
# /dev/full takes no byte: the write fails with the system's reason.
[ -c /dev/full ] && cases+=(
  "snap|@TEXT -o /dev/full|1|cannot write /dev/full: No space left on device"
  "view|@TEXT --snapshot /dev/full|1|cannot write /dev/full: No space left on device"
)
for row in "${cases[@]}"; do
  IFS='|' read -r program args code want <<<"$row"
  args=${args//@TEXT/$dir/a.txt}
  args=${args//@HL/$dir/h.txt}
  args=${args//@BAD/$bad}
  [ "$program" = view ] && bin=$view || bin=$snap
  rm -f "$dir/s.png"
  # shellcheck disable=SC2086
  out=$(timeout 20 "$bin" $args 2>&1)
  rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL: $program $args: exit $rc (want $code), output:"; echo "$out" | head -5; failed=1
  fi
  if [ "$code" -ne 0 ] && [ -e "$dir/s.png" ]; then
    echo "FAIL: $program $args wrote a snapshot"; failed=1
  fi
done
cmp -s "$dir/a.txt" <(printf 'one\r\ntwo\r\n') || { echo "FAIL: a snapshot wrote over its input"; failed=1; }
# On a full file system (a small tmpfs of a mount namespace of the test's own) both programs
# fail with the reason and leave no file.
if unshare -rm true 2>/dev/null; then
  mkdir "$dir/full"
  out=$(unshare -rm bash -c '
    mount -t tmpfs -o size=64k tmpfs "$1/full" || exit 9
    head -c 1M /dev/zero >"$1/full/filler" 2>/dev/null
    "$2" "$1/a.txt" -o "$1/full/s.png" 2>&1; echo "snap $?"
    "$3" "$1/a.txt" --snapshot "$1/full/v.png" 2>&1; echo "view $?"
    echo "left:"; ls "$1/full"' _ "$dir" "$snap" "$view")
  if [ "$(grep -c "No space left on device" <<<"$out")" -ne 2 ] || ! grep -q "snap 1" <<<"$out" \
    || ! grep -q "view 1" <<<"$out" || sed -n '/^left:$/,$p' <<<"$out" | grep -q "png"; then
    echo "FAIL: a snapshot onto a full file system:"; echo "$out"; failed=1
  fi
fi
# A compressed file that decodes to more than its spool may take: the spool stops at its limit
# (a tenth of the free space, or --spool-max) and before its file system is 95% full; the
# programs show what it holds and exit 1. The viewer's snapshot is of the first page unless a
# place is asked for: a search that looks through all that comes makes it wait for the stop,
# which a busy machine may bring after the first page.
if unshare -rm true 2>/dev/null; then
  head -c 300000000 /dev/zero | zstd -q -c >"$dir/bomb.zst"
  mkdir -p "$dir/spool"
  out=$(unshare -rm bash -c '
    mount -t tmpfs -o size=64m tmpfs "$1/spool" || exit 9
    export TMPDIR=$1/spool XDG_RUNTIME_DIR=$1/spool
    "$2" "$1/bomb.zst" -o "$1/b.png" 2>&1; echo "snap $?"
    "$3" "$1/bomb.zst" --snapshot "$1/v.png" --search "not in the zeros" 2>&1; echo "view $?"
    "$2" "$1/bomb.zst" -o "$1/b.png" --spool-max 1G 2>&1; echo "snap $?"
    df --output=pcent "$1/spool" | tail -1' _ "$dir" "$snap" "$view")
  if [ "$(grep -c "reached its limit of" <<<"$out")" -ne 2 ] || ! grep -q "95% full" <<<"$out" \
    || [ "$(grep -c -E "^(snap|view) 1$" <<<"$out")" -ne 3 ]; then
    echo "FAIL: a spool larger than its file system:"; echo "$out"; failed=1
  fi
  rm -f "$dir/bomb.zst"
fi
# Pipes: standard input, "-", a FIFO and a process substitution are spooled and shown.
printf 'one\ntwo\n' >"$dir/fifo" &
out=$(timeout 20 "$view" "$dir/fifo" --snapshot "$dir/s.png" 2>&1) && grep -q wrote <<<"$out" \
  || { echo "FAIL: a FIFO: $out"; failed=1; }
wait
for how in stdin dash substitution; do
  rm -f "$dir/s.png"
  case $how in
  stdin) out=$(printf 'piped\n' | timeout 20 "$view" --snapshot "$dir/s.png" 2>&1) ;;
  dash) out=$(printf 'piped\n' | timeout 20 "$view" - --snapshot "$dir/s.png" 2>&1) ;;
  substitution) out=$(timeout 20 "$view" <(printf 'piped\n') --snapshot "$dir/s.png" 2>&1) ;;
  esac
  if ! grep -q wrote <<<"$out" || [ ! -s "$dir/s.png" ]; then
    echo "FAIL: a pipe ($how): $out"; failed=1
  fi
done

# A compressed file opens as its plain twin, in the viewer too.
seq 1 3000 >"$dir/plain.txt"
gzip -c "$dir/plain.txt" >"$dir/plain.gz"
"$view" "$dir/plain.txt" --snapshot "$dir/plain.png" --size 500x300 >/dev/null 2>&1
out=$(timeout 20 "$view" "$dir/plain.gz" --snapshot "$dir/s.png" --size 500x300 2>&1)
grep -q wrote <<<"$out" || { echo "FAIL: a gzip file: $out"; failed=1; }

# A snapshot that works says only that it wrote, on standard output; standard error is empty.
err=$(timeout 20 "$view" "$dir/a.txt" --snapshot "$dir/s.png" 2>&1 >/dev/null)
if [ -n "$err" ]; then
  echo "FAIL: a snapshot wrote to standard error:"; echo "$err" | head -5; failed=1
fi
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
