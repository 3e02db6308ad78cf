#!/usr/bin/env bash
# The Windows programs: cross-builds them with mingw-w64 for 64-bit
# (build-win64) and 32-bit Windows (build-win32), runs their tests under
# wine, compares a whole door cycle with the Linux programs of LINUX_BUILD,
# and packs zibrel-<version>-win64.zip and -win32.zip, each checked to hold
# every program, the test door among them, and the texts.
#
#   tools/windows-build.sh [LINUX_BUILD]    (default: build, built when missing)
#
# Needs `tools/install-deps.sh --dev`. The tests run in a fresh wine prefix
# of their own (build-wine), with one wine server kept running for all of
# them; ZIBREL_JOBS bounds the parallel jobs (default 4). Fails when any
# part fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${ZIBREL_JOBS:-4}
linux=${1:-build}
started=$SECONDS

if [ ! -x "$linux/zibrel" ] || [ ! -x "$linux/zibrel-mknode" ] || [ ! -x "$linux/zibrel-fakedoor" ]; then
  cmake -S . -B "$linux" && cmake --build "$linux" --parallel "$jobs"
fi
linux=$(cd "$linux" && pwd)

# A prefix made before wine32 was installed cannot run 64-bit programs, so
# every run makes its own.
export WINEDEBUG=-all
export WINEPREFIX="$top/build-wine"
wineserver -k 2>/dev/null || true  # a server left from an earlier run
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# Without a server that stays, every program under wine starts one of its
# own, seconds each.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
echo "== wine prefix ready after $((SECONDS - started)) s"

for flavour in win64:x86_64 win32:i686; do
  name=${flavour%%:*}
  arch=${flavour##*:}
  dir="build-$name"
  step=$SECONDS
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-$arch.cmake" \
    -DZIBREL_LINUX_BUILD="$linux"
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  (cd "$dir" && cpack -G ZIP >/dev/null)
  echo "== $name: built and tested in $((SECONDS - step)) s"
  for exe in "$dir"/*.exe; do
    # As the ZIP holds it: stripped of its debugging symbols.
    staged=$(find "$dir/_CPack_Packages" -name "$(basename "$exe")" | head -n 1)
    echo "   $(basename "$exe"): $(stat -c %s "$exe") bytes, ${staged:+$(stat -c %s "$staged") bytes stripped}"
  done
  for zip in "$dir"/zibrel-*-"$name".zip; do
    listing=$(cmake -E tar tf "$zip")
    echo "   $(basename "$zip"): $(stat -c %s "$zip") bytes: $(tr '\n' ' ' <<< "$listing")"
    # What a sysop needs to try a door before going live, the test door too.
    for file in zibrel.exe zibrel-mknode.exe zibrel-inspect.exe zibrel-restore.exe zibrel-fakedoor.exe \
                README-windows.txt zibrel-node1.cmd DOORS.INI LICENSE.txt; do
      if ! grep -q "^zibrel-[^/]*-$name/$file\$" <<< "$listing"; then
        echo "$(basename "$zip") lacks $file"
        exit 1
      fi
    done
  done
done
echo "== the Windows step took $((SECONDS - started)) s"
