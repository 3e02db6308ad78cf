#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, starting from its committed
# seeds, and prints for each the executions run and the coverage reached
# (libFuzzer's cov: and ft:). Fails when any target finds a fault; the input
# that found it is kept in <build>/artifacts.
#
#   fuzz/run.sh [seconds per target] [build directory]     (45, build-fuzz)
#
# New inputs go to <build>/corpus/<target>, so the committed seeds stay as
# they are; a later run goes on from both.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
build=${2:-build-fuzz}
targets=(pcbdat_fuzz pcbsys_fuzz users_fuzz extuser_fuzz users_inf_fuzz mode_r_fuzz mode_tc_fuzz door_permissions_fuzz
  bridge_request_fuzz journal_restore_fuzz)

mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  log="$build/$target.log"
  mkdir -p "$work"
  result=ok
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    result=FAILED
    status=1
  fi
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  coverage=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  printf '%-15s %-6s %10s executions  %s\n' "$target" "$result" "${execs:-?}" "${coverage:-}"
  if [ "$result" = FAILED ]; then tail -n 60 "$log"; fi
done
exit "$status"
