#!/usr/bin/env bash
# Measures whole-process runs of zibrel on nodes of growing size, one
# dimension at a time from a base node of 1,000 users, 60 conferences beyond
# 40 and 2 applications, and prints one table (markdown).
#
#   bench/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 5)
#
# Each geometry is measured for `zibrel MYDOOR`, `zibrel /C`, and after a
# door's edit (zibrel-fakedoor --updated) for `zibrel-inspect --preview`,
# `zibrel /R`, and `zibrel /R` again with ZIBREL_JOURNAL set ("/R journal"),
# RUNS times each: median
# wall and CPU time with their spread (max - min) and peak memory (from
# zibrel-measure, which takes them from the kernel's account of the child),
# and from one traced run (strace) the read and write
# system calls and the bytes they moved. The reference line of each
# geometry is zibrel-baseline, which only opens, reads one block of and
# closes the same files. The last geometry is the largest node zibrel-mknode
# writes (65,535 users, 8,191 conferences beyond 40, 65,535 applications,
# the caller in the last record): about 6.8 GB of files, written sparse, so
# it needs about 1.6 GB of disk; BENCH_SKIP_LARGEST=1 leaves it out. The
# preview rows need zibrel-inspect in the build.
#
# Then the whole user base checked at once: zibrel-inspect --check on the
# largest node zibrel-mknode writes at 65,535 users; last, bench/restore.sh:
# zibrel-restore on the largest write-back (also left out by
# BENCH_SKIP_LARGEST=1).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-5}
for tool in zibrel zibrel-mknode zibrel-fakedoor zibrel-baseline zibrel-measure; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool: build the project with -DZIBREL_BENCH=ON first" >&2; exit 1; }
done
command -v strace >/dev/null ||
  { echo "needs strace (tools/install-deps.sh --dev installs it)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zibrel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# median and spread (max - min) of a column of numbers, to two places
stats() { sort -g | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2;
  printf "%.2f ±%.2f", m, v[NR]-v[1]}'; }

# One command in the node directory, RUNS times after `prepare`; prints the
# rest of the table row.
measure() {
  local node=$1 prepare=$2; shift 2
  local times="$work/times"; : > "$times"
  for _ in $(seq "$runs"); do
    (cd "$node" && eval "$prepare")
    (cd "$node" && "$build/zibrel-measure" "$@") >> "$times"
  done
  (cd "$node" && eval "$prepare")
  # One trace file a process (-ff), so that no call of one is cut in two by
  # another's; the preview runs in several.
  rm -f "$work"/trace.*
  (cd "$node" && strace -ff -qq -e trace=read,write,pread64,pwrite64 -o "$work/trace" "$@" \
     >/dev/null 2>&1) || true
  cat "$work"/trace.* > "$work/trace"
  local wall cpu mem calls bytesIn bytesOut
  wall=$(awk '{print $1 / 1000}' "$times" | stats)
  cpu=$(awk '{print $2 / 1000}' "$times" | stats)
  mem=$(awk '{print $3}' "$times" | sort -g | tail -1)
  local calls_re='^([0-9]+ +)?p?(read|write)(64)?\('
  calls=$(grep -cE "$calls_re" "$work/trace" || true)
  bytesIn=$({ grep -E '^([0-9]+ +)?p?read(64)?\(' "$work/trace" || true; } |
            awk -F'= ' '$NF+0>0 {s+=$NF} END {print s+0}')
  bytesOut=$({ grep -E '^([0-9]+ +)?p?write(64)?\(' "$work/trace" || true; } |
             awk -F'= ' '$NF+0>0 {s+=$NF} END {print s+0}')
  printf "| %s | %s | %s KiB | %s | %s | %s |\n" "$wall" "$cpu" "$mem" "$calls" "$bytesIn" "$bytesOut"
}

geometry() {
  local name=$1 users=$2 confs=$3 apps=$4 caller=${5:-2}
  local node="$work/$name"
  "$build/zibrel-mknode" "$node" --users "$users" --extra-confs "$confs" --apps "$apps" \
    --caller "$caller" >/dev/null
  local files="PCBOARD.DAT PCBOARD.SYS USERS EXTUSER USERS.INF"
  local door="$build/zibrel-fakedoor --city BENCHVILLE --updated >/dev/null"
  echo -n "| $name | MYDOOR "; measure "$node" ":" "$build/zibrel" MYDOOR
  echo -n "| $name | /C "; measure "$node" ":" "$build/zibrel" /C
  (cd "$node" && "$build/zibrel" MYDOOR >/dev/null)
  if [ -x "$build/zibrel-inspect" ]; then
    echo -n "| $name | preview "; measure "$node" "$door" "$build/zibrel-inspect" --preview
  fi
  echo -n "| $name | /R "; measure "$node" "$door" "$build/zibrel" /R
  # The same with the write-back journal on: one journal per node, which
  # grows by an entry and an outcome each run, as on a live node.
  echo -n "| $name | /R journal "
  (export ZIBREL_JOURNAL="$node.journal"; measure "$node" "$door" "$build/zibrel" /R)
  echo -n "| $name | baseline "; measure "$node" ":" "$build/zibrel-baseline" $files USERS.SYS
  rm -rf "$node"
}

echo "| geometry | run | wall ms | CPU ms | peak memory | read/write calls | bytes read | bytes written |"
echo "|---|---|---|---|---|---|---|---|"
geometry "base 1000u/60c/2a" 1000 60 2
for u in 10 65535; do geometry "users $u" "$u" 60 2; done
for c in 0 1000 8191; do geometry "confs +$c" 1000 "$c" 2; done
for a in 1 100 2000; do geometry "apps $a" 1000 60 "$a"; done
[ -n "${BENCH_SKIP_LARGEST:-}" ] || geometry "largest 65535u/8191c/65535a" 65535 8191 65535 65535

# The node is 2.6 GB of EXTUSER and 4 GB of USERS.INF, written sparse, and
# removed once measured.
check_geometry() {
  local name=$1; shift
  local node="$work/check"
  "$build/zibrel-mknode" "$node" "$@" >/dev/null
  echo -n "| $name | inspect --check "; measure "$node" ":" "$build/zibrel-inspect" --check
  rm -rf "$node"
}
if [ -x "$build/zibrel-inspect" ]; then
  check_geometry "users 65535 +8191c 65535a" --users 65535 --extra-confs 8191 --apps 65535
fi

# And zibrel-restore on the largest write-back, a table of its own.
if [ -z "${BENCH_SKIP_LARGEST:-}" ] && [ -x "$build/zibrel-restore" ]; then
  echo
  "$top/bench/restore.sh" "$build" "$runs"
fi
