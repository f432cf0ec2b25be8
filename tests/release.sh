#!/bin/sh
# The version is set once, in CMakeLists.txt; the changelog's latest entry
# must be for it, and the manual page must carry that entry's date and the
# version.
# Usage: release.sh SOURCE_DIR VERSION
set -eu
top=$1 version=$2
fail() { echo "release: $*" >&2; exit 1; }

head -n 1 "$top/doc/changelog" | grep -q "^octmend ($version) " ||
    fail "doc/changelog does not begin with an entry for $version"
# " -- Name <address>  Tue, 22 Dec 2026 12:00:00 +0000"
set -- $(grep -m 1 '^ -- ' "$top/doc/changelog" | sed 's/.*>  [A-Z][a-z][a-z], //')
day=$1 month=$2 year=$3
# ".Dd December 22, 2026"
set -- $(sed -n 's/^\.Dd //p' "$top/doc/octmend.1" | tr -d ,)
[ "${1%"${1#???}"}" = "$month" ] && [ "$2" = "$((day + 0))" ] && [ "$3" = "$year" ] ||
    fail "the manual page is dated $*, the changelog entry for $version $day $month $year"
grep -qx "\.Os octmend $version" "$top/doc/octmend.1" || fail "the manual page's .Os does not name octmend $version"
echo "release: $version, dated $day $month $year in the changelog and the manual page"
