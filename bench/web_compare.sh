#!/usr/bin/env bash
# The page against the native tool on a 12-megapixel photograph (PHOTO,
# default ../shared/photos/wood.jpg, resized with ImageMagick): the page's
# correction time in headless Chromium and the tool's with --threads 1,
# medians of RUNS runs (default 5).
#   bench/web_compare.sh [PHOTO] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/wasm/web/lustrado.wasm ] || scripts/build-web.sh
[ -x build/native/cli/lustrado ] || { cmake --preset native >/dev/null && cmake --build --preset native --target lustrado; }
(cd web/tests && { [ -d node_modules/playwright-core ] || npm ci --ignore-scripts --no-audit --no-fund --loglevel=error; })
photo=$(realpath "${1:-../shared/photos/wood.jpg}")
node web/tests/bench.mjs "$photo" "${2:-5}"
