#!/usr/bin/env bash
# The per-node wrapper of the Windows ZIP files (windows/zibrel-node1.cmd),
# run by cmd.exe under wine with a sample node's folder, its EXTUSER and the
# build's zibrel.exe put in for the example's (the drive mapping stays): started from another drive,
# it enters the node's folder, runs zibrel.exe there with its argument and
# hands zibrel.exe's exit code back, whatever it is; a node folder that is
# not there stops it with 99.
#
#   node_wrapper.sh WRAPPER WINDOWS_BUILD EMULATOR...
set -euo pipefail
wrapper=$1
build=$(cd "$2" && pwd)
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A path as wine's drive Z: (the Linux root) shows it.
windows_path() {
  local path=$1
  echo "Z:${path//\//\\}"
}

"${emulator[@]}" "$build/zibrel-mknode.exe" "$work/node" > /dev/null

# The example with the test's folders in place of its own, CR LF as the ZIP
# holds it; the rest of it as it is.
wrapper_for() {
  local node=$1 out=$2 text
  text=$(cat "$wrapper")
  for example in 'D:\BBS\C\PCB\NODE1' 'C:\PCB\MAIN\EXTUSER' 'C:\ZIBREL\ZIBREL.EXE'; do
    [[ $text == *"$example"* ]] || { echo "the wrapper no longer names $example"; exit 1; }
  done
  text=${text//'D:\BBS\C\PCB\NODE1'/"$(windows_path "$node")"}
  # EXTUSER is read to 32 characters: the node's own, by its relative name.
  text=${text//'C:\PCB\MAIN\EXTUSER'/EXTUSER}
  text=${text//'C:\ZIBREL\ZIBREL.EXE'/"$(windows_path "$build/zibrel.exe")"}
  printf '%s\n' "$text" | sed 's/$/\r/' > "$out"
}
wrapper_for "$work/node" "$work/node1.cmd"
wrapper_for "$work/no-such-node" "$work/missing.cmd"

# From drive C: (wine's drive_c), so that only CD /D reaches the node.
start=${WINEPREFIX:-$HOME/.wine}/drive_c
[ -d "$start" ] || start=$work
failed=0
expect() {  # CODE WRAPPER ARGUMENT: the wrapper's exit code
  local want=$1 cmd=$2 code=0
  shift 2
  (cd "$start" && "${emulator[@]}" cmd /c "$(windows_path "$cmd")" "$@" > "$work/out" 2>&1) || code=$?
  if [ "$code" != "$want" ]; then
    echo "FAILED: $(basename "$cmd") $*: exit code $code, wanted $want; it printed:"
    tr -d '\r' < "$work/out"
    failed=1
  else
    echo "$(basename "$cmd") $*: exit code $code"
  fi
}

expect 0 "$work/node1.cmd" MYDOOR
[ -f "$work/node/USERS.SYS" ] || { echo "FAILED: no USERS.SYS in the node after the wrapper's zibrel.exe MYDOOR"; failed=1; }
(cd "$work/node" && "${emulator[@]}" "$build/zibrel-fakedoor.exe" --security 30 --updated > /dev/null) || failed=1
expect 0 "$work/node1.cmd" /R
expect 1 "$work/node1.cmd" /X  # zibrel.exe's usage text
rm "$work/node/PCBOARD.SYS"
expect 99 "$work/node1.cmd" MYDOOR  # zibrel.exe's own 99: no caller online
expect 99 "$work/missing.cmd" MYDOOR
exit "$failed"
