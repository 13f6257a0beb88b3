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
echo ok
