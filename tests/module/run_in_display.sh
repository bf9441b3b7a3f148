#!/bin/sh
# Runs a Windows program under Wine inside a private X server, so that the
# module's dialogs can be created (and driven) without a desktop.
#   run_in_display.sh WINE_RUN PROGRAM ARGS...
set -e
wine_run=$1
shift
exec xvfb-run -a -s "-screen 0 1024x768x24" "$wine_run" "$@"
