#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing, and does nothing when everything is there.
#
#   tools/install-deps.sh          the build and the test suite: the
#                                  compilers and CMake, GoogleTest and
#                                  Google Benchmark, the JSON library of
#                                  zibrel-inspect, clang's runtimes for the
#                                  fuzz targets and the sanitizer build, and
#                                  strace and time for bench/run.sh
#   tools/install-deps.sh --dev    also what .ci/run needs beyond that: the
#                                  mingw-w64 cross compilers and wine for
#                                  the Windows programs (wine32 with the
#                                  i386 architecture, for the 32-bit build)
set -euo pipefail
base=(g++ cmake libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
      clang libclang-rt-14-dev strace time)
dev=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386)

packages=("${base[@]}")
case ${1:-} in
  "") ;;
  --dev) packages+=("${dev[@]}") ;;
  *) echo "usage: $0 [--dev]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f '${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
# wine32 is a package of the i386 architecture.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
