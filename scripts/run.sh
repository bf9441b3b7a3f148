#!/usr/bin/env bash
# Installs what the tool needs and is missing, builds the lustrado tool alone
# (no tests, no benchmarks, no Windows build) and corrects the bundled sample
# photograph into output/, printing where the results are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tool

build_dir="${LUSTRADO_BUILD_DIR:-build/tool}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUSTRADO_BUILD_TESTS=OFF -DLUSTRADO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target lustrado

mkdir -p output
# Settings of this demonstration only: the user's own saved settings stay untouched.
export XDG_CONFIG_HOME="$PWD/output/.config"
"$build_dir/cli/lustrado" samples/rocket.jpg \
  -o output/rocket-corrected.jpg \
  --compare output/rocket-before-after.jpg \
  --report output/rocket-report.json

echo "corrected photograph: $PWD/output/rocket-corrected.jpg"
echo "before and after:     $PWD/output/rocket-before-after.jpg"
echo "what was decided:     $PWD/output/rocket-report.json"
