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

# A CMake project outside finds the prefix with find_package and links its targets.
cmake -S "$(dirname "$0")/callers/cmake_project" -B "$prefix/outside" -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXAMPLE_SOURCE="$example" -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build "$prefix/outside" >/dev/null
LD_LIBRARY_PATH=$libs "$prefix/outside/example" "one two three" | grep -q 'PEERLINK LIBMAIN = 1'
echo "a CMake project links linepane::linepane"

# What a desktop needs: the entry, which opens plain text and takes files; the icon, scalable
# and in sizes; AppStream metadata; man pages that render; bash completions.
share=$prefix/share
desktop-file-validate "$share/applications/linepane-view.desktop"
grep -q '^MimeType=.*text/plain;' "$share/applications/linepane-view.desktop"
grep -q '^Exec=linepane-view %F$' "$share/applications/linepane-view.desktop"
[ -f "$share/icons/hicolor/scalable/apps/linepane-view.svg" ]
for size in 16 32 48 128 256; do
  head -c 4 "$share/icons/hicolor/${size}x$size/apps/linepane-view.png" | od -An -c | grep -q 'P   N   G'
done
appstreamcli validate --no-net "$share/metainfo/org.linepane.view.metainfo.xml" >/dev/null
for page in linepane-view linepane-snap peerlink; do
  MANWIDTH=80 man -l "$share/man/man1/$page.1" 2>/dev/null | grep -q "^NAME"
  [ -f "$share/bash-completion/completions/$page" ]
  bash -n "$share/bash-completion/completions/$page"
done
echo "desktop entry, icon, metadata, man pages and completions are installed"
