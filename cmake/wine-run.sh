#!/bin/sh
# Runs a cross-compiled program under Wine with a prefix inside its build tree.
# "wine-run.sh --init BUILD_DIR" creates the prefix once, before tests run in parallel.
set -e
if [ "$1" = "--init" ]; then
  build=$(cd "$2" && pwd)
  export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  exit 0
fi
if [ -z "$WINEPREFIX" ]; then
  # The build tree is the nearest folder above the program that holds CMakeCache.txt.
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  export WINEPREFIX="$dir/wineprefix"
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
