#!/usr/bin/env bash
# Installs the build into a fresh prefix, compiles the example program against it with
# pkg-config only, and runs it.
set -euo pipefail
build=$1 example=$2 extra=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
cc $extra -o "$prefix/example" "$example" $(pkg-config --cflags --libs linepane peerlink) -ldl
out=$("$prefix/example" "one two three")
echo "$out"
grep -q 'WORD("one two three", 2) = "two"' <<<"$out"
grep -q 'LASTOC("one two three", "o") = 7' <<<"$out"
grep -q 'PEERLINK LIBMAIN = 1' <<<"$out"
