#!/usr/bin/env bash
# Writes docs/web_page.png (or FOLDER/web_page.png): the page in headless
# Chromium after correcting a sample photograph.
#   web/tests/screenshot.sh [FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=$(realpath -m "${1:-$here/../../docs}")
cd "$here"
[ -f ../../build/wasm/web/lustrado.wasm ] || ../../scripts/build-web.sh
[ -d node_modules/playwright-core ] || npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
node screenshot.mjs "$folder"
