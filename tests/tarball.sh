#!/bin/sh
# Makes the source tarball and holds its contents to the files that git
# tracks at that moment: no .git, no build folder, nothing left over, not
# even a file made since the build was configured.
# Usage: tarball.sh SOURCE_DIR BUILD_DIR NAME
set -eu
top=$1 build=$2 name=$3
tmp=$(mktemp -d)
stray="$top/stray-file-$$"
trap 'rm -rf "$tmp" "$stray"' EXIT
fail() { echo "tarball: $*" >&2; exit 1; }

echo "not tracked" >"$stray"
cmake --build "$build" --target package_source >/dev/null
[ -f "$build/$name.tar.gz" ] || fail "package_source made no $name.tar.gz"
tar -tzf "$build/$name.tar.gz" | grep -v '/$' | sed "s|^$name/||" | sort >"$tmp/packed"
git -C "$top" ls-files | sort >"$tmp/tracked"
if ! cmp -s "$tmp/packed" "$tmp/tracked"; then
    diff "$tmp/tracked" "$tmp/packed" | head -n 20
    fail "$name.tar.gz does not hold exactly the tracked files"
fi
echo "tarball: $name.tar.gz holds the $(wc -l <"$tmp/tracked") tracked files"
