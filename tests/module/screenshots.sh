#!/bin/sh
# Captures the Preferences and About dialogs as PNG files (for the docs).
#   screenshots.sh BUILD_DIR OUTPUT_DIR
# Runs Wine's virtual desktop inside Xvfb so that the dialogs get title bars.
set -e
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
module="$build/resources/LUSTRADO.8BF"
program="$build/tests/module/dialog_test.exe"
xvfb-run -a -s "-screen 0 800x600x24" sh -c "
  for which in preferences about; do
    wine explorer /desktop=Lustrado,800x600 '$program' '$module' --show \$which 6 &
    sleep 4
    import -window root '$out/'\$which'_dialog.png'
    wait
  done
"
