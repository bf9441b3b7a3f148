#!/usr/bin/env bash
# Whole-process comparisons, each printed with its ratio:
#  - one large photograph, PNM in and out: lustrado with its default settings
#    against ImageMagick's automatic correction of the same input, with a
#    plain copy of the file as the floor; once on PHOTO (wood.jpg by default,
#    smooth and nearly grey) and once on the most colourful of the shared
#    photographs (the highest mean chroma), where the colour cache has most
#    to do;
#  - JPEG in and out at quality 92 against the floor of decoding and encoding
#    alone (`djpeg | cjpeg -quality 92`, with the input's chroma subsampling,
#    as the tool keeps it), wall and CPU;
#  - the threads started when the process may use two cores (`taskset -c 0,1`);
#  - a batch of 100 JPEGs of 2 megapixels with -j 4: CPU per pixel against one
#    24-megapixel JPEG, which shows the fixed cost of each file;
#  - 96 megapixels against 24 (PNM): wall time per pixel.
# Several runs each; the medians of wall time, CPU time (user + system) and
# peak memory. A benchmark, not a test: the figures depend on the machine
# and on what else runs on it, so compare the ratios of one run.
#   bench/compare.sh [PHOTO] [RUNS] [SIZE]
# PHOTO defaults to ../shared/photos/wood.jpg, resized (a real resampler) to
# SIZE, 6000x4000 (24 megapixels) by default. LUSTRADO_COLOURFUL names the
# colourful photograph instead of choosing it.
set -euo pipefail
cd "$(dirname "$0")/.."
photos="${LUSTRADO_PHOTOS:-../shared/photos}"
photo_source="${1:-$photos/wood.jpg}"
runs="${2:-5}"
size="${3:-6000x4000}"
tool="${LUSTRADO_TOOL:-build/native/cli/lustrado}"
[ -x "$tool" ] || { echo "build the native preset first ($tool is missing)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 1; }
for t in djpeg cjpeg strace taskset; do
  command -v "$t" >/dev/null ||
    { echo "$t is needed (apt-get install libjpeg-turbo-progs strace util-linux)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"  # the defaults, whatever the user saved

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
pixels_of() { awk -v s="$1" 'BEGIN {split(s, d, "x"); print d[1] * d[2]}'; }
mib() { awk -v k="$1" 'BEGIN {print k / 1024}'; }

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

# Medians of RUNS paired runs of two commands given as strings for sh -c,
# the two taking turns so that both see the same load: "wall1 cpu1 mem1 wall2 cpu2 mem2".
paired() {
  : >"$work/runs1"
  : >"$work/runs2"
  for _ in $(seq "$runs"); do
    measure sh -c "$1" >>"$work/runs1"
    measure sh -c "$2" >>"$work/runs2"
  done
  for f in "$work/runs1" "$work/runs2"; do
    printf '%s %s %s ' "$(cut -d' ' -f1 "$f" | median)" "$(cut -d' ' -f2 "$f" | median)" "$(cut -d' ' -f3 "$f" | median)"
  done
  echo
}

# lustrado against ImageMagick and a copy on one photograph resized to SIZE.
against_imagemagick() {
  local source="$1" label="$2"
  convert "$source" -resize "${size}!" "$work/big.ppm"
  # Taking turns: ImageMagick's CPU time follows the load on the machine.
  read -r ow oc om iw ic im < <(paired \
    "'$tool' --quiet '$work/big.ppm' -o '$work/ours.ppm'" \
    "convert '$work/big.ppm' -auto-level -auto-gamma -unsharp 0x1.5 '$work/theirs.ppm'")
  read -r cw cc cm < <(medians sh -c "cat '$work/big.ppm' > '$work/copy.ppm'")
  local pixels
  pixels=$(pixels_of "$size")
  echo "== $label: $source resized to $size ($pixels pixels), PNM in and out, median of $runs paired runs"
  printf '%-22s %9s %9s %11s\n' "" "wall s" "CPU s" "peak MiB"
  printf '%-22s %9.3f %9.3f %11.1f\n' "lustrado" "$ow" "$oc" "$(mib "$om")"
  printf '%-22s %9.3f %9.3f %11.1f\n' "ImageMagick auto" "$iw" "$ic" "$(mib "$im")"
  printf '%-22s %9.3f %9.3f %11.1f\n' "copy (cat)" "$cw" "$cc" "$(mib "$cm")"
  awk -v ow="$ow" -v iw="$iw" -v oc="$oc" -v ic="$ic" -v om="$om" -v im="$im" -v cw="$cw" -v px="$pixels" 'BEGIN {
    printf "ratio lustrado / ImageMagick: wall %.3f, CPU %.3f, peak memory %.3f\n", ow / iw, oc / ic, om / im
    printf "lustrado peak memory: %.2f bytes per pixel; wall time %.2f times the copy\n", om * 1024 / px, (cw > 0 ? ow / cw : 0)
  }'
}

# The most colourful photograph: the highest mean chroma.
colourful="${LUSTRADO_COLOURFUL:-}"
if [ -z "$colourful" ]; then
  best=-1
  for p in "$photos"/*.png "$photos"/*.jpg; do
    [ -f "$p" ] || continue
    c=$(convert "$p" -colorspace HCL -channel G -separate +channel -format '%[fx:mean]' info:)
    if awk -v c="$c" -v b="$best" 'BEGIN {exit !(c > b)}'; then best=$c colourful=$p; fi
  done
fi

against_imagemagick "$photo_source" "smooth photograph"
echo
against_imagemagick "$colourful" "colourful photograph"

# JPEG in and out at quality 92, against decoding and encoding alone. The
# tool keeps the input's chroma subsampling (4:4:4 here: ImageMagick writes
# quality 92 so), so the floor is given the same factors: cjpeg's default
# 4:2:0 codes half as many samples. That default is shown as well.
echo
convert "$colourful" -resize "${size}!" -quality 92 "$work/big.jpg"
sampling=$(identify -format '%[jpeg:sampling-factor]' "$work/big.jpg")
read -r jw jc jm fw fc fm < <(paired \
  "'$tool' --quiet --quality 92 '$work/big.jpg' -o '$work/ours.jpg'" \
  "djpeg '$work/big.jpg' | cjpeg -quality 92 -sample '$sampling' > '$work/floor.jpg'")
read -r dw dc dm < <(medians sh -c "djpeg '$work/big.jpg' | cjpeg -quality 92 > '$work/floor420.jpg'")
echo "== JPEG floor: $colourful resized to $size, JPEG quality 92 in and out (sampling $sampling), median of $runs paired runs"
printf '%-34s %9s %9s %11s\n' "" "wall s" "CPU s" "peak MiB"
printf '%-34s %9.3f %9.3f %11.1f\n' "lustrado" "$jw" "$jc" "$(mib "$jm")"
printf '%-34s %9.3f %9.3f %11.1f\n' "djpeg | cjpeg -sample $sampling" "$fw" "$fc" "$(mib "$fm")"
printf '%-34s %9.3f %9.3f %11.1f\n' "djpeg | cjpeg (4:2:0)" "$dw" "$dc" "$(mib "$dm")"
awk -v a="$jw" -v b="$fw" -v c="$jc" -v d="$fc" -v e="$dw" -v f="$dc" 'BEGIN {
  printf "ratio lustrado / djpeg | cjpeg with the same sampling: wall %.2f, CPU %.2f\n", a / b, c / d
  printf "ratio lustrado / djpeg | cjpeg at 4:2:0: wall %.2f, CPU %.2f\n", a / e, c / f }'

# Threads started on a two-core allowance: every clone that makes a thread
# (the main thread works too).
echo
taskset -c 0,1 strace -f -qq -e trace=clone,clone3 -o "$work/clones" \
  "$tool" --quiet "$work/big.jpg" -o "$work/ours.jpg" >/dev/null 2>&1
threads=$(grep -c 'CLONE_THREAD' "$work/clones" || true)
echo "== two cores: taskset -c 0,1 on $colourful at $size, JPEG"
echo "threads started: $threads besides the main thread (allowed cores: 2; threads running / cores $(awk -v t="$threads" 'BEGIN {printf "%.1f", (t + 1) / 2}'))"

# A batch of small files against one large file, CPU per pixel.
echo
small=1732x1155
mkdir -p "$work/batch" "$work/batch-out"
convert "$colourful" -resize "${small}!" -quality 92 "$work/batch/p000.jpg"
for i in $(seq 1 99); do cp "$work/batch/p000.jpg" "$work/batch/p$(printf %03d "$i").jpg"; done
read -r bw bc bm sw sc sm < <(paired \
  "'$tool' --quiet -j 4 --overwrite -d '$work/batch-out' '$work'/batch/*.jpg" \
  "'$tool' --quiet '$work/big.jpg' -o '$work/ours.jpg'")
awk -v bw="$bw" -v bc="$bc" -v sw="$sw" -v sc="$sc" -v bp="$(pixels_of "$small")" -v sp="$(pixels_of "$size")" \
    -v src="$colourful" -v small="$small" -v size="$size" -v runs="$runs" 'BEGIN {
  printf "== small files: 100 JPEGs of %s (%s) with -j 4 against one of %s, median of %s paired runs\n", small, src, size, runs
  printf "batch: wall %.3f s, CPU %.3f s; one large file: wall %.3f s, CPU %.3f s\n", bw, bc, sw, sc
  printf "CPU per pixel, batch / one large file: %.2f (%.1f ms of CPU per small file beyond the large file'\''s rate)\n",
    (bc / (100 * bp)) / (sc / sp), 1000 * (bc / 100 - sc * bp / sp) }'

# 96 megapixels against 24, wall time per pixel.
echo
huge=12000x8000
convert "$colourful" -resize "${huge}!" "$work/huge.ppm"
convert "$colourful" -resize "${size}!" "$work/big.ppm"
read -r hw hc hm gw gc gm < <(paired \
  "'$tool' --quiet '$work/huge.ppm' -o '$work/huge-out.ppm'" \
  "'$tool' --quiet '$work/big.ppm' -o '$work/ours.ppm'")
rm -f "$work/huge.ppm" "$work/huge-out.ppm"
awk -v hw="$hw" -v hc="$hc" -v hm="$hm" -v gw="$gw" -v gc="$gc" -v gm="$gm" -v hp="$(pixels_of "$huge")" \
    -v gp="$(pixels_of "$size")" -v src="$colourful" -v huge="$huge" -v size="$size" -v runs="$runs" 'BEGIN {
  printf "== large photograph: %s at %s against %s, PNM, median of %s paired runs\n", src, huge, size, runs
  printf "%s: wall %.3f s, CPU %.3f s, peak %.0f MiB; %s: wall %.3f s, CPU %.3f s, peak %.0f MiB\n",
    huge, hw, hc, hm / 1024, size, gw, gc, gm / 1024
  printf "wall per pixel, %s / %s: %.2f (CPU per pixel %.2f)\n", huge, size, (hw / hp) / (gw / gp), (hc / hp) / (gc / gp) }'
