#!/bin/sh
# Runs a Windows program under Wine inside a private X server, so that the
# module's dialogs can be created (and driven) without a desktop.
#   run_in_display.sh WINE_RUN PROGRAM ARGS...
# The programs get a Wine prefix of their own beside them: a Wine server that
# other tests started without a display would otherwise own the desktop. The
# server is stopped afterwards, as its desktop belongs to this X server.
set -e
wine_run=$1
dir=$(cd "$(dirname "$2")" && pwd)
export WINEPREFIX="$dir/wineprefix-display" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
shift
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  wine_run=$1
  "$wine_run" --init "$(dirname "$2")" "$WINEPREFIX"
  status=0
  "$@" || status=$?
  wineserver -k 2>/dev/null || true
  exit $status' run_in_display "$wine_run" "$@"
