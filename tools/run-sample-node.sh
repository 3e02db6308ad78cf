#!/bin/bash
# The README's tour: a whole door cycle on a fresh sample node.
#
#   tools/run-sample-node.sh [BUILD_DIR]     (default: build)
#
# zibrel-mknode writes the node into BUILD_DIR/sample-node (replacing an
# earlier one); then zibrel builds USERS.SYS before the door MYDOOR,
# zibrel-inspect shows it, zibrel-fakedoor plays the door and changes a few
# fields, zibrel-inspect --preview shows what the write-back will change,
# zibrel /R writes it back, and zibrel-inspect shows the caller's records
# as they are now. Exits non-zero when a step fails.
#
# Installed with the package (/usr/share/doc/zibrel/examples), the tour
# runs the installed programs: without BUILD_DIR, and away from a source
# tree's build directory, it takes the programs that lie beside it or else
# those on the PATH, and writes the node into a new directory under
# ${TMPDIR:-/tmp}.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
programs="zibrel zibrel-mknode zibrel-fakedoor"

# A directory that holds every program of the tour.
has_programs() {
  local program
  for program in $programs; do
    [ -x "$1/$program" ] || return 1
  done
}

# In a source tree the programs are its build's.
if [ $# -gt 0 ] || { [ -f "$top/CMakeLists.txt" ] && [ -f "$top/tools/run-sample-node.sh" ]; }; then
  build=$(cd "${1:-$top/build}" 2>/dev/null && pwd) || {
    echo "No build directory ${1:-$top/build}: build first (cmake -S . -B build && cmake --build build --parallel \"\$(nproc)\")."
    exit 1
  }
  for program in $programs; do
    if [ ! -x "$build/$program" ]; then
      echo "$build/$program is missing: build first (cmake --build ${1:-build} --parallel \"\$(nproc)\")."
      exit 1
    fi
  done
  bin=$build
  work=$build
elif has_programs "$here"; then
  bin=$here
else
  bin=
  for program in $programs; do
    if ! command -v "$program" >/dev/null; then
      echo "$program is not on the PATH: install the zibrel package, or run the tour from a build (tools/run-sample-node.sh BUILD_DIR)."
      exit 1
    fi
  done
fi
if [ -z "${work:-}" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/zibrel-tour.XXXXXX") || exit 1
fi
node="$work/sample-node"
echo "The programs: ${bin:-$(dirname "$(command -v zibrel)") (on the PATH)}"

# zibrel writes DOS console lines: CR LF endings, NUL-padded names, and its
# banner in code page 437.
from_dos() {
  tr -d '\r' | tr '\0' ' ' | { iconv -f CP437 -t UTF-8 2>/dev/null || cat; }
}

# A step's explanation, one argument a line.
say() {
  echo
  local mark="::"
  for line in "$@"; do
    echo "$mark $line"
    mark="  "
  done
}

# The path of one of the tour's programs.
program_path() {
  if [ -n "$bin" ]; then echo "$bin/$1"; else command -v "$1"; fi
}

# Runs one of the programs in the current directory, showing it as a
# command line, and stops the tour when it fails.
run() {
  local program=$1
  shift
  local shown="\$ $program" arg
  for arg in "$@"; do
    case $arg in
      *[!A-Za-z0-9_./:=,+-]*) shown+=" '$arg'" ;;
      *) shown+=" $arg" ;;
    esac
  done
  echo "$shown"
  "$(program_path "$program")" "$@" 2>&1 | from_dos
  local code=${PIPESTATUS[0]}
  echo "(exit code $code)"
  if [ "$code" -ne 0 ]; then
    echo "The tour stops here: $program exited with $code."
    exit 1
  fi
}

# zibrel-inspect may not be built yet; the tour goes on without it.
inspect() {
  local path
  path=$(program_path zibrel-inspect)
  if [ -x "$path" ]; then
    run zibrel-inspect "$@"
  else
    echo "(zibrel-inspect is not built yet, so this step is skipped: ${path:-zibrel-inspect} is missing.)"
  fi
}

rm -rf "$node"
say "zibrel-mknode writes a sample node: the host's PCBOARD.DAT, PCBOARD.SYS, USERS," \
    "EXTUSER and USERS.INF, side by side in one directory, with the caller online."
cd "$work" || exit 1
run zibrel-mknode sample-node
cd sample-node || exit 1

say "Before the host opens the TPA door MYDOOR, zibrel gathers the caller's records" \
    "into USERS.SYS in the node directory. No environment variables are needed:" \
    "PCBOARD.DAT names USERS and USERS.INF relative to the node, and EXTUSER lies there."
run zibrel MYDOOR

say "zibrel-inspect shows the node: the caller and the host records, field by field, and" \
    "of USERS.SYS what differs from the host's records (nothing yet; --all lists it whole)."
inspect

say "The door plays its part. zibrel-fakedoor, a scripted stand-in for a door, changes" \
    "the caller's city and security level, joins conference 45, sets its last message" \
    "read, changes a byte of the door's own section of USERS.SYS and marks the file updated."
run zibrel-fakedoor --city "SPRINGFIELD, IL" --security 30 --conf-bit 1:45=1 --conf-bit 3:45=1 \
    --last-read 45=321 --tpa-byte 4=99 --updated

say "zibrel-inspect --preview tells what zibrel /R will change in each host file," \
    "field by field, without writing anything."
inspect --preview

say "After the door returns, zibrel /R carries the door's changes back into USERS," \
    "EXTUSER and USERS.INF."
run zibrel /R

say "zibrel-inspect shows the caller's records as they are now: USERS.SYS holds nothing" \
    "they do not, but for its Updated mark."
inspect

say "Done. The node stays in $node; run the tour again to start afresh."
