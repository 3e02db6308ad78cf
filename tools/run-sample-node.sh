#!/usr/bin/env bash
# Runs build/zibrel through a whole door cycle on a copy of the sample node
# in sample/ (the node directory with PCBOARD.DAT and PCBOARD.SYS, and drive
# C: with the host's USERS, EXTUSER and USERS.INF). The copy lives in a
# temporary directory, so the sample stays as it is.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
zibrel="$top/build/zibrel"
work=$(mktemp -d "${TMPDIR:-/tmp}/zibrel-sample-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$top/sample/." "$work/"
export ZIBREL_DRIVE_C="$work/drive-c"
export EXTUSER='C:\PCB\MAIN\EXTUSER'
users="$work/drive-c/PCB/MAIN/USERS"
cd "$work/node" || exit 1

run() {
  echo "\$ zibrel $*"
  "$zibrel" "$@" | tr -d '\r' | tr '\0' ' '
  echo "(exit code ${PIPESTATUS[0]})"
  echo
}

# Bytes from an offset of a file, as characters.
show() { dd if="$1" bs=1 skip="$2" count="$3" status=none | tr '\0' '.'; echo; }
# Overwrites bytes of a file in place, the way a door edits USERS.SYS.
poke() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

run
run MYDOOR
echo "USERS.SYS: $(stat -c %s USERS.SYS) bytes; the caller's name and city in it:"
show USERS.SYS 40 26
show USERS.SYS 66 25
echo
echo "A door changes the city and marks USERS.SYS updated."
poke USERS.SYS 66 'SPRINGFIELD, IL\0'
poke USERS.SYS 39 '\001'
echo
run /R
echo "The caller's USERS record now holds the city:"
show "$users" $((400 + 25)) 24
