#!/usr/bin/env bash
# Runs build/zibrel on a copy of the sample node that ships in sample/:
# the node directory (PCBOARD.DAT, PCBOARD.SYS) and drive C: with the host's
# user files. The copy lives in a temporary directory, so the sample stays
# as it is.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
zibrel="$top/build/zibrel"
work=$(mktemp -d "${TMPDIR:-/tmp}/zibrel-sample-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$top/sample/." "$work/"
export ZIBREL_DRIVE_C="$work/drive-c"
cd "$work/node" || exit 1

run() {
  echo "\$ zibrel $*"
  "$zibrel" "$@"
  echo "(exit code $?)"
  echo
}

run
run MYDOOR
