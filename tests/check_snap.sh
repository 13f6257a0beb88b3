#!/usr/bin/env bash
# The snapshot program end to end: a PNG of a page, and plain errors with a nonzero exit.
set -uo pipefail
snap=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf 'first line\r\nsecond ERROR line\r\nthird\r\n' >"$dir/a.txt"
printf '0 1 #FF0000 #FFFFFF ERROR\n; a comment\n\n5 0 #00FF00 #000000 t\n' >"$dir/h.txt"
"$snap" "$dir/a.txt" --width 320 --height 100 --highlights "$dir/h.txt" --pos 13 -o "$dir/p.png" \
  || fail "snapshot failed"
head -c 8 "$dir/p.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || fail "not a PNG"

out=$("$snap" "$dir/missing.txt" -o "$dir/x.png" 2>&1) && fail "missing file succeeded"
grep -q "cannot show $dir/missing.txt: No such file or directory" <<<"$out" || fail "$out"

# A line mode 0 refuses is read in the text mode, cut at the line width; LF files
# too, judged from their start.
printf '%050d\r\nx\r\n' 0 >"$dir/long.txt"
out=$("$snap" "$dir/long.txt" --line-width 10 -o "$dir/x.png" 2>&1) || fail "long line: $out"
grep -q "CR LF" <<<"$out" || fail "$out"
printf 'one\ntwo\n' >"$dir/lf.txt"
out=$("$snap" "$dir/lf.txt" -o "$dir/x.png" 2>&1) || fail "LF file: $out"
grep -q "8 bytes, LF" <<<"$out" && grep -q "page 1..8" <<<"$out" || fail "$out"

printf '1 1 red #000000 x\n' >"$dir/bad.txt"
out=$("$snap" "$dir/a.txt" --highlights "$dir/bad.txt" -o "$dir/x.png" 2>&1) && fail "bad colours"
grep -q "bad.txt:1: expected" <<<"$out" || fail "$out"

out=$("$snap" "$dir/a.txt" --font "No Such Face" -o "$dir/x.png" 2>&1) && fail "bad font"
grep -q 'no font face "No Such Face"' <<<"$out" || fail "$out"
# --count against grep -c: a text and a regular expression, of a file and of its gzip and xz
# twins; no match exits 1 as grep's does, a pattern that does not compile 2.
seq 1 20000 | sed 's/^/2026-12-21 09:00:00 request /' >"$dir/count.log"
gzip -kc "$dir/count.log" >"$dir/count.log.gz"
xz -kc "$dir/count.log" >"$dir/count.log.xz"
for f in count.log count.log.gz count.log.xz; do
  got=$("$snap" "$dir/$f" --count "request 19") || fail "--count $f"
  [ "$got" = "$(grep -c 'request 19' "$dir/count.log")" ] || fail "--count $f: $got"
  got=$("$snap" "$dir/$f" --count 'st 1[0-9]*7$' --regex) || fail "--count --regex $f"
  [ "$got" = "$(grep -cE 'st 1[0-9]*7$' "$dir/count.log")" ] || fail "--count --regex $f: $got"
done
got=$("$snap" "$dir/count.log" --count "not there"); rc=$?
[ "$got" = 0 ] && [ $rc = 1 ] || fail "--count without a match: $got, exit $rc"
"$snap" "$dir/count.log" --count "(" --regex >/dev/null 2>&1; rc=$?
[ $rc = 2 ] || fail "--count of a pattern that does not compile: exit $rc"

# Against outside tools: a wrapped long line is that line folded at the page's columns, and
# --column N is the line from there on, pixel for pixel (the same PNG bytes).
head -c 30000 /dev/urandom | base64 -w 0 | tr '+/' ' .' >"$dir/wide.txt"
echo >>"$dir/wide.txt"
# DejaVu Sans Mono at 16 px has 10-pixel cells; one cell is the page's left margin.
cols=$(((400 - 10) / 10))
"$snap" "$dir/wide.txt" --width 400 --height 200 --wrap -o "$dir/wrapped.png" >/dev/null \
  || fail "wrapped snapshot"
fold -w "$cols" "$dir/wide.txt" >"$dir/folded.txt"
"$snap" "$dir/folded.txt" --width 400 --height 200 -o "$dir/folded.png" >/dev/null
cmp -s "$dir/wrapped.png" "$dir/folded.png" || fail "wrapped rows are not the line folded at $cols"
"$snap" "$dir/wide.txt" --width 400 --height 200 --column 30000 -o "$dir/column.png" >/dev/null
cut -b 30001- "$dir/wide.txt" >"$dir/cut.txt"
"$snap" "$dir/cut.txt" --width 400 --height 200 -o "$dir/cut.png" >/dev/null
cmp -s "$dir/column.png" "$dir/cut.png" || fail "--column 30000 is not the line from there"
# A compressed file shows as its plain twin.
seq 1 50000 | sed 's/^/line /' >"$dir/twin.txt"
"$snap" "$dir/twin.txt" --width 400 --height 200 --pos 200000 -o "$dir/twin.png" >/dev/null
for tool in gzip xz bzip2 zstd; do
  "$tool" -c "$dir/twin.txt" >"$dir/twin.$tool" 2>/dev/null || fail "$tool"
  "$snap" "$dir/twin.$tool" --width 400 --height 200 --pos 200000 -o "$dir/packed.png" >/dev/null \
    || fail "$tool snapshot"
  cmp -s "$dir/twin.png" "$dir/packed.png" || fail "$tool is not its plain twin"
done
echo ok
