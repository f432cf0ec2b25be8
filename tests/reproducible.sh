#!/bin/sh
# Two builds of the same commit, in two folders and at two times, must give
# the same binary, .deb and source tarball, byte for byte, as distributions
# and users who check a release expect.  The .deb takes its dates from the
# changelog here, SOURCE_DATE_EPOCH being unset.
# Usage: reproducible.sh SOURCE_DIR
set -eu
top=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "reproducible: $*" >&2; exit 1; }
git -C "$top" rev-parse --git-dir >/dev/null 2>&1 || {
    echo "reproducible: $top is not a git checkout: nothing to build twice"
    exit 77
}

n=0
for src in "$tmp/a" "$tmp/another/folder"; do
    n=$((n + 1))
    git clone -q "$top" "$src"
    # The second build comes later, with every file newer,
    if [ $n = 2 ]; then
        sleep 2
        find "$src" -exec touch {} +
    fi
    # and under a umask that leaves out the group and the world.
    (
        [ $n = 1 ] || umask 077
        env -u SOURCE_DATE_EPOCH cmake -S "$src" -B "$src/build" -DBUILD_TESTING=OFF >/dev/null
        env -u SOURCE_DATE_EPOCH cmake --build "$src/build" >/dev/null
        cd "$src/build" && env -u SOURCE_DATE_EPOCH cpack -G DEB >/dev/null
    )
    env -u SOURCE_DATE_EPOCH cmake --build "$src/build" --target package_source >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "no source tarball"; }
done
for f in octmend "$(cd "$tmp/a/build" && echo octmend_*.deb)" "$(cd "$tmp/a/build" && echo octmend-*.tar.gz)"; do
    [ -f "$tmp/a/build/$f" ] || fail "the build made no $f"
    cmp "$tmp/a/build/$f" "$tmp/another/folder/build/$f" || fail "$f differs between the two builds"
    echo "reproducible: $f is the same in both builds, $(sha256sum <"$tmp/a/build/$f" | cut -c1-16)"
done
