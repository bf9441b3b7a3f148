#!/usr/bin/env bash
# The picture of the GIMP 3 plug-in's dialog with its preview inside GIMP 3,
# for the README, taken in the Debian 13 root (scripts/gimp3_root.sh): GIMP 3
# runs in a private X server with a private home folder, opens a photograph
# and starts the plug-in interactively (gimp3_dialog.py); the dialog is
# captured with ImageMagick's import once the preview has been drawn.
#   tests/gimp/screenshot3.sh OUT_DIR     (inside the source tree, which is all the root sees)
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$(pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
case "$out" in
  "$src"/*) rel=${out#"$src"/} ;;
  *) echo "screenshot3.sh: OUT_DIR must lie inside the source tree" >&2; exit 2 ;;
esac
[ -x build/gimp3/gimp/lustrado-gimp3 ] || scripts/gimp3_test.sh
scripts/gimp3_root.sh run xvfb-run -a -s "-screen 0 1400x900x24" tests/gimp/screenshot3_in_root.sh "/src/$rel"
echo "$out/gimp3_dialog.png"
