#!/usr/bin/env bash
# The per-node wrapper of the Windows ZIP files (windows/zibrel-node1.cmd),
# run by cmd.exe under wine with a sample node's folder, its EXTUSER and the
# build's zibrel.exe put in for the example's (the drive mapping stays): started from another drive,
# it enters the node's folder, runs zibrel.exe there with its argument and
# hands zibrel.exe's exit code back, whatever it is; a node folder that is
# not there stops it with 99. The door's batch file of README-windows.txt
# that CALLs it runs a whole door cycle; without CALL it would end after the
# wrapper, the door never run.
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
# The door's batch file of README-windows.txt, which calls the wrapper with
# CALL, the test door in place of the door: the whole cycle runs and the
# door's change is written back. Without CALL the batch file ends after the
# wrapper: the door never runs and nothing is written back.
readme=$(dirname "$wrapper")/README-windows.txt
door_batch() {  # OUT SECURITY [without-call]
  local out=$1 level=$2 text
  text=$(awk '/calls the wrapper in place of zibrel.exe/ { found = 1 }
              found && /^    / { print; inside = 1; next }
              inside { exit }' "$readme" | sed 's/^    //')
  for example in 'CALL C:\ZIBREL\NODE1.CMD MYDOOR' 'CALL C:\ZIBREL\NODE1.CMD /R' 'MYDOOR.EXE'; do
    [[ $text == *"$example"* ]] || { echo "README-windows.txt's door batch file no longer has $example"; exit 1; }
  done
  text=${text//'C:\ZIBREL\NODE1.CMD'/"$(windows_path "$work/node1.cmd")"}
  text=${text//'MYDOOR.EXE'/"$(windows_path "$build/zibrel-fakedoor.exe") --security $level --updated"}
  [ "${3:-}" = without-call ] && text=${text//'CALL '/}
  printf '%s\n' "$text" | sed 's/$/\r/' > "$out"
}
user_files() { (cd "$work/node" && find . -type f ! -name USERS.SYS ! -name 'PCBOARD.*' ! -name '*.bat' -exec md5sum {} + | sort); }
door_cycle() {  # WANT_CHANGED BATCH
  local want=$1 batch=$2 before code=0
  before=$(user_files)
  (cd "$work/node" && "${emulator[@]}" cmd /c "$(basename "$batch")" > "$work/out" 2>&1) || code=$?
  if [ "$code" != 0 ] || { [ "$want" = changed ] && [ "$(user_files)" = "$before" ]; } ||
     { [ "$want" = unchanged ] && [ "$(user_files)" != "$before" ]; }; then
    echo "FAILED: $(basename "$batch"): exit code $code, the user files wanted $want; it printed:"
    tr -d '\r' < "$work/out"
    failed=1
  else
    echo "$(basename "$batch"): exit code $code, the user files $want"
  fi
}
door_batch "$work/node/door.bat" 31
door_cycle changed "$work/node/door.bat"
door_batch "$work/node/nocall.bat" 32 without-call
door_cycle unchanged "$work/node/nocall.bat"
if grep -q "zibrel-fakedoor: security" "$work/out"; then echo "FAILED: without CALL the door ran"; failed=1; fi

rm "$work/node/PCBOARD.SYS"
expect 99 "$work/node1.cmd" MYDOOR  # zibrel.exe's own 99: no caller online
expect 99 "$work/missing.cmd" MYDOOR
exit "$failed"
