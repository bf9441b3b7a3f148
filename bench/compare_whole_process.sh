#!/usr/bin/env bash
# Whole-process timing of the lustrado tool against ImageMagick's automatic
# corrections (-auto-level -auto-gamma) on the same large photograph, reported
# as a ratio. Both read and write binary PPM, so file formats weigh little.
#   bench/compare_whole_process.sh [PHOTO] [RUNS]
# PHOTO defaults to a 6000 x 4000 resampling of ../shared/photos/wood.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."
photo_source="${1:-../shared/photos/wood.jpg}"
runs="${2:-5}"
tool="${LUSTRADO_TOOL:-build/native/cli/lustrado}"
[ -x "$tool" ] || { echo "build the native preset first ($tool is missing)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert "$photo_source" -resize '6000x4000!' "$work/big.ppm"
export XDG_CONFIG_HOME="$work/config"  # the defaults, whatever the user saved

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
seconds() {  # seconds of one run of the command, from bash's clock
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}

ours=$(for _ in $(seq "$runs"); do seconds "$tool" --quiet "$work/big.ppm" -o "$work/ours.ppm"; done | median)
theirs=$(for _ in $(seq "$runs"); do seconds convert "$work/big.ppm" -auto-level -auto-gamma "$work/theirs.ppm"; done | median)
printf 'lustrado:          %.3f s (median of %d)\n' "$ours" "$runs"
printf 'ImageMagick auto:  %.3f s (median of %d)\n' "$theirs" "$runs"
awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "ratio lustrado / ImageMagick: %.2f\n", a / b}'
