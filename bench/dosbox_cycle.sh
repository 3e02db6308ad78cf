#!/usr/bin/env bash
# A door cycle through the bridge under DOSBox against the same cycle run
# natively, side by side, and what the bridge adds to each zibrel run.
#
#   bench/dosbox_cycle.sh [BUILD_DIR] [CYCLES] [RUNS]     (build, 20, 5)
#
# One headless DOSBox runs CYCLES door cycles in a row from one batch file
# (ZIBREL MYDOOR, FAKEDOOR /CALLS /UPDATED, ZIBREL /R), on the sample node
# of zibrel-mknode; the same DOSBox with an empty batch file gives its start
# and end, and one that runs FAKEDOOR alone CYCLES times gives the door's
# share, both taken off. Natively, the same cycles run as zibrel MYDOOR,
# zibrel-fakedoor --calls N --updated, zibrel /R, and zibrel-fakedoor alone
# gives its share. Each measurement RUNS times, the median and the spread
# (max - min) shown. Needs dosbox and the DOS programs (bcc).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
cycles=${2:-20}
runs=${3:-5}
for f in zibrel zibrel-mknode zibrel-fakedoor zibrel-bridge dos/ZIBREL.COM dos/FAKEDOOR.COM; do
  [ -f "$build/$f" ] || { echo "missing $build/$f: build first" >&2; exit 1; }
done
command -v dosbox >/dev/null || { echo "needs dosbox (tools/install-deps.sh --dev)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zibrel-bench-dosbox-XXXXXX")
bridge=
trap '[ -n "$bridge" ] && kill "$bridge" 2>/dev/null; rm -rf "$work"' EXIT

stats() { sort -g | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2;
  printf "%.1f ±%.1f", m, v[NR]-v[1]}'; }
now() { date +%s.%N; }
ms() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN {printf "%.3f\n", (b - a) * 1000 / n}'; }

node="$work/c/PCB/NODE1"
mkdir -p "$node" "$work/c/ZIBREL" "$work/spool" "$work/home"
"$build/zibrel-mknode" "$node" >/dev/null
cp "$build/dos/ZIBREL.COM" "$build/dos/FAKEDOOR.COM" "$work/c/ZIBREL/"
cp -r "$node" "$work/native"
printf 'zibrel = %s\nZIBREL_DRIVE_C = %s\n[node 1]\nspool = %s\ndirectory = %s\n' \
  "$build/zibrel" "$work/c" "$work/spool" "$node" > "$work/bridge.conf"
"$build/zibrel-bridge" --config "$work/bridge.conf" 2> "$work/bridge.log" &
bridge=$!

# A batch file of `cycles` repeats of its lines (CR LF), for DOSBox.
batch() {
  local name=$1 count=$2
  shift 2
  { echo "@ECHO OFF"; for ((i = 0; i < count; ++i)); do printf '%s\n' "$@"; done; } |
    sed 's/$/\r/' > "$node/$name"
}
batch EMPTY.BAT 0
batch CYCLES.BAT "$cycles" "ZIBREL MYDOOR > NUL" "FAKEDOOR /CALLS /UPDATED" "ZIBREL /R > NUL"
batch DOORS.BAT "$cycles" "FAKEDOOR /CALLS /UPDATED"
dosbox_run() {
  HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -noconsole \
    -c "mount c $work/c" -c "mount s $work/spool" -c "c:" -c "SET ZIBREL_SPOOL=S:\\" -c "SET PATH=C:\\ZIBREL;Z:\\" \
    -c "cd \\PCB\\NODE1" -c "COMMAND /C $1" -c "exit" >/dev/null 2>&1
}
timed() {
  local start end
  start=$(now)
  "$@"
  end=$(now)
  ms "$start" "$end" "$cycles"
}
native_cycles() {
  for ((i = 0; i < cycles; ++i)); do
    "$build/zibrel" MYDOOR >/dev/null
    "$build/zibrel-fakedoor" --updated >/dev/null
    "$build/zibrel" /R >/dev/null
  done
}
native_doors() {
  for ((i = 0; i < cycles; ++i)); do "$build/zibrel-fakedoor" --updated >/dev/null; done
}

dosbox_run CYCLES.BAT  # a first run, so the files are in the page cache
: > "$work/t"
for ((r = 0; r < runs; ++r)); do
  empty=$(timed dosbox_run EMPTY.BAT)
  full=$(timed dosbox_run CYCLES.BAT)
  doors=$(timed dosbox_run DOORS.BAT)
  (cd "$work/native" && native=$(timed native_cycles) && nativeDoors=$(timed native_doors) &&
    echo "$empty $full $doors $native $nativeDoors") >> "$work/t"
done
column() { awk -v c="$1" '{print $c}' "$work/t" | stats; }
derived() { awk "{print $1}" "$work/t" | stats; }
grep -q "exit 0" "$work/bridge.log" || { echo "the bridge ran nothing: $(cat "$work/bridge.log")" >&2; exit 1; }
if grep -E "exit [1-9]" "$work/bridge.log" >&2; then echo "a run failed" >&2; exit 1; fi
echo "A door cycle (zibrel MYDOOR, the door, zibrel /R): milliseconds per cycle, $cycles cycles a run, median ±spread of $runs runs"
echo
echo "| | under DOSBox through the bridge | natively |"
echo "|---|---|---|"
echo "| whole cycle (DOSBox start and end taken off) | $(derived '$2 - $1') | $(column 4) |"
echo "| the door alone (FAKEDOOR.COM / zibrel-fakedoor) | $(derived '$3 - $1') | $(column 5) |"
echo "| the two zibrel runs of a cycle | $(derived '$2 - $3') | $(derived '$4 - $5') |"
echo "| added per zibrel run by the DOS side and the bridge | $(derived '(($2 - $3) - ($4 - $5)) / 2') | |"
echo
echo "(DOSBox's own start and end: $(awk '{print $1 * '"$cycles"'}' "$work/t" | stats) ms a run.)"
