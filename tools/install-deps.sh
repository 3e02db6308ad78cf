#!/usr/bin/env bash
# Installs the Debian packages that are missing, and nothing else.
#
#   tools/install-deps.sh          what the README's two commands need: the
#                                  build, the tour and the test suite
#   tools/install-deps.sh --dev    also what .ci/run and the developer tools
#                                  need: fuzzing, sanitizers, benchmarks,
#                                  the linters of the package and man pages,
#                                  the cross compilers and wine of the
#                                  Windows programs, and DOSBox
#
# It says what it will install. apt-get needs root: run it as root or with
# sudo; it uses sudo by itself when it is there.
set -euo pipefail

# The build, the tour and the tests: the compiler and CMake, GoogleTest
# (its CMake files name GoogleMock's library too), the JSON library of
# zibrel-inspect, and dpkg-buildflags and dpkg-shlibdeps (with file) for
# the Debian package's hardening flags and dependencies; and bcc, its
# assembler and linker (bin86) and its DOS C library (elks-libc), which build
# the DOS programs ZIBREL.COM and FAKEDOOR.COM.
base=(g++ cmake libgtest-dev libgmock-dev nlohmann-json3-dev dpkg-dev file bcc bin86 elks-libc)

# With --dev: clang and its runtimes for the fuzz targets (fuzz/), Google
# Benchmark, strace and time for the benchmarks (bench/), and lintian and
# mandoc, which the package and man page tests run when they are there.
dev=(clang libclang-rt-14-dev libbenchmark-dev strace time lintian mandoc)
# And the Windows programs (tools/windows-build.sh): the mingw-w64 cross
# compilers and wine; wine32, for the 32-bit build, is a package of the i386
# architecture, which is added for it.
dev+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386)
# And the test of nodes on several machines (tests/multimachine/run.sh): a
# GlusterFS server and its FUSE client, and ip(8) for the network
# namespaces that stand for the machines.
dev+=(glusterfs-server glusterfs-client iproute2)
# And DOSBox, headless, for the tests of the door batch file under DOSBox
# (tests/bridge) and the DOSBox tour (tools/run-dosbox-node.sh).
dev+=(dosbox)
# And the tests at other dates (tests/dates/run.sh): libfaketime and its
# command, and the zones' rules, which a minimal system may lack.
dev+=(faketime tzdata)

usage() { echo "usage: $0 [--dev]"; }
packages=("${base[@]}")
case $# in
  0) ;;
  1) case $1 in
       --dev) packages+=("${dev[@]}") ;;
       -h|--help) usage; exit 0 ;;
       *) usage >&2; exit 2 ;;
     esac ;;
  *) usage >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f '${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed (${packages[*]})"
  exit 0
fi

command=(apt-get install -y "${missing[@]}")
i386=""
[[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386 && i386=yes
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
  echo "install-deps: installing them needs root, and sudo is not installed. As root, run:" >&2
  echo "    ${i386:+dpkg --add-architecture i386 && }apt-get update && ${command[*]}" >&2
  echo "or run $0 again as root." >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}${sudo:+ (with sudo)}"
[ -n "$i386" ] && "${sudo[@]}" dpkg --add-architecture i386
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${command[@]}" -qq >/dev/null
echo "install-deps: done"
