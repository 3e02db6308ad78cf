#!/usr/bin/env bash
# What the write-back journal costs `zibrel /R`, side by side in one run:
# on one node (5,000 users, 200 conferences beyond 40 by default), rounds of
# RUNS runs each of `zibrel /R` without the journal, with it on DISK_DIR
# (the ext4 disk of /tmp here) and with it on SHM_DIR (a tmpfs), one after
# the other in every round, all pinned to one core. With ZIBREL_BEFORE
# naming another build's zibrel (an earlier commit's, say), every round
# measures that program the same way right after this one. Before every run
# a door's edit (zibrel-fakedoor --updated), which is not counted. Prints
# one markdown row a round and program (mean CPU and wall time a run, from
# zibrel-measure) and the medians of the rounds, then, from one run of each
# under `strace -c -f`, the system calls a run makes by name.
#
#   bench/journal_pairs.sh [BUILD_DIR] [ROUNDS] [RUNS] [CORE]
#                                    (defaults: build, 12, 50, the last core)
#
# USERS, CONFS, DISK_DIR, SHM_DIR and ZIBREL_BEFORE may be set in the
# environment.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-12}
runs=${3:-50}
core=${4:-$(($(nproc) - 1))}
users=${USERS:-5000}
confs=${CONFS:-200}
disk=${DISK_DIR:-${TMPDIR:-/tmp}}
shm=${SHM_DIR:-/dev/shm}
programs=("$build/zibrel")
if [ -n "${ZIBREL_BEFORE:-}" ]; then
  [ -x "$ZIBREL_BEFORE" ] || { echo "ZIBREL_BEFORE=$ZIBREL_BEFORE is no program" >&2; exit 1; }
  programs+=("$ZIBREL_BEFORE")
fi
for tool in zibrel zibrel-mknode zibrel-fakedoor zibrel-measure; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool: build with -DZIBREL_BENCH=ON first" >&2; exit 1; }
done
work=$(mktemp -d "$disk/zibrel-pairs-XXXXXX")
shmwork=$(mktemp -d "$shm/zibrel-pairs-XXXXXX")
trap 'rm -rf "$work" "$shmwork"' EXIT
node="$work/node"
"$build/zibrel-mknode" "$node" --users "$users" --extra-confs "$confs" >/dev/null
(cd "$node" && "$build/zibrel" MYDOOR >/dev/null)
echo "filesystems: journal on disk $(stat -f -c %T "$work"), on shm $(stat -f -c %T "$shmwork")"

pin() { taskset -c "$core" "$@"; }

# RUNS runs of `$1 /R` with the journal named by $2 (none when empty);
# prints the mean CPU and wall time a run in microseconds.
loop() {
  local program=$1 journal=$2 cpu=0 wall=0 w c rest
  for _ in $(seq "$runs"); do
    (cd "$node" && pin "$build/zibrel-fakedoor" --city BENCHVILLE --updated >/dev/null)
    read -r w c rest < <(cd "$node" && if [ -n "$journal" ]; then export ZIBREL_JOURNAL=$journal
                           else unset ZIBREL_JOURNAL; fi
                           pin "$build/zibrel-measure" "$program" /R)
    cpu=$((cpu + c)); wall=$((wall + w))
  done
  echo "$((cpu / runs)) $((wall / runs))"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
median() { sort -g | awk '{v[NR]=$1} END {printf "%.3f", (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}'; }

echo
echo "| round | program | CPU µs /R | CPU µs journal ext4 | CPU µs journal tmpfs | wall µs /R | wall µs journal ext4 | wall µs journal tmpfs | CPU ext4 / none | CPU tmpfs / none | wall ext4 / none |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
label() { if [ "$1" = "$build/zibrel" ]; then echo "this"; else echo "before"; fi; }
for program in "${programs[@]}"; do : > "$work/ratios.$(label "$program")"; done
# One loop of each kind first, not counted: the first runs after the node
# is made find colder caches than all the others.
for program in "${programs[@]}"; do
  for journal in "" "$work/journal" "$shmwork/journal"; do loop "$program" "$journal" >/dev/null; done
done
for round in $(seq "$rounds"); do
  for program in "${programs[@]}"; do
    read -r c0 w0 < <(loop "$program" "")
    read -r c1 w1 < <(loop "$program" "$work/journal")
    read -r c2 w2 < <(loop "$program" "$shmwork/journal")
    r1=$(ratio "$c1" "$c0"); r2=$(ratio "$c2" "$c0"); r3=$(ratio "$w1" "$w0")
    echo "$r1 $r2 $r3" >> "$work/ratios.$(label "$program")"
    echo "| $round | $(label "$program") | $c0 | $c1 | $c2 | $w0 | $w1 | $w2 | $r1 | $r2 | $r3 |"
  done
done
echo
for program in "${programs[@]}"; do
  r="$work/ratios.$(label "$program")"
  echo "medians of the rounds, $(label "$program"): CPU ext4 / none $(awk '{print $1}' "$r" | median)," \
       "CPU tmpfs / none $(awk '{print $2}' "$r" | median)," \
       "wall ext4 / none $(awk '{print $3}' "$r" | median)"
done

# `zibrel MYDOOR` on the same node against zibrel-baseline, which only
# opens, reads a block of and closes the same files, in rounds of their own.
plain() {
  local cpu=0 wall=0 w c rest
  for _ in $(seq "$runs"); do
    read -r w c rest < <(cd "$node" && unset ZIBREL_JOURNAL && pin "$build/zibrel-measure" "$@")
    cpu=$((cpu + c)); wall=$((wall + w))
  done
  echo "$((cpu / runs)) $((wall / runs))"
}
if [ -x "$build/zibrel-baseline" ]; then
  echo
  echo "| round | program | CPU µs MYDOOR | wall µs MYDOOR | CPU µs baseline | wall µs baseline | wall MYDOOR / baseline |"
  echo "|---|---|---|---|---|---|---|"
  for program in "${programs[@]}"; do : > "$work/door.$(label "$program")"; done
  for round in $(seq "$rounds"); do
    read -r cb wb < <(plain "$build/zibrel-baseline" PCBOARD.DAT PCBOARD.SYS USERS EXTUSER USERS.INF USERS.SYS)
    for program in "${programs[@]}"; do
      read -r cd wd < <(plain "$program" MYDOOR)
      r=$(ratio "$wd" "$wb"); echo "$r" >> "$work/door.$(label "$program")"
      echo "| $round | $(label "$program") | $cd | $wd | $cb | $wb | $r |"
    done
  done
  echo
  for program in "${programs[@]}"; do
    echo "median of the rounds, $(label "$program"): wall MYDOOR / baseline $(median < "$work/door.$(label "$program")")"
  done
fi

# The system calls of one run of each, by name.
if command -v strace >/dev/null; then
  for program in "${programs[@]}"; do
    for journal in "" "$work/journal" "$shmwork/journal"; do
      (cd "$node" && "$build/zibrel-fakedoor" --city BENCHVILLE --updated >/dev/null)
      echo
      echo "strace -c -f, $(label "$program"), journal: ${journal:-none}"
      (cd "$node" && if [ -n "$journal" ]; then export ZIBREL_JOURNAL=$journal; else unset ZIBREL_JOURNAL; fi
       strace -c -f -o "$work/strace" "$program" /R >/dev/null) || true
      awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ {print $(NF), $4 + 0}' "$work/strace" |
        sort -k2,2nr | awk '{printf "%s %s, ", $1, $2; n += $2} END {print "total " n}'
    done
  done
fi
