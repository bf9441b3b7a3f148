#!/usr/bin/env bash
# The picture of the GIMP 2.10 plug-in's dialog with its preview inside GIMP,
# for the README: GIMP runs in a private X server with a private home folder,
# opens a photograph and starts the plug-in interactively; the dialog is
# captured with ImageMagick's import once the preview has been drawn.
# (tests/gimp/screenshot3.sh takes the GIMP 3 one in the Debian 13 root.)
#   tests/gimp/screenshot.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME="$work" XDG_CONFIG_HOME="$work/.config" GIMP2_DIRECTORY="$work/gimp"
gimp -i -n -d -f -b '(gimp-quit 0)' >/dev/null 2>&1
mkdir -p "$GIMP2_DIRECTORY/plug-ins"
cp "$build/gimp/lustrado-gimp" "$build/gimp/lustrado_help.html" "$GIMP2_DIRECTORY/plug-ins/"
cp "$src/tests/data/coffee.png" "$work/"

export OUT="$out" WORK="$work" SRC="$src"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  cd "$WORK"
  gimp -n -d -f -b "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"coffee.png\" \"coffee.png\"))) \
                          (d (car (gimp-image-get-active-drawable img)))) \
                     (gimp-display-new img) \
                     (plug-in-lustrado RUN-INTERACTIVE img d 3 3 3 3 2.2 2.2 233 200 181))" \
    >gimp.log 2>&1 &
  gimp_pid=$!
  for _ in $(seq 120); do
    id=$(xwininfo -root -tree | awk "/\"Lustrado Auto Adjustment\"/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 1
  done
  status=1
  if [ -n "$id" ]; then
    python3 "$SRC/tests/gimp/pointer_corner.py" || true
    sleep 5  # let it correct the preview and draw
    # The dialog over the image window (the bare X server draws no frames).
    geometry=$(xwininfo -id "$id" | awk "/Absolute upper-left X/ {x=\$4} /Absolute upper-left Y/ {y=\$4}
                 /Width/ {w=\$2} /Height/ {h=\$2} END {m=60; printf \"%dx%d+%d+%d\", w+2*m, h+2*m, x-m, y-m}")
    import -window root -crop "$geometry" +repage "$OUT/gimp2_dialog.png" && status=0
  else
    echo "the dialog did not appear" >&2
    cat gimp.log >&2
  fi
  kill "$gimp_pid" 2>/dev/null || true
  wait "$gimp_pid" 2>/dev/null || true
  exit $status'
echo "$out/gimp2_dialog.png"
