#!/usr/bin/env bash
# Inside the Debian 13 root and its X server: see screenshot3.sh.
set -euo pipefail
out=$1
work=$(mktemp -d)
plugins="$work/home/.config/GIMP/3.0/plug-ins/lustrado-gimp3"
mkdir -p "$plugins"
cp build/gimp3/gimp/lustrado-gimp3 build/gimp3/gimp/lustrado_help.html "$plugins/"
cp tests/data/coffee.png "$work/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LUSTRADO_PHOTO="$work/coffee.png"
gimp-3.0 -n -d -f --batch-interpreter=python-fu-eval \
  -b "exec(open('$(pwd)/tests/gimp/gimp3_dialog.py').read())" >"$work/gimp.log" 2>&1 &
gimp_pid=$!
id=
for _ in $(seq 180); do
  id=$(xwininfo -root -tree | awk '/"Lustrado Auto Adjustment"/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 1
done
status=1
if [ -n "$id" ]; then
  python3 tests/gimp/pointer_corner.py || true
  sleep 8  # let it correct the preview and draw
  # The dialog over the image window (the bare X server draws no frames).
  geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
               /Width/ {w=$2} /Height/ {h=$2} END {m=40; printf "%dx%d+%d+%d", w+2*m, h+2*m, x-m, y-m}')
  import -window root -crop "$geometry" +repage "$out/gimp3_dialog.png" && status=0
else
  echo "the dialog did not appear" >&2
  tail -30 "$work/gimp.log" >&2
fi
kill "$gimp_pid" 2>/dev/null || true
wait "$gimp_pid" 2>/dev/null || true
exit $status
