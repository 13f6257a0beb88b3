#!/usr/bin/env bash
# The peerlink program end to end on a store of its own.
set -uo pipefail
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export PEERLINK_STORE=$dir/shares.db PEERLINK_NODE_NAME=testnode
fail() { echo "FAIL: $*"; exit 1; }

"$cli" set Alpha --text1 "one text" --counted1 abc --value1 7 || fail "set"
"$cli" set beta --text2 two || fail "set beta"
[ "$("$cli" list)" = $'Alpha\nbeta' ] || fail "list: $("$cli" list)"
"$cli" show alpha | grep -q '^text1: one text$' || fail "show"
[ "$("$cli" --json show alpha)" = '{"name": "alpha", "text1": "one text", "text2": "", "text3": "", "counted1": "abc", "counted2": "", "value1": 7, "value2": 0}' ] || fail "json"
out=$("$cli" show nothing 2>&1); rc=$?
[ $rc -eq 16 ] && grep -q 'status 16: The share does not exist.' <<<"$out" || fail "missing: $rc $out"
"$cli" delete beta || fail "delete"
[ "$("$cli" node)" = TESTNODE ] || fail "node"
[ "$("$cli" domain --set LAB)" = LAB ] || fail "domain"
[ "$("$cli" --json servers lab --add web1)" = '{"servers": ["TESTNODE", "web1"]}' ] || fail "servers"
[ "$("$cli" status 5)" = "The share name is not valid." ] || fail "status"
printf 'garbage' >"$dir/bad.db"
out=$(PEERLINK_STORE=$dir/bad.db "$cli" list 2>&1) && fail "corrupt store accepted"
grep -q "share store $dir/bad.db: file is not a database" <<<"$out" || fail "$out"
[ "$(cat "$dir/bad.db")" = garbage ] || fail "corrupt store changed"

# Global options after the subcommand; signed values.
[ "$("$cli" list --json)" = '{"shares": ["Alpha"]}' ] || fail "list --json: $("$cli" list --json)"
"$cli" set neg --value1 -1 --value2 -2147483648 || fail "negative values refused"
"$cli" show neg | grep -q '^value1: -1$' || fail "value1: $("$cli" show neg)"
"$cli" show neg | grep -q '^value2: -2147483648$' || fail "value2"
"$cli" delete neg
"$cli" set --help | grep -q 'signed 32-bit' || fail "set's options have no descriptions"
"$cli" lsit >/dev/null 2>&1; [ $? -eq 2 ] || fail "a usage mistake does not exit 2"
# Names with a line end or bytes that are not UTF-8 stay one name each, in both forms.
"$cli" set $'two\nlines' && "$cli" set $'bad\xff\xfe' || fail "odd names"
[ "$("$cli" list | wc -l)" -eq 3 ] || fail "plain list is ambiguous: $("$cli" list)"
"$cli" list | grep -qx 'two\\nlines' || fail "the line end is not escaped"
"$cli" list --json | python3 -c 'import json, sys; n = json.load(sys.stdin)["shares"]; assert len(n) == 3, n' \
  || fail "JSON: $("$cli" list --json)"
"$cli" delete $'two\nlines'; "$cli" delete $'bad\xff\xfe'
# A list longer than the library's block: the names delivered, then the status.
for k in $(seq 1 160); do printf -v n 'n%064d' "$k"; "$cli" set "$n" || fail "set $k"; done
out=$("$cli" list 2>"$dir/err"); rc=$?
[ $rc -eq 2 ] || fail "long list exits $rc"
[ "$(wc -l <<<"$out")" -ge 150 ] || fail "long list printed $(wc -l <<<"$out") names"
grep -q 'status 2' "$dir/err" || fail "long list: $(cat "$dir/err")"
# More servers than the library's list holds, and servers and domain of a corrupt store.
for k in $(seq 1 51); do "$cli" servers lab --add "srv$k" >/dev/null 2>&1; done
out=$("$cli" servers lab 2>&1); rc=$?
[ $rc -eq 234 ] && grep -q 'at most 50' <<<"$out" || fail "51 servers: $rc $out"
for cmd in "servers lab" domain; do
  out=$(PEERLINK_STORE=$dir/bad.db "$cli" $cmd 2>&1); rc=$?
  [ $rc -eq 22 ] || fail "$cmd on a corrupt store exits $rc: $out"
done
# A store in a folder that does not exist is an error naming it; nothing is created.
out=$(PEERLINK_STORE=$dir/no/such/shares.db "$cli" list 2>&1) && fail "missing folder accepted"
grep -q "the folder $dir/no/such does not exist" <<<"$out" || fail "$out"
[ ! -e "$dir/no" ] || fail "folders were created"
# The default store's folder is made under the data folder.
mkdir "$dir/home"
out=$(env -u PEERLINK_STORE XDG_DATA_HOME= HOME=$dir/home "$cli" list 2>&1) || fail "default store: $out"
[ -f "$dir/home/.local/share/peerlink/shares.db" ] || fail "no default store"
# Mistakes said as what they are.
out=$("$cli" frob 2>&1); [ $? -eq 2 ] && grep -q '"frob" is not a command' <<<"$out" || fail "frob: $out"
out=$("$cli" status abc 2>&1); [ $? -eq 2 ] && grep -q 'wants a number, not "abc"' <<<"$out" || fail "$out"
out=$("$cli" status 70000 2>&1); [ $? -eq 2 ] && grep -q 'too large: at most 65535' <<<"$out" || fail "$out"
out=$("$cli" status -5 2>&1); [ $? -eq 2 ] && grep -q 'status -5 is out of range' <<<"$out" || fail "$out"
[ "$("$cli" status 65535)" = "(no text for status 65535)" ] || fail "a status without a text"
out=$("$cli" domain --set "" 2>&1); [ $? -eq 2 ] && grep -q 'wants a domain name' <<<"$out" || fail "$out"
[ "$("$cli" show nosuch --json)" = '{"status": 16, "text": "The share does not exist."}' ] \
  || fail "JSON of a missing share: $("$cli" show nosuch --json)"
# A store that is a FIFO says so.
mkfifo "$dir/fifo.db"
out=$(PEERLINK_STORE=$dir/fifo.db "$cli" list 2>&1) && fail "FIFO store accepted"
grep -q "is a FIFO, not a store file" <<<"$out" || fail "$out"
# A store another user may only read: listed and shown; a change is refused with status 1.
if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null && runuser -u nobody -- test -x "$cli"; then
  mkdir "$dir/shared"
  PEERLINK_STORE=$dir/shared/shares.db "$cli" set Alpha --text1 "one text" || fail "shared store"
  chmod 755 "$dir" "$dir/shared" && chmod 444 "$dir/shared/shares.db"
  as() { runuser -u nobody -- env PEERLINK_STORE="$dir/shared/shares.db" "$cli" "$@"; }
  [ "$(as list)" = Alpha ] || fail "read-only list: $(as list 2>&1)"
  as show alpha | grep -q '^text1: one text$' || fail "read-only show: $(as show alpha 2>&1)"
  out=$(as set Gamma 2>&1); rc=$?
  [ $rc -eq 1 ] && grep -q 'may only be read' <<<"$out" || fail "read-only set: $rc $out"
  echo "read-only store checked as another user"
fi
echo ok
