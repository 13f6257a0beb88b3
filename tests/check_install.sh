#!/usr/bin/env bash
# Installs the build into a fresh prefix, compiles the example program against it with
# pkg-config only and runs it, then runs the installed programs themselves.
set -euo pipefail
build=$1 example=$2 extra=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
cc $extra -o "$prefix/example" "$example" $(pkg-config --cflags --libs linepane peerlink) -ldl
# Under the address sanitizer dlopen is called from the sanitizer's run time, whose run path
# is not the program's: the prefix's library folder is named for that case.
libs=""
[[ "$extra" == *sanitize* ]] && libs="$prefix/lib"
out=$(LD_LIBRARY_PATH=$libs "$prefix/example" "one two three")
echo "$out"
grep -q 'WORD("one two three", 2) = "two"' <<<"$out"
grep -q 'LASTOC("one two three", "o") = 7' <<<"$out"
grep -q 'PEERLINK LIBMAIN = 1' <<<"$out"

# The headers are in a folder of their own.
[ -f "$prefix/include/linepane/linepane.h" ] && [ -f "$prefix/include/linepane/peerlink.h" ]
# Each library is installed under its versioned name, with its soname.
for lib in linepane peerlink vbhost w16; do
  readelf -d "$prefix/lib/lib$lib.so" | grep -q "SONAME.*lib$lib.so.[0-9]"
done

# The installed programs find their libraries from bin/, with no help from the environment.
unset LD_LIBRARY_PATH
printf 'one\r\ntwo\r\n' >"$prefix/a.txt"
"$prefix/bin/linepane-snap" "$prefix/a.txt" -o "$prefix/a.png"
head -c 4 "$prefix/a.png" | od -An -c | grep -q 'P   N   G'
PEERLINK_STORE="$prefix/shares.db" PEERLINK_NODE_NAME=box "$prefix/bin/peerlink" node | grep -q BOX
"$prefix/bin/linepane-view" --version | grep -q 'linepane-view'
echo "installed programs run"
