#!/bin/sh
# Makes NAME.tar.gz, whose files lie in the folder NAME, from the files that
# git tracks in SOURCE_DIR as they are now.
# Usage: tarball.sh SOURCE_DIR NAME   (NAME a path without .tar.gz)
set -eu
top=$1 out=$2
command -v git >/dev/null 2>&1 && git -C "$top" rev-parse --git-dir >/dev/null 2>&1 || {
    echo "package_source: $top is not a git checkout, so what it tracks is not known" >&2
    exit 1
}
# A commit of the tracked files as they are, where any has changed; a
# clean checkout is its commit itself.  Files that were only touched are
# not changed, once git has looked at them again.  The commit made for the
# changes is dated as the one they were made on, so that the tarball is
# too, and the same changes give the same tarball.
git -C "$top" update-index -q --refresh >/dev/null 2>&1 || :
tree=$(GIT_COMMITTER_DATE=$(git -C "$top" log -1 --format=%cI HEAD) git -C "$top" stash create)
git -C "$top" -c tar.umask=0022 archive --format=tar --prefix="$(basename "$out")/" "${tree:-HEAD}" | gzip -9n >"$out.tar.gz.new"
mv "$out.tar.gz.new" "$out.tar.gz"
echo "package_source: $out.tar.gz"
