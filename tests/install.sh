#!/bin/sh
# Builds the program alone, as the README's first command does, without
# the tests, and installs it: the install must hold the manual page and the
# documents too, and its manifest must list them, so that the README's way
# to remove them takes them all.
# Usage: install.sh SOURCE_DIR
set -eu
top=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

cmake -S "$top" -B "$tmp/build" -DBUILD_TESTING=OFF >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "configure fails"; }
cmake --build "$tmp/build" --target octmend >"$tmp/log" 2>&1 || { tail -n 20 "$tmp/log"; fail "the build fails"; }
cmake --install "$tmp/build" --prefix "$tmp/prefix" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "the install fails"; }
for f in bin/octmend share/man/man1/octmend.1.gz share/doc/octmend/copyright share/doc/octmend/changelog.gz; do
    [ -f "$tmp/prefix/$f" ] || fail "no $f in the prefix"
    grep -qx "$tmp/prefix/$f" "$tmp/build/install_manifest.txt" || fail "install_manifest.txt does not list $f"
done
[ "$(printf 'caf\351\n' | "$tmp/prefix/bin/octmend" -7)" = 'caf\351' ] || fail "the installed octmend converts wrongly"
echo "install: the program built alone installs with its manual page and documents, all in the manifest"
