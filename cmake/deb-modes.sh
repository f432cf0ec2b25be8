#!/bin/sh
# Gives each member of the ar archive $1 the mode 100644 in its header: 60
# bytes a member, the mode 8 of them from byte 40, the size 10 from byte 48,
# and the member itself after it, padded to an even length.
set -eu
deb=$1
size=$(wc -c <"$deb")
at=8
while [ "$at" -lt "$size" ]; do
    printf '100644  ' | dd of="$deb" bs=1 seek=$((at + 40)) conv=notrunc status=none
    length=$(dd if="$deb" bs=1 skip=$((at + 48)) count=10 status=none | tr -d ' ')
    at=$((at + 60 + length + length % 2))
done
