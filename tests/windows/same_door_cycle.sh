#!/usr/bin/env bash
# A whole door cycle on one large node, run once with the Linux programs and
# once with the Windows ones under wine: the console bytes of every run
# (CR LF, NUL padding, code-page bytes), the exit codes and every file of the
# node directory afterwards must be the same.
#
#   same_door_cycle.sh LINUX_BUILD WINDOWS_BUILD EMULATOR...
#
# zibrel-mknode writes the node and zibrel-fakedoor plays the door, each
# from the build of its own side when that side has it; zibrel-inspect
# previews the write-back and checks and searches the user base on the way,
# its output the same bytes too (the one line that names the node's folder
# aside).
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program of a side: the Linux binary, or the .exe under the emulator.
side_program() {
  local side=$1 program=$2
  if [ "$side" = linux ]; then
    echo "$linux/$program"
  elif [ -f "$windows/$program.exe" ]; then
    echo "$windows/$program.exe"
  else
    echo "$linux/$program"  # this tool is not built for Windows
  fi
}
run() {
  local side=$1 program=$2
  shift 2
  local binary
  binary=$(side_program "$side" "$program")
  if [[ $binary == *.exe ]]; then "${emulator[@]}" "$binary" "$@"; else "$binary" "$@"; fi
}

shape=(--users 3000 --extra-confs 400 --apps 200 --caller 2345)
caller_name=
for side in linux windows; do
  node="$work/$side/node"
  mkdir -p "$work/$side"
  # The node from the side's own zibrel-mknode, written the same on both.
  run "$side" zibrel-mknode "${shape[@]}" "$node" > "$work/$side/mknode.out"
  cd "$node"
  if [ -z "$caller_name" ]; then
    caller_name=$("$linux/zibrel-inspect" --user 2345 | sed -n 's/^  User name  *"\(.*\)"$/\1/p' | head -n 1)
  fi
  step=0
  cycle() {  # one run of zibrel; its console bytes and exit code kept
    step=$((step + 1))
    local code=0
    run "$side" zibrel "$@" > "$work/$side/run$step.out" || code=$?
    echo "zibrel $* -> $code" >> "$work/$side/codes"
  }
  inspect() {  # one run of zibrel-inspect; its output and exit code kept
    step=$((step + 1))
    local code=0
    run "$side" zibrel-inspect "$@" > "$work/$side/run$step.out" || code=$?
    echo "zibrel-inspect $* -> $code" >> "$work/$side/codes"
  }
  cycle MYDOOR
  cp USERS.SYS "$work/$side/users-sys-before-door"
  run "$side" zibrel-fakedoor --updated --city "SPRINGFIELD, IL" --security 30 \
    --conf-bit 1:45=1 --conf-bit 3:300=1 --last-read 431=77 --tpa-fill 0x5A > /dev/null
  inspect --preview
  inspect --preview --json --show-password
  inspect --check
  inspect --find "$caller_name"
  cycle /R
  cycle /C
  cycle /R          # the door changed nothing: "not updated"
  cycle TRIVIA
  cycle NOSUCHAPP   # the plain stop for a TPA not found, which leaves no USERS.SYS
  cycle /R          # no USERS.SYS to read back
  cycle             # the usage text
  cycle /X
  cycle /C
  # The caller hangs up: PCBOARD.SYS names nobody (two blanks as the record
  # number). A run before a door stops with no caller online and leaves no
  # USERS.SYS; /R then has none to read back.
  printf '  ' | dd of=PCBOARD.SYS bs=1 seek=23 conv=notrunc status=none
  cycle MYDOOR
  cycle /R
  cd /
done

# The banner's time stamp is the one thing that may differ between the runs,
# and the line of zibrel-inspect --check that names the node's folder. The
# whole stamp goes, weekday included: months and days of one digit print as
# one digit, and a run that crosses midnight changes the weekday too. The
# line's own end (CR LF) stays, so its bytes around the stamp still count.
untimed() {
  LC_ALL=C sed -E -e 's/(Zibrel executed on: )[^\r]*/\1WHEN/' \
    -e 's/^(Checking every user of the node ).*$/\1NODE/' "$1"
}

status=0
if ! diff "$work/linux/codes" "$work/windows/codes"; then
  echo "exit codes differ"
  status=1
fi
for out in "$work"/linux/run*.out; do
  name=$(basename "$out")
  if ! cmp <(untimed "$out") <(untimed "$work/windows/$name"); then
    echo "console bytes of $name differ:"
    diff <(untimed "$out" | od -c) <(untimed "$work/windows/$name" | od -c) | head -20
    status=1
  fi
done
if ! diff -r "$work/linux/node" "$work/windows/node"; then
  echo "node directories differ"
  status=1
fi
cmp "$work/linux/users-sys-before-door" "$work/windows/users-sys-before-door" || status=1
echo "exit codes:"
cat "$work/linux/codes"
echo "node files: $(cd "$work/linux/node" && ls | tr '\n' ' ')($(du -sb "$work/linux/node" | cut -f1) bytes)"
[ $status -eq 0 ] && echo "Linux and Windows runs gave the same bytes"
exit $status
