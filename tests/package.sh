#!/bin/sh
# Installs the build into a temporary prefix and packs it as a .deb, then
# runs the octmend that each of them holds on a sample.
# Usage: package.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "package: $*" >&2; exit 1; }

try() {
    [ "$(printf 'caf\351\n' | "$1" -7)" = 'caf\351' ] || fail "$1 -7 gives a wrong result"
    [ "$(printf 'caf\\351\n' | "$1" -8 | od -An -tx1 | tr -d ' \n')" = '636166e90a' ] ||
        fail "$1 -8 gives a wrong result"
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[ -x "$tmp/prefix/bin/octmend" ] || fail "no bin/octmend in the install prefix"
[ -f "$tmp/prefix/share/man/man1/octmend.1" ] || fail "no share/man/man1/octmend.1 in the install prefix"
try "$tmp/prefix/bin/octmend"

(cd "$build" && cpack -G DEB -B "$tmp/deb" >/dev/null)
set -- "$tmp"/deb/octmend_*.deb
[ -f "$1" ] || fail "cpack made no .deb"
[ "$(dpkg-deb -f "$1" Package)" = octmend ] || fail "wrong package name"
[ "$(dpkg-deb -f "$1" Section)" = utils ] || fail "wrong section"
dpkg-deb -x "$1" "$tmp/root"
[ -f "$tmp/root/usr/share/man/man1/octmend.1" ] || fail "no manual page in the package"
try "$tmp/root/usr/bin/octmend"
echo "package: install prefix and $(basename "$1") are complete and work"
