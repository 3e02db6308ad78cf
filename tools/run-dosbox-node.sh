#!/bin/bash
# The DOSBox tour: a whole door cycle on a sample node whose door batch file
# runs under DOSBox, headless, with zibrel on the Linux side.
#
#   tools/run-dosbox-node.sh [BUILD_DIR]     (default: build)
#
# zibrel-mknode writes the node into BUILD_DIR/dosbox-node/c/PCB/NODE1
# (replacing an earlier one), zibrel-bridge is started for it, and DOSBox
# runs the node's door batch file: ZIBREL MYDOOR, FAKEDOOR (a stand-in for
# the door) and ZIBREL /R, where ZIBREL is ZIBREL.COM, the DOS side that
# hands each run to the bridge. The tour shows the console as DOS showed it,
# the bridge's log and zibrel-inspect of the caller's records after, then
# stops the bridge. Exits 0 only when the cycle wrote the door's changes back.
#
# Installed with the package (/usr/share/doc/zibrel/examples), it takes the
# programs from the PATH and the DOS programs from the package's
# share/zibrel/dos beside them (/usr/share/zibrel/dos), and
# writes the node into a new directory under ${TMPDIR:-/tmp}.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
programs="zibrel zibrel-mknode zibrel-inspect zibrel-bridge"

if [ $# -gt 0 ] || { [ -f "$top/CMakeLists.txt" ] && [ -f "$top/tools/run-dosbox-node.sh" ]; }; then
  build=$(cd "${1:-$top/build}" 2>/dev/null && pwd) || {
    echo "No build directory ${1:-$top/build}: build first (cmake -S . -B build && cmake --build build --parallel \"\$(nproc)\")."
    exit 1
  }
  for program in $programs dos/ZIBREL.COM dos/FAKEDOOR.COM; do
    if [ ! -f "$build/$program" ]; then
      echo "$build/$program is missing: build first (cmake --build ${1:-build} --parallel \"\$(nproc)\"; the DOS programs need bcc: tools/install-deps.sh)."
      exit 1
    fi
  done
  bin=$build
  dos=$build/dos
  work=$build/dosbox-node
else
  for program in $programs; do
    command -v "$program" >/dev/null || { echo "$program is not on the PATH: install the zibrel package."; exit 1; }
  done
  bin=$(dirname "$(command -v zibrel)")
  dos=$(cd "$bin/../share/zibrel/dos" 2>/dev/null && pwd) || {
    echo "No ZIBREL.COM beside $bin/zibrel (in $bin/../share/zibrel/dos): install the zibrel package."
    exit 1
  }
  work=$(mktemp -d "${TMPDIR:-/tmp}/zibrel-dosbox-tour.XXXXXX") || exit 1
fi
if ! command -v dosbox >/dev/null; then
  echo "dosbox is not installed: tools/install-deps.sh --dev installs it (or apt-get install dosbox)."
  exit 1
fi

# zibrel writes DOS console lines: CR LF endings, NUL-padded names, and its
# banner in code page 437.
from_dos() {
  tr -d '\r' | tr '\0' ' ' | { iconv -f CP437 -t UTF-8 2>/dev/null || cat; }
}

say() {
  echo
  local mark="::"
  for line in "$@"; do
    echo "$mark $line"
    mark="  "
  done
}

# DOS text files: CR LF line ends.
write_dos() {
  sed 's/$/\r/' > "$1"
}

rm -rf "$work"
node="$work/c/PCB/NODE1"
spool="$work/spool/node1"
mkdir -p "$node" "$work/c/ZIBREL" "$spool" "$work/home" || exit 1
echo "The programs: $bin; the DOS programs: $dos"

say "zibrel-mknode writes a sample node into C:\\PCB\\NODE1 of the DOS drive C:" \
    "($work/c), and ZIBREL.COM and FAKEDOOR.COM go into C:\\ZIBREL."
"$bin/zibrel-mknode" "$node" || exit 1
cp "$dos/ZIBREL.COM" "$dos/FAKEDOOR.COM" "$work/c/ZIBREL/" || exit 1
cp "$node/USERS" "$work/USERS.before"

say "zibrel-bridge serves the node: its configuration names the spool directory" \
    "(drive S: in DOSBox), the node directory and the drive mapping."
cat > "$work/bridge.conf" <<CONF
zibrel = $bin/zibrel
ZIBREL_DRIVE_C = $work/c

[node 1]
spool = $spool
directory = $node
CONF
cat "$work/bridge.conf"
"$bin/zibrel-bridge" --config "$work/bridge.conf" 2> "$work/bridge.log" &
bridge=$!
trap 'kill "$bridge" 2>/dev/null' EXIT

say "The node's door batch file, as the sysop writes it for DOS:"
write_dos "$node/DOOR.BAT" <<'BAT'
@ECHO OFF
ZIBREL MYDOOR
IF ERRORLEVEL 1 GOTO END
FAKEDOOR /CALLS /CITY:SPRINGFIELD_IL /LASTREAD:45:321 /TPA:4:99 /UPDATED
ZIBREL /R
IF ERRORLEVEL 1 GOTO END
ECHO WRITTEN BACK> DONE.TXT
:END
BAT
from_dos < "$node/DOOR.BAT"

say "DOSBox runs it, headless, from this [autoexec] (its console goes into CONSOLE.TXT):"
write_dos "$work/dosbox.conf" <<CONF
[autoexec]
mount c $work/c
mount s $spool
c:
SET ZIBREL_SPOOL=S:\\
SET PATH=C:\\ZIBREL;Z:\\
cd \\PCB\\NODE1
COMMAND /C DOOR.BAT > CONSOLE.TXT
exit
CONF
from_dos < "$work/dosbox.conf"
HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
  dosbox -noconsole -conf "$work/dosbox.conf" > "$work/dosbox.out" 2>&1
code=$?
[ "$code" -eq 0 ] || echo "(dosbox exited with $code; its output is in $work/dosbox.out)"

say "The console, as DOS showed it:"
from_dos < "$node/CONSOLE.TXT" 2>/dev/null || echo "(no console: see $work/dosbox.out)"

say "The bridge's log: one line a run."
kill "$bridge" 2>/dev/null
wait "$bridge" 2>/dev/null
trap - EXIT
cat "$work/bridge.log"

say "zibrel-inspect shows the caller's records as they are now."
(cd "$node" && "$bin/zibrel-inspect" | from_dos)

if [ -f "$node/DONE.TXT" ] && ! cmp -s "$work/USERS.before" "$node/USERS"; then
  say "Done: the door's changes were written back. The node stays in $node."
  exit 0
fi
say "The cycle did not write back: see the console above and $work/bridge.log."
exit 1
