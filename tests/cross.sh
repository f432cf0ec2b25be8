#!/bin/sh
# Runs a foreign build of octmend under an emulator on the cases where the
# platform could make a difference, and compares standard output, standard
# error and exit status with the native build's.
# Usage: cross.sh NATIVE FOREIGN RUNNER [RUNNER-ARGS...]
#   e.g. cross.sh build/octmend build-win/octmend.exe wine
#        cross.sh build/octmend build-s390x/octmend qemu-s390x
#        cross.sh build/octmend build-aarch64/octmend qemu-aarch64
set -u
native=$1 foreign=$2
shift 2
tmp=$(mktemp -d)
failed=0 passed=0

# wine tells on standard error of every part of Windows that it lacks,
# which is no output of octmend's.
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG

# Without a prefix of the caller's, wine would make one in ~/.wine and
# leave it there; this one lives and goes with the temporary folder, once
# its server, which holds it open, has stopped.
own_prefix=no
case $1 in
wine*)
    if [ -z "${WINEPREFIX:-}" ]; then
        WINEPREFIX=$tmp/wine own_prefix=yes
        export WINEPREFIX
    fi
    ;;
esac
cleanup() {
    if [ $own_prefix = yes ]; then
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# The first run under wine sets up its prefix and talks about it.
"$@" "$foreign" -7 </dev/null >/dev/null 2>&1

# One run of the foreign build, and whether it matched the native one.
# Standard error keeps the platform's own line ends.
foreign_matches() {
    "$RUNNER_CMD" "$foreign" "$@" <"$input" >"$tmp/got.out" 2>"$tmp/got.err"
    got=$?
    tr -d '\r' <"$tmp/got.err" >"$tmp/got.err.lf"
    [ "$got" = "$want" ] && cmp -s "$tmp/want.out" "$tmp/got.out" && cmp -s "$tmp/want.err" "$tmp/got.err.lf"
}

# name, argument(s), input file.  A case that fails is run once more:
# wine now and then ends a run with status 1 and no output of the
# program's at all, which a second run does not repeat, where a fault of
# octmend's fails both.
check() {
    name=$1 input=$2
    shift 2
    "$native" "$@" <"$input" >"$tmp/want.out" 2>"$tmp/want.err"
    want=$?
    if foreign_matches "$@"; then
        passed=$((passed + 1))
    elif foreign_matches "$@"; then
        passed=$((passed + 1))
        echo "passed on a second run: $name ($*)"
    else
        failed=$((failed + 1))
        echo "FAILED: $name ($*): status $got, want $want"
        cmp "$tmp/want.out" "$tmp/got.out" | head -n 3
        diff "$tmp/want.err" "$tmp/got.err.lf" | head -n 5
    fi
}

RUNNER_CMD=$tmp/runner
printf '#!/bin/sh\nexec %s "$@"\n' "$*" >"$RUNNER_CMD"
chmod +x "$RUNNER_CMD"

printf 'a\r\nb\rc\nd\032e\r\n\032' >"$tmp/lines"
i=0
while [ $i -lt 256 ]; do printf '\\%03o' $i; i=$((i + 1)); done >"$tmp/all.7"
"$native" -8 <"$tmp/all.7" >"$tmp/all" 2>/dev/null
cat "$tmp/all" "$tmp/all" >"$tmp/all2"
printf '\\x41\\1234\\x4g\\\\101\\x\\101\\400\\777\\' >"$tmp/escapes"
head -c 3000000 /dev/urandom >"$tmp/random"
tr -d '\\' <"$tmp/random" >"$tmp/random.nobs"
# Plain through and through, so that whole buffers go out unchanged.
tr -d '\\\200-\377' <"$tmp/random" >"$tmp/plain"
"$native" -7 <"$tmp/random.nobs" >"$tmp/random.7"
# An 8-bit byte every hundred bytes or so, so that blocks are copied and
# patched rather than expanded whole.
tr 'a' '\351' <"$tmp/plain" >"$tmp/sparse"
"$native" -7 <"$tmp/sparse" >"$tmp/sparse.7"
: >"$tmp/empty"

for d in -7 -8; do
    check "CR LF, lone CR and LF, 0x1A" "$tmp/lines" $d
    check "every byte value" "$tmp/all2" $d
    check "empty input" "$tmp/empty" $d
    check "random bytes" "$tmp/random" $d
    check "plain bytes only" "$tmp/plain" $d
    check "sparse 8-bit bytes" "$tmp/sparse" $d
done
check "escaped sparse 8-bit bytes" "$tmp/sparse.7" -8
check "every escape" "$tmp/all.7" -8
check "escapes and failed escapes" "$tmp/escapes" -8
check "escaped random bytes" "$tmp/random.7" -8
check "no argument" "$tmp/lines"
check "unknown argument" "$tmp/lines" -9
check "two arguments" "$tmp/lines" -7 -7

# A file that is both the input and where the output or the warnings go
# would be read back without end: refused, and left as it was but for the
# refusal itself where that is appended to the file.  Windows cannot say
# whether a descriptor appends, and writes nothing to a standard error
# that is the input's file.
printf 'caf\351\n' >"$tmp/text"
case $foreign in
*.exe) appends_known=no ;;
*) appends_known=yes ;;
esac
refused() { # name, stream, argument, redirection of the file
    cp "$tmp/text" "$tmp/own"
    case $4 in
    out) timeout 60 "$RUNNER_CMD" "$foreign" "$3" <"$tmp/own" >>"$tmp/own" 2>"$tmp/own.err" ;;
    err) timeout 60 "$RUNNER_CMD" "$foreign" "$3" <"$tmp/own" 2>>"$tmp/own" >/dev/null ;;
    over) timeout 60 "$RUNNER_CMD" "$foreign" "$3" <"$tmp/own" 2<>"$tmp/own" >/dev/null ;;
    esac
    got=$?
    msg="octmend: error: standard input is the file that standard $2 writes to"
    : >"$tmp/own.got.err"
    : >"$tmp/own.want.err"
    cp "$tmp/text" "$tmp/own.want"
    if [ "$4" = out ]; then
        tr -d '\r' <"$tmp/own.err" >"$tmp/own.got.err"
        echo "$msg" >"$tmp/own.want.err"
    elif [ "$4" = err ] && [ $appends_known = yes ]; then
        echo "$msg" >>"$tmp/own.want"
    fi
    tr -d '\r' <"$tmp/own" >"$tmp/own.got"
    if [ "$got" = 2 ] && cmp -s "$tmp/own.want" "$tmp/own.got" && cmp -s "$tmp/own.want.err" "$tmp/own.got.err"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $1: status $got, want 2; the file is $(wc -c <"$tmp/own") bytes"
    fi
}
refused "-7 < f >> f" output -7 out
refused "-8 < f >> f" output -8 out
refused "-8 < f 2>> f" error -8 err
refused "-8 < f 2<> f" error -8 over

echo "cross ($foreign under $*): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
