#!/usr/bin/env bash
# Every test suite: native, under the sanitizers, the 32-bit and 64-bit Windows
# builds under Wine, and a bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check_layers.sh

jobs=$(nproc 2>/dev/null || echo 2)

for preset in native asan win32 win64; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
scripts/fuzz.sh
echo "== all test suites passed"
