#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
set -euo pipefail

native_pkgs=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libcli11-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb imagemagick python3 clang libclang-rt-14-dev)
i386_pkgs=(wine wine32:i386)
# Test-only, installed with --tests (scripts/test.sh): the GIMP plug-in is
# built against libgimp and run inside GIMP by the tests; scripts/run.sh
# needs neither.
gimp_pkgs=()
[ "${1:-}" = "--tests" ] && gimp_pkgs=(gimp libgimp2.0-dev)

missing=()
for p in "${native_pkgs[@]}" "${i386_pkgs[@]}" ${gimp_pkgs[@]+"${gimp_pkgs[@]}"}; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
