#!/usr/bin/env bash
# Builds the page if needed and serves it on this machine:
#   scripts/serve-web.sh [--port N] [--bind ADDRESS] [--no-isolation]
# then open http://127.0.0.1:8080/ (the port given). Only build/wasm/web is
# served, on 127.0.0.1 unless --bind says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/wasm/web/lustrado.wasm ]; then
  scripts/build-web.sh
fi
exec python3 web/tools/serve.py build/wasm/web "$@"
