#!/usr/bin/env bash
# Every test suite: native (with the Python package's), under the sanitizers,
# the 32-bit and 64-bit Windows builds under Wine (with the zip and the
# installer made from them), the GIMP 3 plug-in in its Debian 13 root, the
# WebAssembly page in headless Chromium, and a bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check_layers.sh

# The builds, the Windows prefixes and the test files take about 12 GiB; a
# disk that fills half-way fails tests with messages about something else.
for place in . "${TMPDIR:-/tmp}"; do
  free_kib=$(df -Pk "$place" | awk 'NR == 2 {print $4}')
  if [ "${free_kib:-0}" -lt $((12 * 1024 * 1024)) ]; then
    echo "warning: only $((free_kib / 1024 / 1024)) GiB free in $place; a full run needs about 12 GiB" >&2
  fi
done

jobs=$(nproc 2>/dev/null || echo 2)
# Each phase with the minutes since the start: the whole run must stay
# within an hour on two cores.
phase() { echo "== $* (at $((SECONDS / 60)) min)"; }

presets=(native asan win32 win64)
for preset in "${presets[@]}"; do
  phase "$preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# The Windows download from both builds: the Windows tests install it.
phase "the Windows zip and installer"
scripts/package-windows.sh --built win32 --built win64

for preset in "${presets[@]}"; do
  phase "$preset: tests"
  if ! ctest --preset "$preset" -j "$jobs" --output-on-failure; then
    # Name what failed, with the end of its output, on stderr as well: a
    # long build log may be cut before the test summary.
    tests="build/$preset/Testing/Temporary"
    {
      echo "== $preset: failed tests:"
      cat "$tests/LastTestsFailed.log" 2>/dev/null || true
      while IFS=: read -r _ name; do
        echo "== output of $name:"
        awk -v t="$name" '$0 ~ ("Test: " t "$") {on=1} on {print} on && /^<end of output>/ {exit}' \
          "$tests/LastTest.log" >"$tests/failed-output.txt" 2>/dev/null || true
        grep -i -E 'fail|error|timeout|not ok' "$tests/failed-output.txt" | head -30 || true
        echo "-- its last lines:"
        tail -30 "$tests/failed-output.txt"
      done < <(cat "$tests/LastTestsFailed.log" 2>/dev/null || true)
    } >&2
    exit 1
  fi
  # The Python package over the native build.
  if [ "$preset" = native ]; then scripts/python_tests.sh build/native; fi
done
phase "gimp3: the GIMP 3 plug-in in the Debian 13 root"
scripts/gimp3_test.sh
phase "wasm: build the page and run its browser tests"
scripts/build-web.sh
web/tests/run.sh build/native/cli/lustrado
scripts/fuzz.sh
phase "all test suites passed"
