#!/usr/bin/env bash
# The page's browser tests: headless Debian Chromium driven by playwright-core
# (installed from the committed lock file, its install scripts not run; no
# browser is downloaded), the page served on 127.0.0.1 from build/wasm/web,
# its pixels compared with the native tool's.
#   web/tests/run.sh [NATIVE_TOOL]     default build/native/cli/lustrado
set -euo pipefail
# A tool named relative to where we were started, before moving here.
tool="${1:-${LUSTRADO_TOOL:-}}"
[ -z "$tool" ] || [[ "$tool" = /* ]] || tool="$PWD/$tool"
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
export LUSTRADO_TOOL="${tool:-$root/build/native/cli/lustrado}"
[ -x "$LUSTRADO_TOOL" ] || { echo "web tests: no native tool at $LUSTRADO_TOOL" >&2; exit 1; }
[ -f "$root/build/wasm/web/lustrado.wasm" ] || { echo "web tests: build the page first (scripts/build-web.sh)" >&2; exit 1; }
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
node --test --test-reporter=tap page.test.mjs
