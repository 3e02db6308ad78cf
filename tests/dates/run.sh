#!/usr/bin/env bash
# The test suite again at moments of the calendar that have broken programs
# of this kind: the banner prints a date of one or two digits a part and a
# weekday, the journal stamps every line with the local time and its offset
# from UTC, and the restore's --since and --until compare those stamps.
#
#   tests/dates/run.sh [LINUX_BUILD] [WINDOWS_BUILD]     (default: build)
#
# Each moment starts the clock there and lets it run on (libfaketime's
# FAKETIME_DONT_RESET: every program a test starts goes on from its
# parent's time rather than from the start again), so a run that begins a
# few seconds before midnight, a new year or a change of summer time
# crosses it while the tests run. With a Windows build (tools/windows-build.sh
# makes build-win64), its comparison of a whole door cycle with the Linux
# programs is run too, with the clock started just before midnight: the one
# test whose two runs of a program may print different time stamps.
#
# Needs Debian's faketime (tools/install-deps.sh --dev). Fails when any run
# fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
linux=${1:-build}
windows=${2:-}
jobs=${ZIBREL_JOBS:-$(nproc)}
linux=$(cd "$linux" && pwd)

if ! command -v faketime >/dev/null 2>&1; then
  echo "dated tests: faketime is not installed (tools/install-deps.sh --dev)" >&2
  exit 1
fi

# zone|start|why
moments=(
  "UTC|2027-01-02 09:05:03|a month and a day of one digit each"
  "UTC|2027-12-31 23:59:58|the last seconds of a year, running into the next"
  "UTC|2028-02-29 23:59:58|a leap day, running into March"
  "UTC|2038-01-19 03:14:00|running past the end of a signed 32-bit time (03:14:07 UTC)"
  "Europe/Berlin|2027-03-28 01:59:55|summer time begins: 02:00 CET is 03:00 CEST"
  "America/New_York|2027-11-07 01:59:55|summer time ends: the hour after 01:59:59 EDT is 01:00 EST"
)

status=0
for moment in "${moments[@]}"; do
  IFS='|' read -r zone start why <<< "$moment"
  # The fake clock must reach the programs, or the run below proves nothing.
  day=$(TZ=$zone date -d "$start" '+%-m/%-d/%Y')
  banner=$(TZ=$zone faketime -f "@$start" "$linux/zibrel" || true)
  if ! grep -aq "executed on: [A-Za-z]*, $day, " <<< "$banner"; then
    echo "FAILED $start $zone: zibrel's banner does not show $day, so the fake clock does not reach the programs"
    status=1
    continue
  fi
  log=$(mktemp)
  began=$SECONDS
  if TZ=$zone FAKETIME_DONT_RESET=1 faketime -f "@$start" \
      ctest --test-dir "$linux" -j "$jobs" --output-on-failure >"$log" 2>&1; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  summary=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  printf '%-6s %s %s (%s): %s, %d s\n' "$result" "$start" "$zone" "$why" "$summary" $((SECONDS - began))
  if [ "$result" = FAILED ]; then
    sed -n '/The following tests FAILED/,$p' "$log"
    grep -B 2 -A 30 -E '\*\*\*Failed|Failed  ' "$log" | head -n 200
  fi
  rm -f "$log"
done

# The journal's stamps across the change to summer time in one zone: the
# write-backs a second before and a second after 02:00 CET carry +01:00 and
# +02:00, and --since and --until, given in UTC, choose by the instant
# rather than by the local clock (on the local clock the later write-back
# is an hour and two seconds later; in UTC two seconds).
journal_across_summer_time() {
  local node stamps chosen
  node=$(mktemp -d)
  (
    cd "$node" && "$linux/zibrel-mknode" n >/dev/null && cd n || exit 1
    for at in "2027-03-28 01:59:59" "2027-03-28 03:00:01"; do
      TZ=Europe/Berlin faketime -f "@$at" "$linux/zibrel" MYDOOR >/dev/null || exit 1
      "$linux/zibrel-fakedoor" --city "AT $at" --updated >/dev/null || exit 1
      TZ=Europe/Berlin ZIBREL_JOURNAL="$node/journal" faketime -f "@$at" "$linux/zibrel" /R >/dev/null || exit 1
    done
  ) || { echo "FAILED the door cycles for the journal across summer time"; rm -rf "$node"; return 1; }
  stamps=$(grep -o '"type":"write-back","id":"[0-9a-f]*","time":"[^"]*"' "$node/journal" | sed 's/.*"time":"\([^"]*\)"/\1/' | tr '\n' ' ')
  chosen=$("$linux/zibrel-restore" --list --json --since 2027-03-28T01:00:00Z "$node/journal" |
           grep -c '"type": "write-back"' || true)
  rm -rf "$node"
  if [ "$stamps" = "2027-03-28T01:59:59+01:00 2027-03-28T03:00:01+02:00 " ] && [ "$chosen" = 1 ]; then
    echo "passed the journal across the change to summer time: $stamps; --since 01:00:00Z chose $chosen"
  else
    echo "FAILED the journal across the change to summer time: stamps $stamps; --since 01:00:00Z chose $chosen of 2 (1 expected)"
    return 1
  fi
}
journal_across_summer_time || status=1

if [ -n "$windows" ]; then
  # The prefix is the one tools/windows-build.sh made. Its wine server runs
  # on the same fake clock as the programs: a server on the real clock takes
  # their timeouts, which they reckon from the fake time, hours long. Files
  # keep their real times (NO_FAKE_STAT), or wine takes its own files for
  # newer than the prefix and sets the prefix up again in the middle of the
  # test; and wine's background programs start before the test, with no
  # output of it to keep open.
  export WINEDEBUG=-all WINEPREFIX="$top/build-wine"
  wineserver -k 2>/dev/null || true
  began=$SECONDS
  if TZ=UTC NO_FAKE_STAT=1 FAKETIME_DONT_RESET=1 faketime -f "@2027-01-02 23:59:57" bash -c '
      wineserver -p </dev/null >/dev/null 2>&1
      /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
      ctest --test-dir "$1" -R "^WindowsCycle\." --output-on-failure
      status=$?
      wineserver -k 2>/dev/null
      exit $status' cycle "$windows" >"$windows/dated-cycle.log" 2>&1; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  printf '%-6s %s %s (%s): %d s\n' "$result" "2027-01-02 23:59:57" UTC \
    "the Windows and the Linux programs' door cycle across midnight" $((SECONDS - began))
  [ "$result" = FAILED ] && tail -n 60 "$windows/dated-cycle.log"
fi
exit "$status"
