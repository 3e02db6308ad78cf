#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing: the compilers and CMake, GoogleTest and Google Benchmark, the JSON
# library of zibrel-inspect, and clang's runtimes for the fuzz targets and
# the sanitizer build, and strace and time for bench/run.sh. Does nothing
# when everything is there.
set -euo pipefail
packages=(g++ cmake libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          clang libclang-rt-14-dev strace time)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
