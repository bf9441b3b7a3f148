#!/usr/bin/env bash
# The GIMP 3 plug-in's tests, in the cached Debian 13 root (made on first
# use by scripts/gimp3_root.sh): builds the plug-in and the tool it is
# compared with there, with the root's compiler, into build/gimp3, and runs
# the plug-in inside a headless GIMP 3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/gimp3_root.sh make
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
# Warnings are not errors there: Debian 13's newer libraries deprecate calls
# the tool makes for Debian 12's.
scripts/gimp3_root.sh run bash -euo pipefail -c '
  cmake -S /src -B /src/build/gimp3 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUSTRADO_WERROR=OFF \
    -DLUSTRADO_BUILD_TESTS=OFF -DLUSTRADO_BUILD_BENCH=OFF >/dev/null
  cmake --build /src/build/gimp3 -j "$1" --target lustrado-gimp3 lustrado
  tests/gimp/gimp3_plugin_test.sh /src/build/gimp3/gimp/lustrado-gimp3 /src/build/gimp3/cli/lustrado \
    /src/tests/data /tmp/gimp3-test
' gimp3-test "$jobs"
