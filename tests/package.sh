#!/bin/sh
# Installs the build into a temporary prefix and packs it as a .deb, then
# runs the octmend that each of them holds on a sample and looks for the
# manual and the documents that a distribution needs.  Where lintian is
# installed, it must find nothing wrong with the package.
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

# usr/share holds the manual and the documents, each compressed for good.
documents() {
    for f in man/man1/octmend.1.gz doc/octmend/copyright doc/octmend/changelog.gz; do
        [ -f "$1/$f" ] || fail "no $f in $1"
    done
    gzip -t "$1/man/man1/octmend.1.gz" "$1/doc/octmend/changelog.gz" || fail "a compressed file is damaged"
    grep -q '^License: MIT$' "$1/doc/octmend/copyright" || fail "the copyright file names no MIT licence"
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[ -x "$tmp/prefix/bin/octmend" ] || fail "no bin/octmend in the install prefix"
documents "$tmp/prefix/share"
try "$tmp/prefix/bin/octmend"
# The README's way to remove it leaves nothing of it behind.
xargs rm -f <"$build/install_manifest.txt"
rmdir "$tmp/prefix/share/doc/octmend"
left=$(find "$tmp/prefix" -type f -o -name '*octmend*')
[ -z "$left" ] || fail "removed by the manifest, the install leaves $left"

(cd "$build" && cpack -G DEB -B "$tmp/deb" >/dev/null)
set -- "$tmp"/deb/octmend_*.deb
[ -f "$1" ] || fail "cpack made no .deb"
[ "$(dpkg-deb -f "$1" Package)" = octmend ] || fail "wrong package name"
[ "$(dpkg-deb -f "$1" Section)" = utils ] || fail "wrong section"
dpkg-deb -x "$1" "$tmp/root"
documents "$tmp/root/usr/share"
try "$tmp/root/usr/bin/octmend"

# Every error and warning counts, and so do the hardening tags, which
# lintian gives only as information.
if command -v lintian >/dev/null 2>&1; then
    lintian --pedantic -I "$1" 2>/dev/null >"$tmp/lintian" || true
    if grep -E '^[EW]: |hardening-no-(pie|relro|bindnow)' "$tmp/lintian"; then
        fail "lintian finds fault with $(basename "$1")"
    fi
    echo "package: lintian: $(grep -c . "$tmp/lintian") tags, none of them an error or a warning"
fi
echo "package: install prefix and $(basename "$1") are complete and work"
