#!/bin/sh
# Configures and builds the source as on a machine without GoogleTest:
# configure must say in one line that the tests are off and what to
# install, the build and a conversion must work, and the README's test
# command must fail with a message that says why, not pass on no tests.
# Usage: no_googletest.sh SOURCE_DIR
set -eu
top=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "no_googletest: $*" >&2; exit 1; }

cmake -S "$top" -B "$tmp/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$tmp/configure" 2>&1 ||
    { cat "$tmp/configure"; fail "configure fails without GoogleTest"; }
grep -qx -- '-- Tests are off: GoogleTest was not found (on Debian: apt-get install libgtest-dev)' "$tmp/configure" ||
    { cat "$tmp/configure"; fail "configure does not say that the tests are off"; }
cmake --build "$tmp/build" >"$tmp/build.log" 2>&1 || { tail -n 20 "$tmp/build.log"; fail "the build fails"; }
[ "$(printf 'caf\351\n' | "$tmp/build/octmend" -7)" = 'caf\351' ] || fail "the conversion is wrong"
if ctest --test-dir "$tmp/build" --output-on-failure --no-tests=error >"$tmp/ctest" 2>&1; then
    fail "the test command passes without tests"
fi
grep -q 'the tests are off: GoogleTest was not found' "$tmp/ctest" ||
    { cat "$tmp/ctest"; fail "the test command does not say why it fails"; }
echo "no_googletest: configure, build and conversion work; the test command fails and says why"
