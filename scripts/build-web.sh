#!/usr/bin/env bash
# Builds the page into build/wasm/web with Debian's emscripten.
set -euo pipefail
cd "$(dirname "$0")/.."
# Emscripten's own tools look for Debian's node modules (acorn) beside
# Debian's node; a node from elsewhere first on the PATH needs to be told.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "${JOBS:-$jobs}"
