#!/usr/bin/env bash
# Measures zibrel-restore on the largest write-back: on the largest node
# zibrel-mknode writes (65,535 users, 8,191 conferences beyond 40, 65,535
# applications, the caller in the last record), a door that changes the
# caller's city, security level and the last message read of conferences 0
# to 3,275, written back with the journal on: 6,516 fields in USERS, EXTUSER
# and USERS.INF. Then, RUNS times each, `--list`, `--entry 1` and
# `--entry 1 --apply` (before each --apply, `zibrel /R` carries the door's
# USERS.SYS back again and the journal is cut back to its one entry), and
# prints one table (markdown): median wall and CPU time with their spread
# (max - min), peak memory, and the length of the --list line.
#
#   bench/restore.sh [BUILD_DIR] [RUNS]      (defaults: build, 5)
#
# Any build will do (no bench targets needed), so that an older build can be
# measured beside a newer one. The node takes about 1.6 GB of disk, written
# sparse, and is removed once measured.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-5}
for tool in zibrel zibrel-mknode zibrel-fakedoor zibrel-restore; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (tools/install-deps.sh --dev installs it)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zibrel-restore-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
node=$work/node journal=$work/journal

# median and spread (max - min) of a column of numbers, to two places
stats() { sort -g | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2;
  printf "%.2f ±%.2f", m, v[NR]-v[1]}'; }

"$build/zibrel-mknode" "$node" --users 65535 --extra-confs 8191 --apps 65535 --caller 65535 >/dev/null
door=(--city BENCHVILLE --security 5)
for c in $(seq 0 3275); do door+=(--last-read "$c=77"); done
(cd "$node" && "$build/zibrel" MYDOOR >/dev/null && "$build/zibrel-fakedoor" "${door[@]}" --updated >/dev/null &&
  ZIBREL_JOURNAL="$journal" "$build/zibrel" /R >/dev/null)
cp "$journal" "$journal.one"

# The node as the write-back left it, the journal with its one entry.
written() { cp "$journal.one" "$journal" && (cd "$node" && "$build/zibrel" /R >/dev/null); }

# One zibrel-restore command RUNS times, each after `prepare`: the rest of
# the table row.
measure() {
  local prepare=$1; shift
  local times=$work/times; : >"$times"
  for _ in $(seq "$runs"); do
    $prepare
    /usr/bin/time -f "%e %U %S %M" -a -o "$times" "$build/zibrel-restore" "$journal" "$@" >/dev/null 2>&1 || true
  done
  local wall cpu mem
  wall=$(awk '{print $1}' "$times" | stats)
  cpu=$(awk '{print $2 + $3}' "$times" | stats)
  mem=$(awk '{print $4}' "$times" | sort -g | tail -1)
  printf "| %s | %s | %s KiB |\n" "$wall" "$cpu" "$mem"
}

echo "| zibrel-restore | wall s | CPU s | peak memory |"
echo "|---|---|---|---|"
echo -n "| --list "; measure written --list
echo -n "| --entry 1 "; measure written --entry 1
echo -n "| --entry 1 --apply "; measure written --entry 1 --apply
written
echo
echo "--list line: $("$build/zibrel-restore" "$journal" --list | head -1 | wc -c) bytes;" \
  "--entry 1: $("$build/zibrel-restore" "$journal" --entry 1 | wc -l) lines"
