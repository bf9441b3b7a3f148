#!/bin/sh
# Captures the module's dialogs and message boxes as PNG files (for the docs).
#   screenshots.sh BUILD_DIR OUTPUT_DIR
# Runs Wine's virtual desktop inside Xvfb so that the windows get title bars.
# Each picture is "mode:file": dialog_test.exe --show mode holds the window
# open while the whole desktop is captured as OUTPUT_DIR/file.png.
set -e
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The build tree's module: LUSTRADO.8BF, or LUSTRADO64.8BF in a win64 build.
module="$build/resources/LUSTRADO.8BF"
[ -f "$module" ] || module="$build/resources/LUSTRADO64.8BF"
program="$build/tests/module/dialog_test.exe"
pictures="preferences:preferences_dialog about:about_dialog colour-range:colour_range_warning"
pictures="$pictures gamma-range:gamma_range_warning gamma-question:monitor_gamma_question"
xvfb-run -a -s "-screen 0 800x600x24" sh -c "
  status=0
  for picture in $pictures; do
    mode=\${picture%%:*}
    file=\${picture#*:}
    wine explorer /desktop=Lustrado,800x600 '$program' '$module' --show \$mode 6 &
    sleep 4
    import -window root '$out/'\$file'.png'
    wait \$! || { echo \"screenshots: --show \$mode failed\" >&2; status=1; }
  done
  exit \$status
"
