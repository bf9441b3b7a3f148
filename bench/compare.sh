#!/usr/bin/env bash
# Whole-process comparison on one large photograph, PNM in and out: lustrado
# with its default settings against ImageMagick's automatic correction of the
# same input, with a plain copy of the file as the floor. Several runs each;
# the medians of wall time, CPU time (user + system) and peak memory, and the
# ratios lustrado / ImageMagick.
#   bench/compare.sh [PHOTO] [RUNS] [SIZE]
# PHOTO defaults to ../shared/photos/wood.jpg, resized (a real resampler) to
# SIZE, 6000x4000 (24 megapixels) by default.
set -euo pipefail
cd "$(dirname "$0")/.."
photo_source="${1:-../shared/photos/wood.jpg}"
runs="${2:-5}"
size="${3:-6000x4000}"
tool="${LUSTRADO_TOOL:-build/native/cli/lustrado}"
[ -x "$tool" ] || { echo "build the native preset first ($tool is missing)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert "$photo_source" -resize "${size}!" "$work/big.ppm"
export XDG_CONFIG_HOME="$work/config"  # the defaults, whatever the user saved

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One run: "wall cpu peak_kib" from GNU time.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  awk '{printf "%s %.3f %s\n", $1, $2 + $3, $4}' "$work/time"
}

# Medians of RUNS runs of a command: "wall cpu peak_kib".
medians() {
  : >"$work/runs"
  for _ in $(seq "$runs"); do measure "$@" >>"$work/runs"; done
  echo "$(cut -d' ' -f1 "$work/runs" | median) $(cut -d' ' -f2 "$work/runs" | median) $(cut -d' ' -f3 "$work/runs" | median)"
}

read -r ow oc om < <(medians "$tool" --quiet "$work/big.ppm" -o "$work/ours.ppm")
read -r iw ic im < <(medians convert "$work/big.ppm" -auto-level -auto-gamma -unsharp 0x1.5 "$work/theirs.ppm")
read -r cw cc cm < <(medians sh -c "cat '$work/big.ppm' > '$work/copy.ppm'")

pixels=$(awk -v s="$size" 'BEGIN {split(s, d, "x"); print d[1] * d[2]}')
echo "photograph: $photo_source resized to $size ($pixels pixels), PNM in and out, median of $runs runs"
printf '%-22s %9s %9s %11s\n' "" "wall s" "CPU s" "peak MiB"
printf '%-22s %9.3f %9.3f %11.1f\n' "lustrado" "$ow" "$oc" "$(awk -v k="$om" 'BEGIN {print k / 1024}')"
printf '%-22s %9.3f %9.3f %11.1f\n' "ImageMagick auto" "$iw" "$ic" "$(awk -v k="$im" 'BEGIN {print k / 1024}')"
printf '%-22s %9.3f %9.3f %11.1f\n' "copy (cat)" "$cw" "$cc" "$(awk -v k="$cm" 'BEGIN {print k / 1024}')"
awk -v ow="$ow" -v iw="$iw" -v oc="$oc" -v ic="$ic" -v om="$om" -v im="$im" -v cw="$cw" -v px="$pixels" 'BEGIN {
  printf "ratio lustrado / ImageMagick: wall %.3f, CPU %.3f, peak memory %.3f\n", ow / iw, oc / ic, om / im
  printf "lustrado peak memory: %.2f bytes per pixel; wall time %.2f times the copy\n", om * 1024 / px, (cw > 0 ? ow / cw : 0)
}'
