#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those.
#   scripts/setup.sh tool   what building the lustrado tool needs (scripts/run.sh)
#   scripts/setup.sh        everything: the tests, the benchmarks, the fuzzers,
#                           the Windows cross builds with Wine, GIMP for the
#                           plug-in, emscripten and Chromium for the web page
#                           (scripts/test.sh)
set -euo pipefail

tool_pkgs=(g++ cmake ninja-build pkg-config
  libjpeg62-turbo-dev libpng-dev libtiff-dev libexiv2-dev libcli11-dev)
test_pkgs=(libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb imagemagick python3
  clang libclang-rt-14-dev gimp libgimp2.0-dev)
i386_pkgs=(wine wine32:i386)
# Makes the Debian 13 root with GIMP 3 that the GIMP 3 plug-in is built and
# tested in (scripts/gimp3_root.sh); the root's own packages come from there.
gimp3_root_pkgs=(mmdebstrap)
# Metadata: XMP packets edited where they lie (expat), extended XMP named by
# its MD5 sum (nettle), PNG chunks checked (zlib); the tests compare fields
# with exiftool.
metadata_pkgs=(libexpat1-dev nettle-dev zlib1g-dev)
metadata_test_pkgs=(libimage-exiftool-perl)
# The Python package (built for Debian's python3), its Dask batch and its tests.
python_pkgs=(python3 python3-dev python3-numpy pybind11-dev python3-pybind11 python3-setuptools python3-wheel python3-pip
  python3-venv python3-dask python3-distributed python3-pytest python3-psutil)

# The WebAssembly page: Debian's emscripten builds it, Debian's Chromium runs
# its tests, npm installs the test driver (playwright-core). A Node.js from
# elsewhere (such as NodeSource's) brings its own npm, which Debian's would
# conflict with: npm is wanted only when there is none.
web_pkgs=(emscripten chromium)
command -v npm >/dev/null 2>&1 || web_pkgs+=(npm)

wanted=("${tool_pkgs[@]}" "${metadata_pkgs[@]}")
if [ "${1:-all}" != tool ]; then
  wanted+=("${test_pkgs[@]}" "${i386_pkgs[@]}" "${gimp3_root_pkgs[@]}" "${python_pkgs[@]}" "${web_pkgs[@]}" "${metadata_test_pkgs[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
for p in "${missing[@]}"; do
  if [[ "$p" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    break
  fi
done
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
